// Interface addresses through getifaddrs.
#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

namespace platform {
namespace {

// Deleter for the unique_ptr that owns the getifaddrs list, so the list is freed on every return
// path once getifaddrs has succeeded.
struct ifaddrsFree {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

/// The address of one entry as text, or "" for families other than IPv4 and IPv6.
std::string addressText(const sockaddr* addr) {
    // INET6_ADDRSTRLEN fits the longest IPv6 text, and so any IPv4 text as well.
    char text[INET6_ADDRSTRLEN] = {};
    if (addr->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(addr);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return text;
    } else if (addr->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(addr);
        if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return text;
    }
    // An inet_ntop failure also gives "", so the caller drops such an entry just as it drops other
    // families.
    return "";
}

}  // namespace

std::vector<interfaceAddress> interfaceAddresses() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return {};
    std::unique_ptr<ifaddrs, ifaddrsFree> list(raw);

    struct entry {
        unsigned index;
        interfaceAddress address;
    };
    std::vector<entry> entries;
    for (const ifaddrs* it = list.get(); it; it = it->ifa_next) {
        // getifaddrs may list an entry with no address, so such entries are skipped before their
        // family is read.
        if (!it->ifa_addr || !it->ifa_name) continue;
        std::string text = addressText(it->ifa_addr);
        if (text.empty()) continue;
        // if_nametoindex gives 0 when the name no longer names an interface, so such entries sort
        // ahead of all others.
        entries.push_back({::if_nametoindex(it->ifa_name), {it->ifa_name, std::move(text)}});
    }
    // getifaddrs groups by address family; callers want interface by interface.
    std::stable_sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.index < b.index; });
    // The sort is stable, so each interface's addresses keep the order getifaddrs gave them. The
    // index is dropped here because callers only receive the name and the address.
    std::vector<interfaceAddress> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.address));
    return out;
}

}  // namespace platform
