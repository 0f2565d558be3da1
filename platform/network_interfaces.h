// The machine's network interface addresses, as the operating system lists them.
#pragma once

#include <string>
#include <vector>

namespace platform {

/// One address of one network interface.
struct interfaceAddress {
    std::string interfaceName;  ///< "eth0"
    std::string address;        ///< the address alone, as text: "192.168.1.20", "fe80::1"
};

/// Every IPv4 and IPv6 address of every interface (up or down), interfaces in the order of
/// their index and each interface's addresses in the order the system gives them. A failure to
/// list them gives an empty list.
std::vector<interfaceAddress> interfaceAddresses();

}  // namespace platform
