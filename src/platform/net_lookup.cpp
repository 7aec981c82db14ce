// The system-independent part of the socket layer: byte order, dotted addresses, the system
// resolver (getaddrinfo, which both systems have) and the choice of resolver, the look-up of a host
// on a worker thread while messages are processed, and address texts.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/message_loop.h"
#include "platform/net.h"
#include "platform/net_native.h"
#include "platform/sync.h"

namespace vantor {

std::uint16_t NetHostToNetShort(std::uint16_t value) {
    return htons(value);
}
std::uint16_t NetToHostShort(std::uint16_t value) {
    return ntohs(value);
}
std::uint32_t NetHostToNetLong(std::uint32_t value) {
    return htonl(value);
}
std::uint32_t NetToHostLong(std::uint32_t value) {
    return ntohl(value);
}

namespace {

// One part of a dotted address: hexadecimal after 0x or 0X, octal after a leading 0, decimal
// otherwise. False when the part is empty, has a digit its base lacks, or exceeds limit.
bool ParseAddressPart(std::string_view part, std::uint32_t limit, std::uint32_t& value) {
    std::uint32_t base = 10;
    if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    if (part.empty()) return false;
    std::uint64_t v = 0;
    for (const char ch : part) {
        std::uint32_t digit;
        if (ch >= '0' && ch <= '9')
            digit = static_cast<std::uint32_t>(ch - '0');
        else if (ch >= 'a' && ch <= 'f')
            digit = static_cast<std::uint32_t>(ch - 'a' + 10);
        else if (ch >= 'A' && ch <= 'F')
            digit = static_cast<std::uint32_t>(ch - 'A' + 10);
        else
            return false;
        if (digit >= base) return false;
        v = v * base + digit;
        if (v > limit) return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

std::uint32_t NetParseDottedAddress(std::string_view text) {
    // The whole text must be the address: nothing before or after it, not even a blank. The
    // longest dotted address, "255.255.255.255", has 15 characters; a longer text is none.
    if (text.empty() || text.size() > 15) return NetInAddrNone;
    std::uint32_t parts[4] = {};
    std::size_t count = 0;
    for (;;) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // Every part but the last is one byte; the last fills the bytes that are left.
        const bool last = dot == std::string_view::npos;
        if (count == 4) return NetInAddrNone;
        const std::uint32_t limit =
            !last ? 0xFFu : (count == 0 ? 0xFFFFFFFFu : 0xFFFFFFFFu >> (8 * count));
        if (!ParseAddressPart(part, limit, parts[count])) return NetInAddrNone;
        ++count;
        if (last) break;
        text.remove_prefix(dot + 1);
    }
    std::uint32_t host = parts[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) host |= parts[i] << (24 - 8 * i);
    return NetHostToNetLong(host);
}

std::vector<std::uint32_t> NetSystemResolver(const std::string& name, std::size_t maxCount) {
    std::vector<std::uint32_t> result;
    if (NetStartup(nullptr) != 0) return result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return result;
    for (addrinfo* ai = list; ai != nullptr && result.size() < maxCount; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in sa{};
        std::memcpy(&sa, ai->ai_addr, sizeof sa);
        if (std::find(result.begin(), result.end(), sa.sin_addr.s_addr) == result.end())
            result.push_back(sa.sin_addr.s_addr);
    }
    ::freeaddrinfo(list);
    return result;
}

namespace {

std::mutex resolverLock;
std::shared_ptr<const TNetResolver> resolverInUse;

std::shared_ptr<const TNetResolver> CurrentResolver() {
    std::lock_guard guard(resolverLock);
    return resolverInUse;
}

// Runs the resolver in place; never throws.
std::vector<std::uint32_t> Resolve(const std::shared_ptr<const TNetResolver>& resolver,
                                   const std::string& name, std::size_t maxCount) {
    try {
        auto result = resolver ? (*resolver)(name, maxCount) : NetSystemResolver(name, maxCount);
        if (result.size() > maxCount) result.resize(maxCount);
        return result;
    } catch (...) {
        return {};
    }
}

bool LookupNameUsable(std::string_view name, std::size_t maxCount) {
    return !name.empty() && name.size() <= 255 && maxCount != 0;
}

}  // namespace

void NetSetResolver(TNetResolver resolver) {
    auto next = resolver ? std::make_shared<const TNetResolver>(std::move(resolver)) : nullptr;
    std::lock_guard guard(resolverLock);
    resolverInUse = std::move(next);
}

std::vector<std::uint32_t> NetLookupHostAddresses(std::string_view name, std::size_t maxCount) {
    if (!LookupNameUsable(name, maxCount)) return {};
    auto result = Resolve(CurrentResolver(), std::string(name), maxCount);
    if (result.empty()) NetSetLastError(WsaHostNotFound);
    return result;
}

std::uint32_t NetLookupHost(std::string_view name) {
    const auto addresses = NetLookupHostAddresses(name, 1);
    return addresses.empty() ? 0 : addresses.front();
}

std::uint32_t NetLookupHostProcessing(std::string_view name, const std::function<bool()>& cancel,
                                      bool* cancelled) {
    if (cancelled != nullptr) *cancelled = false;
    if (!LookupNameUsable(name, 1)) return 0;
    // What the worker and the waiting thread share. The worker holds it for as long as it
    // runs, so a waiter that gave up may go away: the late result lands here and is dropped
    // with the last reference.
    struct TShared {
        std::atomic<bool> done{false};
        std::uint32_t address = 0;  // written before done is set
    };
    auto shared = std::make_shared<TShared>();
    try {
        TThread worker([shared, resolver = CurrentResolver(), host = std::string(name)] {
            const auto addresses = Resolve(resolver, host, 1);
            shared->address = addresses.empty() ? 0 : addresses.front();
            shared->done.store(true, std::memory_order_release);
        });
        worker.Detach();
    } catch (...) {
        // No thread to be had: look the name up here.
        return NetLookupHost(name);
    }
    const auto finished = [&] {
        return shared->done.load(std::memory_order_acquire) || (cancel && cancel());
    };
    WaitWhileProcessing(finished, Infinite);
    if (!shared->done.load(std::memory_order_acquire)) {
        if (cancelled != nullptr) *cancelled = true;
        return 0;
    }
    if (shared->address == 0) NetSetLastError(WsaHostNotFound);
    return shared->address;
}

std::string NetAddressText(std::uint32_t address) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

}  // namespace vantor
