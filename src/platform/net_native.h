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
    sa.sin_family = AF_INET;  // the IPv4 interface
    sa.sin_port = address.Port;
    sa.sin_addr.s_addr = address.Address;
    return sa;
}

// A system socket address of either family, with its length.
struct TNativeAddr {
    sockaddr_storage Storage{};
    int Length = 0;

    sockaddr* Get() { return reinterpret_cast<sockaddr*>(&Storage); }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
};

// The system's form of an address; false for a family the layer does not know.
inline bool ToNative(const TSockAddr& address, TNativeAddr& native) {
    native = TNativeAddr{};
    if (address.Family == NetAfInet) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = address.Port;
        sa.sin_addr.s_addr = address.Address4;
        std::memcpy(&native.Storage, &sa, sizeof sa);
        native.Length = static_cast<int>(sizeof sa);
        return true;
    }
    if (address.Family == NetAfInet6) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = address.Port;
        std::memcpy(&sa.sin6_addr, address.Address6.data(), 16);
        sa.sin6_scope_id = address.ScopeId;
        std::memcpy(&native.Storage, &sa, sizeof sa);
        native.Length = static_cast<int>(sizeof sa);
        return true;
    }
    return false;
}

// The layer's form of a system address; an IPv4 address that an IPv6 socket shows mapped
// (::ffff:a.b.c.d) becomes the IPv4 address. Family 0 for any other family.
inline TSockAddr FromNative(const sockaddr* sa, std::size_t length) {
    TSockAddr address;
    if (sa == nullptr) return address;
    if (sa->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in v4{};
        std::memcpy(&v4, sa, sizeof v4);
        address.Family = NetAfInet;
        address.Port = v4.sin_port;
        address.Address4 = v4.sin_addr.s_addr;
    } else if (sa->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, sa, sizeof v6);
        address.Port = v6.sin6_port;
        const auto* b = reinterpret_cast<const std::uint8_t*>(&v6.sin6_addr);
        static constexpr std::uint8_t MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(b, MappedPrefix, sizeof MappedPrefix) == 0) {
            address.Family = NetAfInet;
            std::memcpy(&address.Address4, b + 12, 4);
        } else {
            address.Family = NetAfInet6;
            std::memcpy(address.Address6.data(), b, 16);
            address.ScopeId = v6.sin6_scope_id;
        }
    }
    return address;
}

// What the IPv4 interface shows of an address of either family (a socket of the IPv4
// interface may have been handed an IPv6 one): an IPv6 address shows as 0.0.0.0 with its port.
inline TSockAddrIn InFormOf(const TSockAddr& address) {
    TSockAddrIn result;
    result.Family = NetAfInet;
    result.Port = address.Port;
    result.Address = address.Family == NetAfInet ? address.Address4 : 0;
    return result;
}

inline int NativeFamily(std::uint16_t family) {
    return family == NetAfInet6 ? AF_INET6 : family == NetAfInet ? AF_INET : -1;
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
