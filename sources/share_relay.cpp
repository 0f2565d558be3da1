// Each grant is a 256-bit random token bound to one path; the listener answers 404 to anything
// else, so a tool (or any local process) can read nothing but the file of a run in progress.
#include "sources/share_relay.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "catalog/media_kind.h"
#include "http/file_responder.h"
#include "http/reply.h"
#include "http/server.h"
#include "platform/key_protection.h"

namespace sources {
namespace {

std::mutex relayMu;
std::map<std::string, std::string> grants;  // guarded by relayMu: token to share path
unsigned short relayPort = 0;               // guarded by relayMu; 0 until the listener runs

std::string hexOf(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

void serveGranted(http::response& w, http::request& r) {
    // "/<token>/file.ext": the name is only there to show the tools the file's extension.
    std::string_view target = r.path;
    if (target.starts_with('/')) target.remove_prefix(1);
    std::string token(target.substr(0, target.find('/')));
    std::string path;
    {
        std::lock_guard lock(relayMu);
        auto found = grants.find(token);
        if (found != grants.end()) path = found->second;
    }
    if (path.empty() || (r.method != "GET" && r.method != "HEAD")) return http::writeNotFound(w);
    auto file = catalog::openFile(path);
    if (!file) return http::writeNotFound(w);
    std::shared_ptr<catalog::readableFile> open = std::move(*file);
    http::readerContent reader{
        [open](int64_t offset, std::span<char> buffer) { return open->readAt(offset, buffer); },
        open->info().size};
    http::serveContent(w, r, path, static_cast<std::time_t>(open->info().modifiedMs / 1000), reader);
}

// Starts the listener once; gives its port.
std::expected<unsigned short, std::string> relayListener() {
    std::lock_guard lock(relayMu);
    if (relayPort != 0) return relayPort;
    auto listener = http::server::listen("127.0.0.1:0");
    if (!listener) return std::unexpected(listener.error());
    relayPort = (*listener)->port();
    std::thread([owned = std::shared_ptr<http::server>(std::move(*listener))] {
        owned->serve(serveGranted);
    }).detach();
    return relayPort;
}

}  // namespace

std::expected<catalog::toolInput, std::string> relayShareFile(const std::string& path) {
    auto port = relayListener();
    if (!port) return std::unexpected(port.error());
    auto random = platform::randomBytes(32);
    if (!random) return std::unexpected(random.error());
    std::string token = hexOf(*random);
    {
        std::lock_guard lock(relayMu);
        grants[token] = path;
    }
    std::shared_ptr<void> grant(nullptr, [token](void*) {
        std::lock_guard lock(relayMu);
        grants.erase(token);
    });
    std::string address = "http://127.0.0.1:" + std::to_string(*port) + "/" + token + "/file" +
                          std::string(catalog::extensionOf(path));
    return catalog::toolInput{std::move(address), std::move(grant)};
}

}  // namespace sources
