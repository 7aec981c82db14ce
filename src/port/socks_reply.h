// What the replies of a SOCKS proxy say, apart from the connection that carries them.
//
// The network port's negotiation reads each reply as a packet of fixed size and asks these
// functions what it means: go on with the next request, read the rest of the reply, the
// tunnel is up, or the error code the negotiation ends with. They look only at the bytes
// given, so that any reply a proxy may send can be tried on them alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantor {

// Sizes of the replies as the negotiation reads them.
inline constexpr std::size_t Socks4ReplySize = 8;
inline constexpr std::size_t Socks5MethodReplySize = 2;
inline constexpr std::size_t Socks5AuthReplySize = 2;
// The connect reply is read up to its first address byte (which holds the length of a
// domain name); the rest follows as a second read.
inline constexpr std::size_t Socks5ConnectReplyHeadSize = 5;

enum class TSocksNext : std::uint8_t {
    Fail,             // the negotiation ends with Error
    Granted,          // the tunnel is up
    SendCredentials,  // the proxy asks for user and password
    SendConnect,      // the proxy is ready for the connect request
    ReadRest,         // RestLength more bytes of the reply follow
};

struct TSocksReplyOutcome {
    TSocksNext Next = TSocksNext::Fail;
    std::int32_t Error = 0;       // with Fail: the error code
    std::int32_t RestLength = 0;  // with ReadRest: bytes still to read
};

// A reply shorter than its size above fails with the general SOCKS error.
TSocksReplyOutcome ReadSocks4Reply(std::span<const std::uint8_t> reply);
TSocksReplyOutcome ReadSocks5MethodReply(std::span<const std::uint8_t> reply);
TSocksReplyOutcome ReadSocks5AuthReply(std::span<const std::uint8_t> reply);
// A reply that binds an IPv6 address (type 4) fails with errSocksIPv6Address unless the
// request asked for an IPv6 destination (ipv6Request): then its 16 address bytes and the
// port are read like the IPv4 form.
TSocksReplyOutcome ReadSocks5ConnectReplyHead(std::span<const std::uint8_t> reply,
                                              bool ipv6Request = false);

}  // namespace vantor
