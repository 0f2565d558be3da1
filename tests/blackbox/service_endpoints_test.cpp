// The identity, health and configuration endpoints of the running server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "testing/server_process.h"
#include "text/json.h"

namespace {

using testing_support::serverOptions;
using testing_support::serverProcess;

text::json parse(const std::string& body) {
    auto value = text::decodeFirstValue(body);
    EXPECT_TRUE(value.has_value()) << body;
    return value ? *value : text::json();
}

// A folder holding a fake nvidia-smi (or none), first on PATH, ahead of the system folders.
std::string fakeToolPath(const testing_support::tempDir& dir, const std::string& script) {
    auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    if (!script.empty()) {
        auto tool = dir.write("bin/nvidia-smi", "#!/bin/sh\n" + script);
        ::chmod(tool.c_str(), 0755);
    }
    return bin.string() + ":/usr/bin:/bin";
}

TEST(serviceEndpoints, identityIsConstant) {
    serverProcess server;
    auto reply = server.get("/api/v1/server");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.body,
              "{\"api_version\":1,\"capabilities\":[\"library\",\"movies\",\"series\",\"music\",\"direct_play\","
              "\"transcode\",\"progress\"],\"minimum_client_version\":\"1.0.25\",\"name\":\"Sorvane Network\","
              "\"protocol\":\"sorvane-link\",\"source_type\":\"network\"}\n");
}

TEST(serviceEndpoints, healthReportsFiguresWithNeutralFirstCPUSample) {
    testing_support::tempDir tools;
    serverProcess server(serverOptions{.env = {{"PATH", fakeToolPath(tools, "")}}});
    auto first = parse(server.get("/api/v1/health").body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"cpu_percent", "ffmpeg", "gpu", "gpu_model", "memory_available",
                                              "memory_used", "network_down_mbps", "network_up_mbps", "service",
                                              "songs", "status", "storage_free", "storage_total", "uptime_seconds",
                                              "version"}));
    EXPECT_EQ(first["cpu_percent"], 0);
    EXPECT_EQ(first["gpu"], false);
    EXPECT_EQ(first["gpu_model"], "Unavailable");
    EXPECT_EQ(first["ffmpeg"], true);
    EXPECT_EQ(first["network_down_mbps"], 0);
    EXPECT_EQ(first["network_up_mbps"], 0);
    EXPECT_EQ(first["service"], "sorvane-network");
    EXPECT_EQ(first["songs"], 0);
    EXPECT_EQ(first["status"], "ok");
    EXPECT_EQ(first["version"], "0.1.6");
    EXPECT_GT(first["memory_available"].get<uint64_t>(), 0u);
    EXPECT_GT(first["storage_total"].get<uint64_t>(), first["storage_free"].get<uint64_t>() / 2);
    EXPECT_GT(first["uptime_seconds"].get<double>(), 0);

    double second = parse(server.get("/api/v1/health").body)["cpu_percent"].get<double>();
    EXPECT_GE(second, 0);
    EXPECT_LE(second, 100);
}

TEST(serviceEndpoints, gpuModelFromNvidiaSmi) {
    struct {
        std::string name, script;
        bool gpu;
        std::string model;
    } cases[] = {
        {"one GPU", "echo 'NVIDIA GeForce RTX 3060'\n", true, "NVIDIA GeForce RTX 3060"},
        {"two GPUs, CR line ends", "printf 'GPU A\\r\\nGPU B\\r\\n'\n", true, "GPU A\r\nGPU B"},
        {"driver not loaded", "echo 'NVIDIA-SMI has failed' ; exit 9\n", true, "Unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::tempDir tools;
        serverProcess server(serverOptions{.env = {{"PATH", fakeToolPath(tools, c.script)}}});
        auto health = parse(server.get("/api/v1/health").body);
        EXPECT_EQ(health["gpu"], c.gpu);
        EXPECT_EQ(health["gpu_model"], c.model);
    }
}

TEST(serviceEndpoints, configOfAnEmptyCatalogue) {
    serverProcess server;
    auto reply = server.get("/api/v1/config");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"bytes\":0,\"cache\":\"" + server.cache().string() + "\",\"items\":0,\"library\":\"" +
                              server.library().string() +
                              "\",\"scan\":{\"scanned\":0,\"checked\":0,\"removed\":0,\"running\":false}}\n");
}

}  // namespace
