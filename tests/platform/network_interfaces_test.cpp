// The interface address list of this machine.
#include "platform/network_interfaces.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

TEST(interfaceAddresses, listsLoopbackAndKeepsInterfacesTogether) {
    auto addresses = platform::interfaceAddresses();
    auto loopback = std::find_if(addresses.begin(), addresses.end(),
                                 [](const platform::interfaceAddress& a) { return a.address == "127.0.0.1"; });
    if (loopback == addresses.end()) GTEST_SKIP() << "no IPv4 loopback here";
    EXPECT_EQ(loopback->interfaceName, "lo");
    // Addresses of one interface stay together, whatever their family.
    std::vector<std::string> order;
    for (const auto& a : addresses) {
        // Folds each run of one interface name into one entry, so an interface whose addresses are
        // split into two runs appears twice.
        if (order.empty() || order.back() != a.interfaceName) order.push_back(a.interfaceName);
    }
    std::vector<std::string> unique = order;
    std::sort(unique.begin(), unique.end());
    // After sorting, std::unique returns end only when no name repeats, so each interface formed a
    // single run.
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
}

}  // namespace
