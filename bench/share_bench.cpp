// Share access figures on loopback, against Debian's smbd started for the run:
//  1. direct play of one large share file through the real server (curl to /dev/null) beside
//     smbclient copying the same file to /dev/null, runs interleaved;
//  2. a walk of 5 000 files in 100 folders through the share backend of the file-access layer.
// Usage: share-bench [SIZE_MIB=1024] [RUNS=3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/file_access.h"
#include "platform/process.h"
#include "sources/share_access.h"
#include "testing/samba_server.h"
#include "testing/server_process.h"
#include "text/json.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using testing_support::sambaServer;

// Converts a clock duration to fractional seconds.
double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

// Taken by value so sorting leaves the caller's vector alone; for an even count it returns the
// upper middle value: {3,1,2,4} sorts to {1,2,3,4} and gives 3. The vector must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One 1 MiB block of bytes computed from each index by a fixed multiply and shift is written `mib`
// times, so the file is exactly `mib` MiB.
void writeBigFile(const fs::path& file, std::size_t mib) {
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// Times one command run to its end; exits the program when it fails.
double timed(const std::string& program, const std::vector<std::string>& args) {
    // The time includes starting the process, not just the transfer.
    auto started = clock_type::now();
    auto ran = platform::runCapture(program, args, {}, 4096);
    if (!ran) {
        std::fprintf(stderr, "%s failed: %s\n", program.c_str(), ran.error().c_str());
        std::exit(1);
    }
    return seconds(clock_type::now() - started);
}

}  // namespace

int main(int argc, char** argv) {
    // std::stoul and std::stoi throw on non-numeric arguments.
    std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 1024;
    int runs = argc > 2 ? std::stoi(argv[2]) : 3;
    // Gives up before creating any share when smbd cannot be run.
    if (auto why = sambaServer::unavailable()) {
        std::fprintf(stderr, "cannot run smbd: %s\n", why->c_str());
        return 1;
    }
    sambaServer samba({"media", "walk"});
    writeBigFile(samba.share("media") / "big.mkv", mib);
    testing_support::tempDir work("sorvane-share-bench");
    // smbclient reads the credentials from a file, never from its command line.
    fs::path auth = work.write("auth", std::string("username = ") + sambaServer::kUser +
                                           "\npassword = " + sambaServer::kPassword + "\n");
    // Only the owner may read or write the credentials file.
    fs::permissions(auth, fs::perms::owner_read | fs::perms::owner_write);

    testing_support::serverProcess server;
    std::string body = text::encodeJSON(text::json{{"host", samba.host()},
                                                   {"username", sambaServer::kUser},
                                                   {"password", sambaServer::kPassword},
                                                   {"share", "media"}});
    // Registers the "media" share as an SMB source on the running server; any status but 200 ends
    // the run.
    auto saved = server.request("POST", "/api/v1/sources/smb", "", body);
    if (saved.status != 200) {
        std::fprintf(stderr, "adding the source failed: %s\n", saved.body.c_str());
        return 1;
    }
    std::string id;
    // Polls every 100 ms up to 600 times, about a minute, until the library lists an item; the id
    // comes from the first item's "id", 0 when absent.
    for (int i = 0; i < 600 && id.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto items = text::decodeFirstValue(server.get("/api/v1/library").body);
        if (items && items->is_array() && !items->empty())
            id = std::to_string((*items)[0].value("id", int64_t{0}));
    }
    if (id.empty()) {
        std::fprintf(stderr, "the share file was not catalogued\n");
        return 1;
    }

    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/media/" + id;
    std::vector<double> direct, smbclient;
    for (int run = 0; run < runs; ++run) {
        direct.push_back(timed("curl", {"-sf", "-o", "/dev/null", url}));
        smbclient.push_back(
            timed("smbclient", {"-s", "/dev/null", "-A", auth.string(), "-p", std::to_string(samba.port()),
                                "//127.0.0.1/media", "-c", "get big.mkv /dev/null"}));
    }
    double mibs = static_cast<double>(mib);
    std::printf("direct play of a %zu MiB share file, median of %d runs:\n", mib, runs);
    // Throughput is size over median time: 1024 MiB in 2 s prints 512.0 MiB/s. In the ratio,
    // values above 1 mean the server was faster than smbclient.
    std::printf("  server (curl):       %8.1f MiB/s\n", mibs / median(direct));
    std::printf("  smbclient get:       %8.1f MiB/s\n", mibs / median(smbclient));
    std::printf("  ratio server/smbclient: %.2f\n", median(smbclient) / median(direct));

    // The walk: 100 folders of 50 files each.
    for (int folder = 0; folder < 100; ++folder) {
        fs::path dir = samba.share("walk") / ("folder" + std::to_string(folder));
        fs::create_directories(dir);
        // Each file is created empty by a temporary stream, so the walk measures listing, not
        // data.
        for (int file = 0; file < 50; ++file) std::ofstream(dir / ("file" + std::to_string(file) + ".mkv"));
    }
    sources::initShareAccess(work.path().string(), SORVANE_NETWORK_BINARY);
    auto login = sources::shareLoginFor(samba.host(), sambaServer::kUser, sambaServer::kPassword);
    std::string root = "//" + samba.host() + "/walk";
    // Root 1 is the walk share, root 2 the media share that catalog::openFile reaches below.
    sources::attachShareRoot(1, root, *login);
    // The backend alone: the whole file in 4 MiB reads through the helper, no HTTP.
    sources::attachShareRoot(2, "//" + samba.host() + "/media", *login);
    std::vector<double> backend;
    for (int run = 0; run < runs; ++run) {
        auto file = catalog::openFile("//" + samba.host() + "/media/big.mkv");
        if (!file) return std::fprintf(stderr, "open failed: %s\n", file.error().c_str()), 1;
        std::string buffer(std::size_t{4} << 20, '\0');
        auto started = clock_type::now();
        // Reads 4 MiB at a time from increasing offsets until a read fails or returns zero bytes.
        for (int64_t offset = 0;;) {
            auto n = (*file)->readAt(offset, buffer);
            if (!n || *n == 0) break;
            offset += static_cast<int64_t>(*n);
        }
        backend.push_back(seconds(clock_type::now() - started));
    }
    std::printf("  share backend reads:  %8.1f MiB/s (no HTTP)\n", mibs / median(backend));

    std::vector<double> walks;
    // Runs one extra walk: run 0 includes helper start and sign-in, so it is printed alone and
    // only later runs feed the median.
    for (int run = 0; run <= runs; ++run) {
        std::size_t files = 0;
        auto started = clock_type::now();
        auto walked = catalog::walkFiles(
            root,
            [&](const catalog::walkEntry& e,
                const catalog::walkFailure* f) -> std::expected<catalog::walkAction, std::string> {
                // A walk failure aborts the walk with its message; only file entries are counted.
                if (f) return std::unexpected(f->message);
                if (e.type == catalog::entryType::file) ++files;
                return catalog::walkAction::next;
            });
        double took = seconds(clock_type::now() - started);
        // Any count other than the 100 × 50 files created above counts as a failure.
        if (!walked || files != 5000) {
            std::fprintf(stderr, "walk failed: %s (%zu files)\n", walked ? "" : walked.error().c_str(),
                         files);
            return 1;
        }
        if (run == 0)
            std::printf("walk of 5000 files in 100 folders, first (helper start, sign-in): %.3f s\n", took);
        else
            walks.push_back(took);
    }
    std::printf("walk of 5000 files in 100 folders, median of %d later runs: %.3f s\n", runs, median(walks));
    return 0;
}
