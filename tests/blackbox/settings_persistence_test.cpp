// Settings and devices across a restart, and what the database file and the log give away.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/server_process.h"
#include "text/json.h"

namespace {

using testing_support::serverOptions;
using testing_support::serverProcess;

constexpr const char* kCertificatePassword = "pfx-Password-4711";
constexpr const char* kLanList = "192.168.77.0/24, 10.9.8.7";

std::string networkBody() {
    return std::string(R"({"client_network":"dual","secure_connections":"required",)") +
           R"("certificate_location":"/srv/certs/home-media.pfx","certificate_key":")" + kCertificatePassword +
           R"(","certificate_domain":"media.example.org","interface":"eth0|192.168.77.5","strict_tls":true,)"
           R"("discovery":false,"remote_streams":4,"lan_networks":")" + kLanList +
           R"(","pause_minutes":90,"wan_as_lan":true,"relay":true,"access_urls":"https://media.example.org",)"
           R"("auth_allowlist":"10.9.8.0/24","webhooks":true})";
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(settingsPersistence, restartKeepsEverythingAndStoresNoSecretInTheClear) {
    testing_support::tempDir root("sorvane-persist");
    serverOptions options;
    options.root = root.path();

    std::string network, remoteAccess, devices, token;
    {
        serverProcess server(options);
        ASSERT_EQ(server.request("PUT", "/api/v1/settings/network", "", networkBody()).status, 200);
        ASSERT_EQ(server.request("PUT", "/api/v1/settings/remote-access", "",
                                 R"({"enabled":true,"manual_port":false,"public_port":443,"upload_mbps":35,"stream_bitrate_mbps":12})")
                      .status,
                  200);
        auto created = server.request("POST", "/api/v1/remote/devices", "", R"({"name":"Car tablet"})");
        token = text::decodeFirstValue(created.body).value()["token"];
        network = server.get("/api/v1/settings/network").body;
        remoteAccess = server.get("/api/v1/settings/remote-access").body;
        devices = server.get("/api/v1/remote/devices").body;
        server.stop();
        std::string log = server.log();
        EXPECT_EQ(log.find(kCertificatePassword), std::string::npos);
        EXPECT_EQ(log.find(token), std::string::npos);
    }
    EXPECT_EQ(network.find(kCertificatePassword), std::string::npos);
    EXPECT_NE(network.find("\"pause_minutes\":90"), std::string::npos) << network;
    EXPECT_NE(remoteAccess.find("\"upload_mbps\":35"), std::string::npos) << remoteAccess;

    // Every file of the database (the write-ahead log included) holds sealed values and hashes only.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / "data")) {
        if (entry.path().filename().string().rfind("sorvane-network.db", 0) != 0) continue;
        ++files;
        std::string bytes = readFile(entry.path());
        SCOPED_TRACE(entry.path().string());
        for (const std::string& secret : {std::string(kCertificatePassword), token, std::string(kLanList),
                                          std::string("media.example.org"), std::string("home-media.pfx")}) {
            EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
        }
    }
    EXPECT_GE(files, 1);

    serverProcess again(options);
    EXPECT_EQ(again.get("/api/v1/settings/network").body, network);
    EXPECT_EQ(again.get("/api/v1/settings/remote-access").body, remoteAccess);
    EXPECT_EQ(again.get("/api/v1/remote/devices").body, devices);
}

}  // namespace
