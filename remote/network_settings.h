// The network settings record: sixteen network and access-policy preferences that the console
// edits, validated and stored in the settings store and reported back, plus the machine's IPv4
// interfaces offered as the preferred interface. Nothing else in the server acts on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "platform/network_interfaces.h"
#include "server/server.h"
#include "text/json.h"

namespace remote {

/// The network settings as the console reads and writes them. Value-initialised members are what
/// a PUT body that leaves a member out means.
struct networkConfig {
    std::string clientNetwork;        ///< "client_network": "ipv4" or "dual"
    std::string secureConnections;    ///< "secure_connections": "preferred", "required", "disabled"
    std::string certificateLocation;  ///< "certificate_location": PKCS #12 file path
    std::string certificateKey;       ///< "certificate_key": that file's password; never sent back
    std::string certificateDomain;    ///< "certificate_domain"
    std::string interface;            ///< "interface": "auto" or a networkInterface value
    bool strictTLS = false;           ///< "strict_tls"
    bool discovery = false;           ///< "discovery"
    std::int64_t remoteStreams = 0;   ///< "remote_streams": 0 to 1000, 0 unlimited
    std::string lanNetworks;          ///< "lan_networks": comma list of IPs or CIDRs
    std::int64_t pauseMinutes = 0;    ///< "pause_minutes": 0 to 10080
    bool wanAsLAN = false;            ///< "wan_as_lan"
    bool relay = false;               ///< "relay"
    std::string accessURLs;           ///< "access_urls": comma list of http(s) URLs
    std::string authAllowlist;        ///< "auth_allowlist": comma list of IPs or CIDRs
    bool webhooks = false;            ///< "webhooks"
};

/// One choice of preferred interface: value "eth0|192.168.1.20", label "eth0 (192.168.1.20)".
struct networkInterface {
    std::string value;
    std::string label;
};

/// The record as JSON, members in declaration order.
text::json toJSON(const networkConfig& config);
text::json toJSON(const networkInterface& choice);

/// The sixteen stored values with their fallbacks (integers that do not parse read as 0).
networkConfig currentNetworkConfig(server::server& s);

/// The machine's interface choices: one per IPv4 (or IPv4-mapped) address that is not loopback.
std::vector<networkInterface> networkInterfaces();

/// The choices among the given addresses, in their order.
std::vector<networkInterface> interfaceChoices(const std::vector<platform::interfaceAddress>& addresses);

/// True when every non-empty, trimmed item of the comma list is an IPv4 or IPv6 address or a
/// CIDR network; an empty list is valid.
bool validateNetworks(std::string_view list);

/// True when every non-empty, trimmed item of the comma list is an absolute URL whose scheme, in
/// any case, is http or https; an empty list is valid.
bool validateURLs(std::string_view list);

/// GET and PUT /api/v1/settings/network.
void networkSettings(server::server& s, http::response& w, http::request& r);

}  // namespace remote
