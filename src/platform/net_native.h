// What the two socket implementations (net.cpp, net_win32.cpp) and the shared look-up code
// (net_lookup.cpp) share: the system's socket headers and the conversions between the layer's
// address, flags and option values and the system's. Private to the platform layer.
#pragma once

#ifdef _WIN32
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <cstring>

#include "platform/net.h"

namespace vantor::net_detail {

inline sockaddr_in ToSockAddr(const TSockAddrIn& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;  // the only family of this layer
    sa.sin_port = address.Port;
    sa.sin_addr.s_addr = address.Address;
    return sa;
}

inline TSockAddrIn FromSockAddr(const sockaddr_in& sa) {
    TSockAddrIn address;
    address.Family = NetAfInet;
    address.Port = sa.sin_port;
    address.Address = sa.sin_addr.s_addr;
    return address;
}

// The system's MSG_ flags for the layer's.
inline int NativeMsgFlags(int flags) {
    int native = 0;
    if (flags & NetMsgOob) native |= MSG_OOB;
    if (flags & NetMsgPeek) native |= MSG_PEEK;
    return native;
}

// A boolean or size option's value as the 4-byte integer the system takes (a shorter value is
// widened). length is at least 1.
inline int OptionAsInt(const void* value, int length) {
    if (length >= 4) {
        std::int32_t v;
        std::memcpy(&v, value, sizeof v);
        return static_cast<int>(v);
    }
    if (length >= 2) {
        std::uint16_t v;
        std::memcpy(&v, value, sizeof v);
        return static_cast<int>(v);
    }
    return static_cast<int>(*static_cast<const std::uint8_t*>(value));
}

}  // namespace vantor::net_detail
