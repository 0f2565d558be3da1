// GET and PUT /api/v1/settings/network, the interface choices and the list validations.
#include "remote/network_settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <variant>

#include "http/reply.h"
#include "remote/request_body.h"
#include "settings/settings.h"

namespace remote {
namespace {

// Cap on the PUT body handed to decodeBody; a larger body answers 400 "invalid network settings".
constexpr std::size_t kBodyLimit = 32768;

/// One member of networkConfig: its JSON key, its settings key and its fallback when unset.
struct field {
    // Key of the member in the JSON the endpoint reads and answers.
    std::string_view json;
    // Name under which settings::setting and saveSetting store the value.
    std::string_view key;
    // Which networkConfig member the row fills; its type picks the conversion used on read, save
    // and JSON output.
    std::variant<std::string networkConfig::*, bool networkConfig::*, std::int64_t networkConfig::*> member;
    // Text default used when the key is unset; boolean rows compare it to "true", integer rows
    // parse it with decimalValue.
    std::string_view fallback;
};

// Row order sets the order members are decoded, saved and written into the JSON answer.
const field kFields[] = {
    {"client_network", "network_client", &networkConfig::clientNetwork, "ipv4"},
    {"secure_connections", "network_secure", &networkConfig::secureConnections, "preferred"},
    {"certificate_location", "network_cert_location", &networkConfig::certificateLocation, ""},
    {"certificate_key", "network_cert_key", &networkConfig::certificateKey, ""},
    {"certificate_domain", "network_cert_domain", &networkConfig::certificateDomain, ""},
    {"interface", "network_interface", &networkConfig::interface, "auto"},
    {"strict_tls", "network_strict_tls", &networkConfig::strictTLS, "false"},
    {"discovery", "network_discovery", &networkConfig::discovery, "true"},
    {"remote_streams", "network_remote_streams", &networkConfig::remoteStreams, "0"},
    {"lan_networks", "network_lan", &networkConfig::lanNetworks, ""},
    {"pause_minutes", "network_pause_minutes", &networkConfig::pauseMinutes, "15"},
    {"wan_as_lan", "network_wan_as_lan", &networkConfig::wanAsLAN, "false"},
    {"relay", "network_relay", &networkConfig::relay, "false"},
    {"access_urls", "network_access_urls", &networkConfig::accessURLs, ""},
    {"auth_allowlist", "network_auth_allowlist", &networkConfig::authAllowlist, ""},
    {"webhooks", "network_webhooks", &networkConfig::webhooks, "false"},
};

// Strips ASCII whitespace from both ends; an all-blank or empty view gives an empty view. For "
// a\t" the result is "a".
std::string_view trimASCII(std::string_view s) {
    constexpr std::string_view kSpace = " \t\n\r\v\f";
    auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

/// Calls `check` on every trimmed, non-empty item of a comma list; false at the first refusal.
template <class Check>
bool everyItem(std::string_view list, Check check) {
    // Each pass handles the text before the next comma. Empty items are skipped, so "" and "a,,b,"
    // pass when "a" and "b" do.
    while (true) {
        auto comma = list.find(',');
        std::string_view item = trimASCII(list.substr(0, comma));
        if (!item.empty() && !check(item)) return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

/// The address family of an IP address text (AF_INET or AF_INET6), or nullopt.
std::optional<int> ipFamily(std::string_view text) {
    // inet_pton needs a NUL-terminated string, which a string_view does not promise, hence the
    // copy. The in6_addr buffer is large enough for either family.
    std::string copy(text);
    in6_addr buffer{};
    if (::inet_pton(AF_INET, copy.c_str(), &buffer) == 1) return AF_INET;
    if (::inet_pton(AF_INET6, copy.c_str(), &buffer) == 1) return AF_INET6;
    return std::nullopt;
}

/// "address/bits" with bits in decimal without leading zeros, at most 32 or 128.
bool isCIDR(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    auto family = ipFamily(text.substr(0, slash));
    std::string_view bits = text.substr(slash + 1);
    if (!family || bits.empty() || bits.size() > 3 || (bits.size() > 1 && bits[0] == '0')) return false;
    if (!std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // At most three digits reach stoi, so the value is at most 999 and cannot overflow before the
    // family limit is applied.
    return std::stoi(std::string(bits)) <= (*family == AF_INET ? 32 : 128);
}

/// An absolute URL as a request line may carry it: a scheme, then an authority or a rooted path.
bool isAbsoluteHTTPURL(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return false;
    if (!parsed->has_authority() && !parsed->encoded_path().starts_with('/')) return false;
    std::string scheme(parsed->scheme());
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "http" || scheme == "https";
}

/// The dotted IPv4 text of an IPv4 or IPv4-mapped IPv6 address that is not loopback.
std::optional<std::string> usableIPv4(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (!IN6_IS_ADDR_V4MAPPED(&v6)) return std::nullopt;
        // The last four bytes of a v4-mapped address are the IPv4 address in network order.
        std::memcpy(&v4, &v6.s6_addr[12], 4);
    } else if (::inet_pton(AF_INET, text.c_str(), &v4) != 1) {
        return std::nullopt;
    }
    if (reinterpret_cast<const unsigned char*>(&v4)[0] == 127) return std::nullopt;
    char out[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v4, out, sizeof out);
    return std::string(out);
}

// Members absent from the body keep the defaults of a fresh networkConfig, not the stored values;
// the first member of the wrong type fails the whole read.
std::expected<networkConfig, std::string> readConfig(const text::json& body) {
    networkConfig config;
    for (const field& f : kFields) {
        auto read = std::visit([&](auto member) { return text::readMember(body, f.json, config.*member); }, f.member);
        if (!read) return std::unexpected(read.error());
    }
    return config;
}

/// The first problem of a decoded PUT body, as its 400 message.
std::optional<std::string_view> invalidReason(const networkConfig& c) {
    // Checks run in a fixed order and the first failure is the 400 message. The interface and
    // certificate members are not checked.
    if (c.clientNetwork != "ipv4" && c.clientNetwork != "dual") return "invalid client network";
    if (c.secureConnections != "preferred" && c.secureConnections != "required" && c.secureConnections != "disabled") {
        return "invalid secure connection policy";
    }
    if (!validateNetworks(c.lanNetworks) || !validateNetworks(c.authAllowlist)) return "invalid IP address or CIDR list";
    if (!validateURLs(c.accessURLs)) return "invalid custom access URL";
    // remoteStreams ranges over 0 to 1000 and pauseMinutes over 0 to 10080, both bounds inclusive.
    if (c.remoteStreams < 0 || c.remoteStreams > 1000 || c.pauseMinutes < 0 || c.pauseMinutes > 10080) {
        return "invalid numeric limit";
    }
    return std::nullopt;
}

// The text form saved for a member: strings as they are, booleans as "true"/"false", integers in
// decimal, matching what currentNetworkConfig parses back.
std::string storedText(const networkConfig& c, const field& f) {
    struct visitor {
        const networkConfig& c;
        std::string operator()(std::string networkConfig::*m) const { return c.*m; }
        std::string operator()(bool networkConfig::*m) const { return c.*m ? "true" : "false"; }
        std::string operator()(std::int64_t networkConfig::*m) const { return std::to_string(c.*m); }
    };
    return std::visit(visitor{c}, f.member);
}

// A body that cannot be decoded and one with a mistyped member answer the same message; only the
// rule checks give a more specific one.
void putNetworkSettings(server::server& s, http::response& w, http::request& r) {
    constexpr std::string_view kInvalid = "invalid network settings";
    auto body = decodeBody(r, kBodyLimit);
    if (!body) return http::writeError(w, 400, kInvalid);
    auto config = readConfig(*body);
    if (!config) return http::writeError(w, 400, kInvalid);
    if (auto reason = invalidReason(*config)) return http::writeError(w, 400, *reason);
    // Every key is saved in table order after all checks have passed; the first store failure
    // answers 500 with its error and skips the remaining keys.
    for (const field& f : kFields) {
        if (auto saved = settings::saveSetting(s, f.key, storedText(*config, f)); !saved) {
            return http::writeError(w, 500, saved.error());
        }
    }
    http::writeJSON(w, text::table({{"saved", true}}));
}

}  // namespace

// The generic lambda keeps each member's type, so strings, booleans and integers keep their JSON
// types under their keys.
text::json toJSON(const networkConfig& config) {
    text::json out = text::json::object();
    for (const field& f : kFields) {
        std::visit([&](auto member) { out[std::string(f.json)] = config.*member; }, f.member);
    }
    return out;
}

// Serialises one interface choice as a "value"/"label" object.
text::json toJSON(const networkInterface& choice) {
    text::json out = text::json::object();
    out["value"] = choice.value;
    out["label"] = choice.label;
    return out;
}

// Builds the settings from storage, with each row's fallback used for a key that is unset.
networkConfig currentNetworkConfig(server::server& s) {
    struct visitor {
        server::server& s;
        networkConfig& c;
        const field& f;
        void operator()(std::string networkConfig::*m) const { c.*m = settings::setting(s, f.key, f.fallback); }
        void operator()(bool networkConfig::*m) const { c.*m = settings::boolSetting(s, f.key, f.fallback == "true"); }
        void operator()(std::int64_t networkConfig::*m) const {
            c.*m = settings::decimalValue(settings::setting(s, f.key, f.fallback));
        }
    };
    networkConfig config;
    for (const field& f : kFields) std::visit(visitor{s, config, f}, f.member);
    return config;
}

std::vector<networkInterface> interfaceChoices(const std::vector<platform::interfaceAddress>& addresses) {
    std::vector<networkInterface> choices;
    for (const auto& a : addresses) {
        auto ip = usableIPv4(a.address);
        if (!ip) continue;
        choices.push_back({a.interfaceName + "|" + *ip, a.interfaceName + " (" + *ip + ")"});
    }
    return choices;
}

std::vector<networkInterface> networkInterfaces() { return interfaceChoices(platform::interfaceAddresses()); }

bool validateNetworks(std::string_view list) {
    return everyItem(list, [](std::string_view item) { return ipFamily(item).has_value() || isCIDR(item); });
}

bool validateURLs(std::string_view list) { return everyItem(list, isAbsoluteHTTPURL); }

// Any method other than PUT gets the read-only answer, an object with "settings" and "interfaces".
void networkSettings(server::server& s, http::response& w, http::request& r) {
    if (r.method == "PUT") return putNetworkSettings(s, w, r);
    networkConfig config = currentNetworkConfig(s);
    config.certificateKey.clear();  // the stored password never leaves the server
    text::json interfaces = text::json::array();
    for (const auto& choice : networkInterfaces()) interfaces.push_back(toJSON(choice));
    http::writeJSON(w, text::table({{"settings", toJSON(config)}, {"interfaces", std::move(interfaces)}}));
}

}  // namespace remote
