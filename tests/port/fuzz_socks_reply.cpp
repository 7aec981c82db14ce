// Fuzz target: the SOCKS replies as the negotiation reads them. The first byte picks SOCKS 4
// or 5; the rest is what the proxy sends. The replies are read in the sizes and order the
// negotiation uses (SOCKS 5: method reply, the user/password reply when asked for, the
// connect reply's head and its rest), each outcome deciding the next read. Checked: every
// reply leads to a defined next step, a failure always carries a SOCKS or would-be error code
// that has a text, and a rest length is what a reply can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "errors/error_codes.h"
#include "errors/messages.h"
#include "fuzz_input.h"
#include "port/socks_reply.h"

namespace {

using vantor::fuzz::Check;

using namespace vantor;

void CheckFailure(const TSocksReplyOutcome& outcome) {
    if (outcome.Next != TSocksNext::Fail) return;
    Check(outcome.Error >= errSocksRequestFailed && outcome.Error <= errSocksUnknownAddressType);
    Check(!MessageForCode(outcome.Error).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool socks5 = (data[0] & 1) != 0;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    auto take = [&](std::size_t n, std::span<const std::uint8_t>& out) {
        if (rest.size() < n) return false;  // the proxy said too little: a time-out
        out = rest.first(n);
        rest = rest.subspan(n);
        return true;
    };
    std::span<const std::uint8_t> reply;
    if (!socks5) {
        if (!take(Socks4ReplySize, reply)) return 0;
        const auto outcome = ReadSocks4Reply(reply);
        Check(outcome.Next == TSocksNext::Granted || outcome.Next == TSocksNext::Fail);
        CheckFailure(outcome);
        // A short reply is never taken as an answer.
        Check(ReadSocks4Reply(reply.first(Socks4ReplySize - 1)).Next == TSocksNext::Fail);
        return 0;
    }
    if (!take(Socks5MethodReplySize, reply)) return 0;
    auto outcome = ReadSocks5MethodReply(reply);
    CheckFailure(outcome);
    if (outcome.Next == TSocksNext::SendCredentials) {
        if (!take(Socks5AuthReplySize, reply)) return 0;
        outcome = ReadSocks5AuthReply(reply);
        CheckFailure(outcome);
        Check(outcome.Next == TSocksNext::SendConnect || outcome.Next == TSocksNext::Fail);
    }
    if (outcome.Next == TSocksNext::Fail) return 0;
    Check(outcome.Next == TSocksNext::SendConnect);
    if (!take(Socks5ConnectReplyHeadSize, reply)) return 0;
    outcome = ReadSocks5ConnectReplyHead(reply);
    CheckFailure(outcome);
    if (outcome.Next == TSocksNext::Fail) return 0;
    Check(outcome.Next == TSocksNext::ReadRest);
    // IPv4: 3 address bytes and the port; a domain name: up to 255 bytes and the port.
    Check(outcome.RestLength >= 2 && outcome.RestLength <= 257);
    Check(ReadSocks5ConnectReplyHead(reply.first(Socks5ConnectReplyHeadSize - 1)).Next ==
          TSocksNext::Fail);
    return 0;
}
