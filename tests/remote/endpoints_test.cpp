// The network, remote-access and device endpoints and the gateway check, run in-process on a
// real database.
#include <gtest/gtest.h>

#include "http/capture_transport.h"
#include "http/reply.h"
#include "remote/network_settings.h"
#include "remote/remote_devices.h"
#include "remote/remote_gateway.h"
#include "remote/remote_settings.h"
#include "settings/settings.h"
#include "testing/temp_dir.h"
#include "text/json.h"

namespace {

using handler = void (*)(server::server&, http::response&, http::request&);

// Each test gets its own temporary folder and database. Only the settings table is created by
// hand, and remote access is then initialised on top of it.
class remoteEndpoints : public ::testing::Test {
protected:
    void SetUp() override {
        s.data = dir.path().string();
        s.db = db::database::open((dir.path() / "sorvane-network.db").string());
        // The credential key is set before any setting is read or written. The tests compare only
        // values read back through the settings calls.
        s.credentialKey = std::string(32, 'c');
        // The settings table is created directly here, rather than by the full schema step, so
        // that only what remote access needs exists.
        ASSERT_TRUE(s.db->exec("CREATE TABLE app_settings (setting_key TEXT PRIMARY KEY, "
                               "value_encrypted TEXT NOT NULL, updated_at TEXT NOT NULL)"));
        ASSERT_TRUE(remote::initRemoteAccess(s));
        // A second start must succeed on a database that is already initialised.
        ASSERT_TRUE(remote::initRemoteAccess(s));  // again, as every later start does
    }

    /// Runs one request through `fn` with the given body and path values.
    testing_support::rawReply call(handler fn, const std::string& method, const std::string& path,
                                   const std::string& body = "",
                                   std::vector<std::pair<std::string, std::string>> pathValues = {}) {
        // The request's method and path are fixed here. Path values and body are supplied
        // separately below.
        auto r = httptest::makeRequest(method, path);
        r.pathValues = std::move(pathValues);
        // A body larger than the limit the handler asks for is refused as tooLarge. This is how
        // the padded oversized body in the refusal tests is rejected.
        r.bodyReader = [body](std::size_t limit) -> std::expected<std::string, http::bodyError> {
            if (body.size() > limit) return std::unexpected(http::bodyError::tooLarge);
            return body;
        };
        // The handler runs synchronously inside the capture, and the raw status and body come
        // back.
        return httptest::capture(r, [&](http::response& w) { fn(s, w, r); }).reply;
    }

    /// A request through the gateway in front of a route that answers "served".
    testing_support::rawReply viaGateway(const std::string& method, const std::string& path,
                                         const std::string& authorization) {
        // The inner route writes "served", so that body in a reply means the gateway let the
        // request through.
        auto gateway = remote::remotePlaybackGateway(s, [](http::response& w, http::request&) { w.write("served"); });
        std::vector<std::pair<std::string, std::string>> headers;
        // An empty string sends no Authorization header at all, while a whitespace-only string
        // sends a blank header.
        if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
        auto r = httptest::makeRequest(method, path, headers);
        return httptest::capture(r, [&](http::response& w) { gateway(w, r); }).reply;
    }

    // Decodes the first JSON value of a reply. `value()` throws when the body is not JSON, so it
    // is used only on successful replies.
    text::json json(const testing_support::rawReply& reply) { return text::decodeFirstValue(reply.body).value(); }

    /// Authorizes a device and gives its id and token.
    std::pair<std::int64_t, std::string> addDevice(const std::string& name) {
        // The name is spliced into the JSON unescaped, which holds only for plain names like those
        // used here.
        auto reply = call(remote::remoteDevices, "POST", "/api/v1/remote/devices", R"({"name":")" + name + R"("})");
        EXPECT_EQ(reply.status, 200) << reply.body;
        auto body = json(reply);
        return {body["id"].get<std::int64_t>(), body["token"].get<std::string>()};
    }

    testing_support::tempDir dir{"sorvane-remote"};
    server::server s;
};

// A body that passes every check. The refusal tests start from it and change one member at a time.
const char* kValidNetwork = R"({"client_network":"dual","secure_connections":"required",
    "certificate_location":"C:\\certs\\home.pfx","certificate_key":"pfx-Secret-77","certificate_domain":"media.example.com",
    "interface":"eth0|192.168.1.20","strict_tls":true,"discovery":false,"remote_streams":3,
    "lan_networks":"192.168.0.0/24, 10.0.0.5","pause_minutes":10080,"wan_as_lan":true,"relay":true,
    "access_urls":"https://media.example.com","auth_allowlist":"","webhooks":true})";

TEST_F(remoteEndpoints, networkSettingsFallbacksThenSavedValuesWithoutThePassword) {
    auto defaults = json(call(remote::networkSettings, "GET", "/api/v1/settings/network"));
    // The decoded object lists its keys in sorted order, so "interfaces" comes before "settings".
    EXPECT_EQ(defaults.begin().key(), "interfaces");  // a key-value table: keys in byte order
    // With nothing saved, every member reads back with its fallback value.
    EXPECT_EQ(text::encodeJSON(defaults["settings"]),
              R"({"client_network":"ipv4","secure_connections":"preferred","certificate_location":"",)"
              R"("certificate_key":"","certificate_domain":"","interface":"auto","strict_tls":false,"discovery":true,)"
              R"("remote_streams":0,"lan_networks":"","pause_minutes":15,"wan_as_lan":false,"relay":false,)"
              R"("access_urls":"","auth_allowlist":"","webhooks":false})");
    EXPECT_TRUE(defaults["interfaces"].is_array());

    auto saved = call(remote::networkSettings, "PUT", "/api/v1/settings/network", kValidNetwork);
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, "{\"saved\":true}\n");

    auto after = json(call(remote::networkSettings, "GET", "/api/v1/settings/network"))["settings"];
    EXPECT_EQ(after["client_network"], "dual");
    // The certificate key is accepted on save but always reads back empty.
    EXPECT_EQ(after["certificate_key"], "");
    EXPECT_EQ(after["discovery"], false);
    EXPECT_EQ(after["strict_tls"], true);
    EXPECT_EQ(after["pause_minutes"], 10080);
    EXPECT_EQ(after["remote_streams"], 3);
    EXPECT_EQ(after["lan_networks"], "192.168.0.0/24, 10.0.0.5");
    EXPECT_EQ(after["certificate_location"], "C:\\certs\\home.pfx");
    // Hidden from replies, still stored until the next save sends it empty.
    EXPECT_EQ(settings::setting(s, "network_cert_key", ""), "pfx-Secret-77");
    // Saving the same body with an empty key deletes the stored key, so the lookup falls back to
    // "none".
    auto blank = text::decodeFirstValue(kValidNetwork).value();
    blank["certificate_key"] = "";
    ASSERT_EQ(call(remote::networkSettings, "PUT", "/api/v1/settings/network", blank.dump()).status, 200);
    EXPECT_EQ(settings::setting(s, "network_cert_key", "none"), "none");
}

// Format and range faults get their own message. A wrong JSON type, or a fraction where a whole
// number belongs, gets the generic "invalid network settings".
TEST_F(remoteEndpoints, networkSettingsRefusals) {
    struct testCase {
        const char* name;
        std::string member;
        text::json value;
        std::string message;
    };
    const testCase cases[] = {
        {"client family", "client_network", "ipv6", "invalid client network"},
        {"missing client family", "client_network", nullptr, "invalid client network"},
        {"tls policy", "secure_connections", "always", "invalid secure connection policy"},
        {"lan prefix", "lan_networks", "192.168.0.0/33", "invalid IP address or CIDR list"},
        {"allow-list word", "auth_allowlist", "home", "invalid IP address or CIDR list"},
        {"url without scheme", "access_urls", "media.example.com", "invalid custom access URL"},
        {"ftp url", "access_urls", "ftp://media.example.com", "invalid custom access URL"},
        {"pause too long", "pause_minutes", 10081, "invalid numeric limit"},
        {"negative streams", "remote_streams", -1, "invalid numeric limit"},
        {"streams too many", "remote_streams", 1001, "invalid numeric limit"},
        {"wrong type", "discovery", "yes", "invalid network settings"},
        {"fraction", "pause_minutes", 1.5, "invalid network settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = text::decodeFirstValue(kValidNetwork).value();
        // A null value in a case means the member is removed, not set to null.
        if (c.value.is_null()) {
            body.erase(c.member);
        } else {
            body[c.member] = c.value;
        }
        auto reply = call(remote::networkSettings, "PUT", "/api/v1/settings/network", body.dump());
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, c.message + "\n");
    }
    // A truncated body, a non-object and a valid body padded past the size limit all get the
    // generic message.
    for (std::string body : {std::string("{"), std::string("[]"), std::string(kValidNetwork) + std::string(32768, ' ')}) {
        auto reply = call(remote::networkSettings, "PUT", "/api/v1/settings/network", body);
        EXPECT_EQ(reply.body, "invalid network settings\n");
    }
    // Nothing of the refused bodies was stored.
    EXPECT_EQ(settings::setting(s, "network_client", "unset"), "unset");
}

TEST_F(remoteEndpoints, remoteAccessSettingsAndStatus) {
    // Before any save, remote access is off and reports the private port, an automatic public
    // address and no devices.
    auto initial = json(call(remote::remoteAccessSettings, "GET", "/api/v1/settings/remote-access"));
    EXPECT_EQ(text::encodeJSON(initial["settings"]),
              R"({"enabled":false,"manual_port":true,"public_port":8097,"upload_mbps":0,"stream_bitrate_mbps":8})");
    EXPECT_EQ(initial["status"], "Remote access disabled");
    EXPECT_EQ(initial["private_port"], 8097);
    EXPECT_EQ(initial["public_address"], "Automatic");
    EXPECT_EQ(initial["connection_mode"], "direct_only");
    EXPECT_EQ(initial["relay"], false);
    EXPECT_EQ(initial["authorized_devices"], 0);
    EXPECT_FALSE(initial["private_address"].get<std::string>().empty());

    struct testCase {
        std::string body;
        int status;
        std::string message;
    };
    // The cases run in order on one database, and only the last one is saved. Limits cover the
    // port (1 to 65535), the upload speed (up to 100000) and a non-negative bitrate. Enabling also
    // needs a non-zero upload, while a very large stream bitrate is accepted.
    const testCase cases[] = {
        {"nope", 400, "invalid remote access settings"},
        {R"({"enabled":"yes"})", 400, "invalid remote access settings"},
        {R"({"public_port":0,"upload_mbps":1})", 400, "invalid remote access limit"},
        {R"({"public_port":65536,"upload_mbps":1})", 400, "invalid remote access limit"},
        {R"({"public_port":443,"upload_mbps":100001})", 400, "invalid remote access limit"},
        {R"({"public_port":443,"stream_bitrate_mbps":-1})", 400, "invalid remote access limit"},
        {R"({"enabled":true,"public_port":443,"upload_mbps":0})", 400,
         "enter your measured internet upload speed before enabling remote access"},
        {R"({"enabled":true,"manual_port":false,"public_port":443,"upload_mbps":40,"stream_bitrate_mbps":100000})",
         200, "{\"saved\":true}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto reply = call(remote::remoteAccessSettings, "PUT", "/api/v1/settings/remote-access", c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.message + "\n");
    }

    // With one device but manual_port false, the status asks for manual forwarding and the gateway
    // is not ready, matching the status table.
    addDevice("Phone");
    auto status = json(call(remote::remoteAccessSettings, "GET", "/api/v1/settings/remote-access"));
    EXPECT_EQ(text::encodeJSON(status["settings"]),
              R"({"enabled":true,"manual_port":false,"public_port":443,"upload_mbps":40,"stream_bitrate_mbps":100000})");
    EXPECT_EQ(status["authorized_devices"], 1);
    EXPECT_EQ(status["status"], "Choose manual port forwarding to finish direct access");
    EXPECT_EQ(status["gateway_ready"], false);
}

TEST_F(remoteEndpoints, devicesAreCreatedListedAndRevoked) {
    // Surrounding spaces and the newline are trimmed from the name. The token is returned only in
    // this reply.
    auto created = call(remote::remoteDevices, "POST", "/api/v1/remote/devices", R"({"name":"  Living room TV \n"})");
    ASSERT_EQ(created.status, 200);
    auto device = json(created);
    EXPECT_EQ(device["name"], "Living room TV");
    std::string token = device["token"];
    EXPECT_EQ(token.size(), 43u);
    std::int64_t id = device["id"];
    // An 80-character name is the longest accepted. One more character is refused like a blank
    // name.
    auto [secondId, secondToken] = addDevice(std::string(80, 'n'));

    // Only the hash of a token is kept.
    std::vector<std::string> hashes;
    (void)s.db->forEach("SELECT token_hash FROM remote_devices ORDER BY id",
                        [&](const db::statement& r) { hashes.push_back(r.columnText(0)); });
    // The stored column holds `remoteTokenHash` of each token, in creation order, rather than the
    // token itself.
    EXPECT_EQ(hashes, (std::vector<std::string>{remote::remoteTokenHash(token), remote::remoteTokenHash(secondToken)}));

    auto list = json(call(remote::remoteDevices, "GET", "/api/v1/remote/devices"));
    ASSERT_EQ(list.size(), 2u);
    // The list is newest first, so the second device is at index 0.
    EXPECT_EQ(list[0]["id"], secondId);
    // A listed device carries no token, and last_used_at stays empty until the device passes the
    // gateway.
    EXPECT_EQ(text::encodeJSON(list[1]), R"({"id":)" + std::to_string(id) + R"(,"name":"Living room TV","created_at":")" +
                                             device["created_at"].get<std::string>() + R"(","last_used_at":""})");

    struct testCase {
        std::string body;
        std::string message;
    };
    // A non-string name or broken JSON gives "invalid device". So does a body far longer than an
    // 81-character name.
    const testCase refusals[] = {
        {R"({"name":")" + std::string(81, 'n') + R"("})", "device name is required"},
        {R"({"name":" \t "})", "device name is required"},
        {R"({})", "device name is required"},
        {R"({"name":5})", "invalid device"},
        {"{", "invalid device"},
        {R"({"name":")" + std::string(4096, 'n') + R"("})", "invalid device"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.body.substr(0, 40));
        auto reply = call(remote::remoteDevices, "POST", "/api/v1/remote/devices", c.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, c.message + "\n");
    }

    // The device id comes from the path values; the path string itself is not used for it.
    std::vector<std::pair<std::string, std::string>> idValue = {{"id", std::to_string(id)}};
    auto revoked = call(remote::revokeRemoteDevice, "DELETE", "/api/v1/remote/devices/x", "", idValue);
    EXPECT_EQ(revoked.status, 204);
    EXPECT_TRUE(revoked.body.empty());
    // Revoking the same id again finds nothing and answers 404.
    auto again = call(remote::revokeRemoteDevice, "DELETE", "/api/v1/remote/devices/x", "", idValue);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, "device not found\n");
    EXPECT_EQ(json(call(remote::remoteDevices, "GET", "/api/v1/remote/devices")).size(), 1u);
}

// The checks run in a fixed order. A disabled gateway answers 503 before looking at the route or
// the token. Next, a route off the allow-list answers 403 even with a valid token. Only then is
// the token checked.
TEST_F(remoteEndpoints, gatewayChecksInOrder) {
    auto [id, token] = addDevice("Tablet");
    // Off: everything is refused first, authorized or not, allowed route or not.
    EXPECT_EQ(viaGateway("GET", "/api/v1/server", "Bearer " + token).body, "remote access disabled\n");
    EXPECT_EQ(viaGateway("GET", "/api/v1/settings/network", "").status, 503);

    ASSERT_TRUE(settings::saveSetting(s, "remote_enabled", "true"));
    struct testCase {
        std::string method, path, authorization;
        int status;
        std::string body;
    };
    const testCase cases[] = {
        {"GET", "/api/v1/settings/network", "Bearer " + token, 403, "remote administration is not available\n"},
        {"POST", "/api/v1/library/5/poster", "Bearer " + token, 403, "remote administration is not available\n"},
        {"GET", "/api/v1/music/artist-art-options", "Bearer " + token, 403, "remote administration is not available\n"},
        {"GET", "/api/v1/library/5/poster/x", "Bearer " + token, 403, "remote administration is not available\n"},
        {"GET", "/api/v1/library/5/poster", "", 401, "remote device authorization required\n"},
        {"GET", "/api/v1/library/5/poster", " \t ", 401, "remote device authorization required\n"},
        {"GET", "/api/v1/library/5/poster", "Bearer " + token + "x", 401, "remote device authorization rejected\n"},
        {"GET", "/api/v1/library/5/poster", "bearer " + token, 401, "remote device authorization rejected\n"},
        {"GET", "/api/v1/library/5/poster", "Bearer  " + token, 200, "served"},
        {"GET", "/api/v1/library/5/poster", token, 200, "served"},
        {"PUT", "/api/v1/progress/main/5", "Bearer " + token, 200, "served"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " [" + c.authorization + "]");
        auto reply = viaGateway(c.method, c.path, c.authorization);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }

    auto devices = json(call(remote::remoteDevices, "GET", "/api/v1/remote/devices"));
    // A request that passed the gateway stamped the device's last use.
    EXPECT_FALSE(devices[0]["last_used_at"].get<std::string>().empty());

    std::vector<std::pair<std::string, std::string>> idValue = {{"id", std::to_string(id)}};
    ASSERT_EQ(call(remote::revokeRemoteDevice, "DELETE", "/x", "", idValue).status, 204);
    // After revocation, the old token is rejected like an unknown one.
    EXPECT_EQ(viaGateway("GET", "/api/v1/server", "Bearer " + token).body, "remote device authorization rejected\n");

    // With the device table gone, the lookup itself fails, and the reply differs from a rejected
    // token.
    ASSERT_TRUE(s.db->exec("DROP TABLE remote_devices"));
    EXPECT_EQ(viaGateway("GET", "/api/v1/server", "Bearer " + token).body, "authorization unavailable\n");
}

}  // namespace
