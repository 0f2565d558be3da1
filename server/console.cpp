#include "server/console.h"

#include "http/file_responder.h"
#include "http/memory_fs.h"
#include "http/reply.h"
#include "web/assets.h"

namespace server {
namespace {

constexpr std::string_view kAssetPrefix = "/ui-assets/";

const http::memoryFS& assetTree() {
    static const http::memoryFS tree = [] {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& file : web::uiAssets()) files.emplace_back(std::string(file.path), std::string(file.data));
        return http::memoryFS(files);
    }();
    return tree;
}

}  // namespace

void home(http::response& w, http::request& r) {
    if (r.path != "/") {
        http::writeNotFound(w);
        return;
    }
    w.header().set(http::bhttp::field::cache_control, "no-store, no-cache, must-revalidate");
    w.header().set(http::bhttp::field::pragma, "no-cache");
    // No type is set: the page starts with its document type, which content detection labels
    // "text/html; charset=utf-8".
    w.write(web::consolePage());
}

void uiAssetsHandler(http::response& w, http::request& r) {
    if (!r.path.starts_with(kAssetPrefix)) {
        http::writeNotFound(w);
        return;
    }
    // The tree sees the path below the prefix; the request itself stays as it came, for the log.
    http::request stripped = r;
    stripped.path = r.path.substr(kAssetPrefix.size());
    if (stripped.rawPath.starts_with(kAssetPrefix)) stripped.rawPath = stripped.rawPath.substr(kAssetPrefix.size());
    http::serveMemoryFS(w, stripped, assetTree(), stripped.path);
}

}  // namespace server
