// The system-independent part of the socket layer: byte order, dotted addresses, the system
// resolver (getaddrinfo, which both systems have) and the choice of resolver, the look-up of a host
// on a worker thread while messages are processed, numeric addresses of both families, host
// and port texts, and address texts.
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

using namespace net_detail;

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

std::vector<TSockAddr> NetSystemAddressResolver(const std::string& name, std::size_t maxCount) {
    std::vector<TSockAddr> result;
    if (NetStartup(nullptr) != 0) return result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return result;
    // The system's order is the order to try them in (its address selection rules).
    for (addrinfo* ai = list; ai != nullptr && result.size() < maxCount; ai = ai->ai_next) {
        TSockAddr address = FromNative(ai->ai_addr, ai->ai_addrlen);
        if (address.Family == 0) continue;
        address.Port = 0;
        if (std::find(result.begin(), result.end(), address) == result.end())
            result.push_back(address);
    }
    ::freeaddrinfo(list);
    return result;
}

TSockAddr NetSockAddrFromIn(const TSockAddrIn& address) {
    TSockAddr result;
    result.Family = NetAfInet;
    result.Port = address.Port;
    result.Address4 = address.Address;
    return result;
}

bool NetSockAddrToIn(const TSockAddr& source, TSockAddrIn* address) {
    TSockAddrIn result;
    result.Family = NetAfInet;
    result.Port = source.Port;
    if (source.Family == NetAfInet) {
        result.Address = source.Address4;
    } else if (source.Family == NetAfInet6) {
        static constexpr std::uint8_t MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(source.Address6.data(), MappedPrefix, sizeof MappedPrefix) != 0)
            return false;
        std::memcpy(&result.Address, source.Address6.data() + 12, 4);
    } else {
        return false;
    }
    if (address != nullptr) *address = result;
    return true;
}

TSockAddr NetAnyAddress(std::uint16_t family, std::uint16_t port) {
    TSockAddr result;
    result.Family = family;
    result.Port = port;
    return result;
}

bool NetParseNumericAddress(std::string_view text, TSockAddr* address) {
    const std::uint32_t v4 = NetParseDottedAddress(text);
    if (v4 != NetInAddrNone || text == "255.255.255.255") {
        TSockAddr result;
        result.Family = NetAfInet;
        result.Address4 = v4;
        if (address != nullptr) *address = result;
        return true;
    }
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // An IPv6 address has at least two colons; its longest text with a scope name is well
    // under 255 characters.
    if (text.size() > 255 || std::count(text.begin(), text.end(), ':') < 2) return false;
    if (text.find_first_of("[] \t") != std::string_view::npos) return false;
    if (NetStartup(nullptr) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    const std::string copy(text);
    if (::getaddrinfo(copy.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
    TSockAddr result = FromNative(list->ai_addr, list->ai_addrlen);
    ::freeaddrinfo(list);
    if (result.Family == 0) return false;
    result.Port = 0;
    if (address != nullptr) *address = result;
    return true;
}

bool NetSplitHostPort(std::string_view text, std::string* host, std::string* port, bool* hasPort) {
    std::string_view hostPart;
    std::string_view portPart;
    bool withPort = false;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        hostPart = text.substr(1, close - 1);
        // Brackets hold an IPv6 address: colons, nothing that belongs to the brackets.
        if (hostPart.find(':') == std::string_view::npos ||
            hostPart.find_first_of("[]") != std::string_view::npos)
            return false;
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portPart = rest.substr(1);
            withPort = true;
        }
    } else {
        if (text.find_first_of("[]") != std::string_view::npos) return false;
        const auto colons = std::count(text.begin(), text.end(), ':');
        if (colons == 1) {
            const std::size_t colon = text.find(':');
            hostPart = text.substr(0, colon);
            portPart = text.substr(colon + 1);
            withPort = true;
        } else {
            // No colon: a host alone; more than one: a bare IPv6 address.
            hostPart = text;
        }
    }
    if (hostPart.empty()) return false;
    if (host != nullptr) *host = std::string(hostPart);
    if (port != nullptr) *port = std::string(portPart);
    if (hasPort != nullptr) *hasPort = withPort;
    return true;
}

namespace {

// The resolver in place: at most one of the two is set (none: the system's).
struct TResolvers {
    std::shared_ptr<const TNetResolver> V4;
    std::shared_ptr<const TNetAddressResolver> All;
};

std::mutex resolverLock;
TResolvers resolversInUse;

TResolvers CurrentResolvers() {
    std::lock_guard guard(resolverLock);
    return resolversInUse;
}

// How many addresses of both families are asked for to find the IPv4 ones among them.
constexpr std::size_t AllFamiliesAsked = 256;

// Runs the resolver in place for IPv4 addresses; never throws.
std::vector<std::uint32_t> Resolve(const TResolvers& resolvers, const std::string& name,
                                   std::size_t maxCount) {
    try {
        std::vector<std::uint32_t> result;
        if (resolvers.V4) {
            result = (*resolvers.V4)(name, maxCount);
        } else if (resolvers.All) {
            for (const TSockAddr& address :
                 (*resolvers.All)(name, std::max(maxCount, AllFamiliesAsked))) {
                if (result.size() >= maxCount) break;
                if (address.Family == NetAfInet) result.push_back(address.Address4);
            }
        } else {
            result = NetSystemResolver(name, maxCount);
        }
        if (result.size() > maxCount) result.resize(maxCount);
        return result;
    } catch (...) {
        return {};
    }
}

// Runs the resolver in place for addresses of both families; never throws.
std::vector<TSockAddr> ResolveAll(const TResolvers& resolvers, const std::string& name,
                                  std::size_t maxCount) {
    try {
        std::vector<TSockAddr> result;
        if (resolvers.All) {
            result = (*resolvers.All)(name, maxCount);
        } else if (resolvers.V4) {
            for (std::uint32_t v4 : (*resolvers.V4)(name, maxCount)) {
                TSockAddr address;
                address.Family = NetAfInet;
                address.Address4 = v4;
                result.push_back(address);
            }
        } else {
            result = NetSystemAddressResolver(name, maxCount);
        }
        std::erase_if(result, [](const TSockAddr& a) {
            return a.Family != NetAfInet && a.Family != NetAfInet6;
        });
        if (result.size() > maxCount) result.resize(maxCount);
        for (TSockAddr& address : result) address.Port = 0;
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
    resolversInUse = TResolvers{std::move(next), nullptr};
}

void NetSetAddressResolver(TNetAddressResolver resolver) {
    auto next =
        resolver ? std::make_shared<const TNetAddressResolver>(std::move(resolver)) : nullptr;
    std::lock_guard guard(resolverLock);
    resolversInUse = TResolvers{nullptr, std::move(next)};
}

std::vector<std::uint32_t> NetLookupHostAddresses(std::string_view name, std::size_t maxCount) {
    if (!LookupNameUsable(name, maxCount)) return {};
    auto result = Resolve(CurrentResolvers(), std::string(name), maxCount);
    if (result.empty()) NetSetLastError(WsaHostNotFound);
    return result;
}

std::uint32_t NetLookupHost(std::string_view name) {
    const auto addresses = NetLookupHostAddresses(name, 1);
    return addresses.empty() ? 0 : addresses.front();
}

std::vector<TSockAddr> NetLookupHostAll(std::string_view name, std::size_t maxCount) {
    if (!LookupNameUsable(name, maxCount)) return {};
    TSockAddr numeric;
    if (NetParseNumericAddress(name, &numeric)) return {numeric};
    auto result = ResolveAll(CurrentResolvers(), std::string(name), maxCount);
    if (result.empty()) NetSetLastError(WsaHostNotFound);
    return result;
}

namespace {

// Runs look-up on a worker thread while the calling (main) thread processes its messages;
// empty with *cancelled set when cancel() turned true first. Falls back to running it here
// when no thread can be had.
template <typename TResult>
TResult LookUpProcessing(const std::function<TResult()>& lookUp,
                         const std::function<bool()>& cancel, bool* cancelled) {
    // What the worker and the waiting thread share. The worker holds it for as long as it
    // runs, so a waiter that gave up may go away: the late result lands here and is dropped
    // with the last reference.
    struct TShared {
        std::atomic<bool> done{false};
        TResult result{};  // written before done is set
    };
    auto shared = std::make_shared<TShared>();
    try {
        TThread worker([shared, lookUp] {
            shared->result = lookUp();
            shared->done.store(true, std::memory_order_release);
        });
        worker.Detach();
    } catch (...) {
        // No thread to be had: look the name up here.
        return lookUp();
    }
    const auto finished = [&] {
        return shared->done.load(std::memory_order_acquire) || (cancel && cancel());
    };
    WaitWhileProcessing(finished, Infinite);
    if (!shared->done.load(std::memory_order_acquire)) {
        if (cancelled != nullptr) *cancelled = true;
        return TResult{};
    }
    return shared->result;
}

}  // namespace

std::uint32_t NetLookupHostProcessing(std::string_view name, const std::function<bool()>& cancel,
                                      bool* cancelled) {
    if (cancelled != nullptr) *cancelled = false;
    if (!LookupNameUsable(name, 1)) return 0;
    const std::function<std::uint32_t()> lookUp = [resolvers = CurrentResolvers(),
                                                   host = std::string(name)] {
        const auto addresses = Resolve(resolvers, host, 1);
        return addresses.empty() ? 0u : addresses.front();
    };
    const std::uint32_t address = LookUpProcessing(lookUp, cancel, cancelled);
    if (address == 0 && (cancelled == nullptr || !*cancelled)) NetSetLastError(WsaHostNotFound);
    return address;
}

std::vector<TSockAddr> NetLookupHostAllProcessing(std::string_view name, std::size_t maxCount,
                                                  const std::function<bool()>& cancel,
                                                  bool* cancelled) {
    if (cancelled != nullptr) *cancelled = false;
    if (!LookupNameUsable(name, maxCount)) return {};
    TSockAddr numeric;
    if (NetParseNumericAddress(name, &numeric)) return {numeric};
    const std::function<std::vector<TSockAddr>()> lookUp = [resolvers = CurrentResolvers(),
                                                            host = std::string(name), maxCount] {
        return ResolveAll(resolvers, host, maxCount);
    };
    auto result = LookUpProcessing(lookUp, cancel, cancelled);
    if (result.empty() && (cancelled == nullptr || !*cancelled)) NetSetLastError(WsaHostNotFound);
    return result;
}

std::string NetSockAddrText(const TSockAddr& address) {
    if (address.Family == NetAfInet) return NetAddressText(address.Address4);
    if (address.Family != NetAfInet6) return {};
    TNativeAddr native;
    TSockAddr copy = address;
    copy.Port = 0;
    if (!ToNative(copy, native) || NetStartup(nullptr) != 0) return {};
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(native.Get(), static_cast<socklen_t>(native.Length), text, sizeof text,
                      nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return text;
}

std::string NetAddressText(std::uint32_t address) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

}  // namespace vantor
