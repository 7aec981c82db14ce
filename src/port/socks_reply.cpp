// What the replies of a SOCKS proxy say.
#include "port/socks_reply.h"

#include "errors/error_codes.h"

namespace vantor {

namespace {

constexpr std::uint8_t Socks4Granted = 90;

TSocksReplyOutcome Fail(std::int32_t error) {
    return {TSocksNext::Fail, error, 0};
}

}  // namespace

TSocksReplyOutcome ReadSocks4Reply(std::span<const std::uint8_t> reply) {
    if (reply.size() < Socks4ReplySize) return Fail(errSocksFailure);
    // The reply's version byte is 0 (some proxies answer 4); anything else is not a reply.
    if (reply[0] != 0x00 && reply[0] != 0x04) return Fail(errSocksFailure);
    switch (reply[1]) {
        case Socks4Granted:
            return {TSocksNext::Granted, 0, 0};
        case 91:
            return Fail(errSocksRequestFailed);
        case 92:
            return Fail(errSocksIdentUnreachable);
        case 93:
            return Fail(errSocksIdentMismatch);
        default:
            return Fail(errSocksFailure);
    }
}

TSocksReplyOutcome ReadSocks5MethodReply(std::span<const std::uint8_t> reply) {
    if (reply.size() < Socks5MethodReplySize || reply[0] != 0x05) return Fail(errSocksFailure);
    switch (reply[1]) {
        case 0x00:
            return {TSocksNext::SendConnect, 0, 0};
        case 0x02:
            return {TSocksNext::SendCredentials, 0, 0};
        default:
            return Fail(errSocksFailure);
    }
}

TSocksReplyOutcome ReadSocks5AuthReply(std::span<const std::uint8_t> reply) {
    // The sub-negotiation's version is 1 (some proxies answer 5).
    if (reply.size() < Socks5AuthReplySize || (reply[0] != 0x01 && reply[0] != 0x05) ||
        reply[1] != 0x00)
        return Fail(errSocksFailure);
    return {TSocksNext::SendConnect, 0, 0};
}

TSocksReplyOutcome ReadSocks5ConnectReplyHead(std::span<const std::uint8_t> reply,
                                              bool ipv6Request) {
    if (reply.size() < Socks5ConnectReplyHeadSize || reply[0] != 0x05) return Fail(errSocksFailure);
    const std::uint8_t code = reply[1];
    if (code != 0) return Fail(code <= 8 ? errSocksFailure + code : errSocksFailure);
    switch (reply[3]) {
        case 0x01:  // IPv4: three more address bytes and the port
            return {TSocksNext::ReadRest, 0, 5};
        case 0x03:  // domain name: its length was the first byte, then the name and the port
            return {TSocksNext::ReadRest, 0, reply[4] + 2};
        case 0x04:  // IPv6: fifteen more address bytes and the port
            if (ipv6Request) return {TSocksNext::ReadRest, 0, 17};
            return Fail(errSocksIPv6Address);
        default:
            return Fail(errSocksUnknownAddressType);
    }
}

}  // namespace vantor
