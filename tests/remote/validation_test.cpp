// The pure rules of network and remote access: list validation, interface choices, the gateway's
// allow-list, the status table and device tokens.
#include <gtest/gtest.h>

#include <set>

#include "remote/network_settings.h"
#include "remote/remote_devices.h"
#include "remote/remote_gateway.h"
#include "remote/remote_settings.h"

namespace {

// Entries are comma-separated, and blank entries are skipped, so empty lists pass. Each entry must
// be an IP address or a CIDR block. The prefix must be 0 to 32 for IPv4 and 0 to 128 for IPv6,
// written with no sign, no leading zero and not empty. Leading-zero octets, three-part addresses
// and zone suffixes fail. One bad entry fails the whole list.
TEST(networkValidation, ipAndCIDRLists) {
    struct testCase {
        std::string list;
        bool valid;
    };
    const testCase cases[] = {
        {"", true},
        {" , ,, ", true},
        {"192.168.0.0/24, 10.0.0.5", true},
        {"192.168.1.7/24", true},  // host bits may be set
        {"fe80::1, 2001:db8::/32, ::ffff:10.1.2.3", true},
        {"0.0.0.0/0,::/128", true},
        {"192.168.0.0/33", false},
        {"2001:db8::/129", false},
        {"lan", false},
        {"10.0.0.5, office", false},
        {"192.168.0.0/", false},
        {"192.168.0.0/024", false},
        {"192.168.0.0/-1", false},
        {"10.0.0", false},
        {"010.0.0.1", false},
        {"fe80::1%eth0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(remote::validateNetworks(c.list), c.valid);
    }
}

// Each non-blank entry needs an http or https scheme in any letter case, followed by "//" and a
// host. Bare hosts, other schemes, paths, spaces and opaque forms fail, and one bad entry fails
// the list.
TEST(networkValidation, accessURLLists) {
    struct testCase {
        std::string list;
        bool valid;
    };
    const testCase cases[] = {
        {"", true},
        {" , ", true},
        {"https://media.example.com:32400", true},
        {"http://192.168.1.20:8096/path?x=1, HTTPS://Example.com", true},
        {"media.example.com", false},
        {"ftp://media.example.com", false},
        {"/web/index.html", false},
        {"https://ok.example.com, nope", false},
        {"https://exa mple.com", false},
        {"https:opaque", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(remote::validateURLs(c.list), c.valid);
    }
}

// Loopback addresses are dropped, including IPv4-mapped loopback, and so are plain IPv6 addresses.
// A mapped "::ffff:" address is shown in its IPv4 form. The input order is kept. The value is
// "name|address" and the label is "name (address)".
TEST(networkInterfaces, keepsNonLoopbackIPv4AddressesInOrder) {
    std::vector<platform::interfaceAddress> addresses = {
        {"lo", "127.0.0.1"},          {"lo", "::1"},
        {"eth0", "192.168.1.20"},     {"eth0", "fe80::1"},
        {"eth0", "10.0.0.7"},         {"wlan0", "::ffff:172.16.0.9"},
        {"tun0", "::ffff:127.0.0.2"},
    };
    auto choices = remote::interfaceChoices(addresses);
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].value, "eth0|192.168.1.20");
    EXPECT_EQ(choices[0].label, "eth0 (192.168.1.20)");
    EXPECT_EQ(choices[1].value, "eth0|10.0.0.7");
    EXPECT_EQ(choices[2].label, "wlan0 (172.16.0.9)");
    EXPECT_TRUE(remote::interfaceChoices({{"lo", "127.0.0.1"}}).empty());
}

// Reads allow GET and HEAD, and PUT is allowed only on progress. Segment counts must match
// exactly. Empty segments, an encoded slash, a path without its leading slash, and every admin,
// settings, device, health, UI and scan route are refused.
TEST(remoteGateway, allowList) {
    struct testCase {
        std::string method, path;
        bool allowed;
    };
    const testCase cases[] = {
        {"GET", "/api/v1/server", true},
        {"HEAD", "/api/v1/server", true},
        {"GET", "/api/v1/library", true},
        {"GET", "/api/v1/library/5/poster", true},
        {"GET", "/api/v1/library/5/backdrop", true},
        {"GET", "/api/v1/media/42", true},
        {"GET", "/api/v1/transcode/42", true},
        {"GET", "/api/v1/progress/kids/42", true},
        {"PUT", "/api/v1/progress/kids/42", true},
        {"GET", "/api/v1/tv/series-art", true},
        {"GET", "/api/v1/tv/series-backdrop", true},
        {"GET", "/api/v1/tv/season-art", true},
        {"GET", "/api/v1/music/artist-art", true},
        {"GET", "/api/v1/music/album-art", true},
        {"GET", "/api/v1/%6Dedia/42", true},  // the router unescapes literal segments too
        {"POST", "/api/v1/library/5/poster", false},
        {"GET", "/api/v1/library/5/poster/x", false},
        {"GET", "/api/v1/library//poster", false},
        {"GET", "/api/v1/library/", false},
        {"GET", "/api/v1/library%2F5/poster", false},
        {"DELETE", "/api/v1/progress/kids/42", false},
        {"GET", "/api/v1/settings/network", false},
        {"GET", "/api/v1/music/artist-art-options", false},
        {"GET", "/api/v1/remote/devices", false},
        {"GET", "/api/v1/health", false},
        {"GET", "/", false},
        {"GET", "/ui-assets/assets/ui-icons/tv.svg", false},
        {"POST", "/api/v1/library/scan", false},
        {"GET", "api/v1/server", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        EXPECT_EQ(remote::remotePlaybackPath(c.method, c.path), c.allowed);
    }
}

// Disabled wins whatever the other inputs are. The gateway is ready only when it is enabled, has
// at least one device and uses a manual port.
TEST(remoteAccess, statusTable) {
    struct testCase {
        bool enabled;
        std::int64_t devices;
        bool manualPort;
        bool ready;
        std::string status;
    };
    const testCase cases[] = {
        {false, 3, true, false, "Remote access disabled"},
        {true, 0, true, false, "Direct access needs an authorized device"},
        {true, 1, true, true, "Direct gateway ready \xE2\x80\x94 external port must be forwarded and tested"},
        {true, 2, false, false, "Choose manual port forwarding to finish direct access"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto state = remote::remoteAccessStatus(c.enabled, c.devices, c.manualPort);
        EXPECT_EQ(state.ready, c.ready);
        EXPECT_EQ(state.status, c.status);
    }
}

// Twenty draws are all distinct, 43 characters long and limited to letters, digits, "-" and "_".
// The hash of a fixed input is pinned to a fixed digest, so a change to the hashing fails here.
TEST(remoteDevices, tokensAreRandomURLSafeAndHashed) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto token = remote::randomRemoteToken();
        ASSERT_TRUE(token);
        EXPECT_EQ(token->size(), 43u);
        EXPECT_EQ(token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(remote::remoteTokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
