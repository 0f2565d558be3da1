// The remote-access gateway of the running server over real TLS (libcurl), with real device
// tokens, and its certificate files across restarts.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testing/server_process.h"
#include "text/json.h"

namespace {

using testing_support::freeLoopbackPort;
using testing_support::serverOptions;
using testing_support::serverProcess;

struct tlsReply {
    long status = 0;
    std::string body;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

/// One request to the gateway, trusting only its own certificate, so the address 127.0.0.1 is
/// checked against the certificate too.
tlsReply httpsRequest(unsigned short port, const std::string& method, const std::string& path,
                      const std::filesystem::path& certificate, const std::string& authorization = "") {
    tlsReply reply;
    CURL* curl = curl_easy_init();
    std::string url = "https://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, certificate.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_slist* headers = nullptr;
    std::string header = "Authorization: " + authorization;
    if (!authorization.empty()) headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    CURLcode done = curl_easy_perform(curl);
    EXPECT_EQ(done, CURLE_OK) << curl_easy_strerror(done);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned fileMode(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

serverOptions withGateway(unsigned short gatewayPort) {
    serverOptions options;
    options.env = {{"SORVANE_NETWORK_REMOTE_GATEWAY", "core"},
                   {"SORVANE_NETWORK_REMOTE_ADDR", "127.0.0.1:" + std::to_string(gatewayPort)}};
    return options;
}

TEST(remoteGateway, onlyAuthorizedDevicesReachAllowedRoutes) {
    unsigned short gateway = freeLoopbackPort();
    serverProcess server(withGateway(gateway));
    auto certificate = server.data() / "remote-direct.crt";

    auto off = httpsRequest(gateway, "GET", "/api/v1/server", certificate);
    EXPECT_EQ(off.status, 503);
    EXPECT_EQ(off.body, "remote access disabled\n");

    auto created = server.request("POST", "/api/v1/remote/devices", "", R"({"name":"Phone"})");
    ASSERT_EQ(created.status, 200) << created.body;
    std::string token = text::decodeFirstValue(created.body).value()["token"];
    std::int64_t id = text::decodeFirstValue(created.body).value()["id"];
    auto enabled = server.request("PUT", "/api/v1/settings/remote-access", "",
                                  R"({"enabled":true,"manual_port":true,"public_port":8097,"upload_mbps":25,"stream_bitrate_mbps":8})");
    ASSERT_EQ(enabled.status, 200) << enabled.body;

    std::string bearer = "Bearer " + token;
    for (const char* path : {"/api/v1/settings/network", "/", "/api/v1/remote/devices", "/api/v1/health"}) {
        SCOPED_TRACE(path);
        auto refused = httpsRequest(gateway, "GET", path, certificate, bearer);
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.body, "remote administration is not available\n");
    }
    auto anonymous = httpsRequest(gateway, "GET", "/api/v1/server", certificate);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body, "remote device authorization required\n");

    auto served = httpsRequest(gateway, "GET", "/api/v1/server", certificate, bearer);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, server.get("/api/v1/server").body);
    EXPECT_EQ(httpsRequest(gateway, "HEAD", "/api/v1/server", certificate, bearer).status, 200);

    auto devices = text::decodeFirstValue(server.get("/api/v1/remote/devices").body).value();
    EXPECT_FALSE(devices[0]["last_used_at"].get<std::string>().empty());

    EXPECT_EQ(server.request("DELETE", "/api/v1/remote/devices/" + std::to_string(id)).status, 204);
    auto revoked = httpsRequest(gateway, "GET", "/api/v1/server", certificate, bearer);
    EXPECT_EQ(revoked.status, 401);
    EXPECT_EQ(revoked.body, "remote device authorization rejected\n");

    server.stop();
    std::string log = server.log();
    EXPECT_NE(log.find(" GET /api/v1/settings/network "), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos);
}

TEST(remoteGateway, certificateIsMadeOnceAndRemadeWhenItsKeyIsGone) {
    testing_support::tempDir root("sorvane-cert");
    auto start = [&] {
        serverOptions options = withGateway(freeLoopbackPort());
        options.root = root.path();
        return std::make_unique<serverProcess>(options);
    };
    auto crt = root.path() / "data" / "remote-direct.crt";
    auto key = root.path() / "data" / "remote-direct.key";

    start()->stop();
    std::string firstCrt = readFile(crt), firstKey = readFile(key);
    EXPECT_EQ(firstCrt.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(firstKey.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(fileMode(crt), 0640u);
    EXPECT_EQ(fileMode(key), 0600u);

    start()->stop();
    EXPECT_EQ(readFile(crt), firstCrt);
    EXPECT_EQ(readFile(key), firstKey);

    std::filesystem::remove(key);
    unsigned short gateway = freeLoopbackPort();
    serverOptions options = withGateway(gateway);
    options.root = root.path();
    serverProcess server(options);
    EXPECT_NE(readFile(crt), firstCrt);
    EXPECT_NE(readFile(key), firstKey);
    EXPECT_EQ(fileMode(key), 0600u);
    // The new pair is the one the gateway serves.
    EXPECT_EQ(httpsRequest(gateway, "GET", "/api/v1/server", crt).status, 503);
}

TEST(remoteGateway, onlyTheExactWordLauncherKeepsTheGatewayOff) {
    for (std::string value : {"launcher", "Launcher"}) {
        SCOPED_TRACE(value);
        unsigned short gateway = freeLoopbackPort();
        serverOptions options = withGateway(gateway);
        options.env["SORVANE_NETWORK_REMOTE_GATEWAY"] = value;
        serverProcess server(options);
        bool started = value != "launcher";
        auto certificate = server.data() / "remote-direct.crt";
        EXPECT_EQ(std::filesystem::exists(certificate), started);
        if (started) {
            EXPECT_EQ(httpsRequest(gateway, "GET", "/api/v1/server", certificate).status, 503);
        }
    }
}

}  // namespace
