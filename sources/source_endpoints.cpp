// Handlers of the source routes. Connecting and listing happen without any server lock held; the
// mounts, scan and cancel tables are each touched under their own lock for the table operation.
#include "sources/source_endpoints.h"

#include <charconv>
#include <thread>

#include "catalog/incremental_scan.h"
#include "http/reply.h"
#include "settings/credential_key.h"
#include "sources/share_access.h"
#include "sources/smb.h"
#include "text/time_format.h"
#include "text/unicode.h"

namespace sources {
namespace {

// Largest body, in bytes, read for a browse or save request and for an update.
constexpr std::size_t kShareBodyLimit = 16384;
constexpr std::size_t kUpdateBodyLimit = 4096;

// Gives nullopt when the body cannot be read within `limit` or its first JSON value does not
// decode.
std::optional<text::json> decodeBody(const http::request& r, std::size_t limit) {
    auto body = r.readBody(limit);
    if (!body) return std::nullopt;
    auto value = text::decodeFirstValue(*body);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// The request of a browse or save, validated; answers the failure itself and gives nullopt.
std::optional<smbRequest> validRequest(http::response& w, const http::request& r) {
    auto body = decodeBody(r, kShareBodyLimit);
    // An unreadable body and a request that fails readSMBRequest both answer the same 400 "invalid
    // request".
    auto request = body ? readSMBRequest(*body) : std::unexpected(std::string());
    if (!request) {
        http::writeError(w, 400, "invalid request");
        return std::nullopt;
    }
    if (auto invalid = validateSMB(*request)) {
        http::writeError(w, 400, *invalid);
        return std::nullopt;
    }
    // The checks ran on trimmed copies; the connection uses the same trimmed values.
    request->Host = std::string(text::trimSpace(request->Host));
    request->Share = std::string(text::trimSpace(request->Share));
    request->Folder = std::string(text::trimAny(request->Folder, "/"));
    return std::move(*request);
}

// std::from_chars must consume the whole text. "abc", "1.5", "+1" and "" are refused, and so is a
// value beyond int64_t (out of range). A leading '-' is accepted, so "-3" parses.
std::optional<int64_t> sourceID(const http::request& r) {
    std::string text = r.pathValue("id");
    int64_t id = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

// `failure` must be non-null; `mountPath` may be null. A false result with an empty `failure`
// means no row matched, and a non-empty `failure` means the query failed, which callers answer
// with 404 and 500.
bool sourceExists(server::server& s, int64_t id, std::string* mountPath, std::string* failure) {
    bool found = false;
    auto read = s.db->forEach(
        "SELECT mount_path FROM media_sources WHERE id=?",
        [&](const db::statement& row) {
            found = true;
            if (mountPath) *mountPath = row.columnText(0);
            return false;
        },
        id);
    if (!read) *failure = read.error();
    return found;
}

}  // namespace

// The detached thread holds `s` by reference, so the server must outlive every scan started here.
// It is given a token that never cancels.
void startSourceScan(server::server& s, int64_t id) {
    std::thread([&s, id] { catalog::scanSourceIncremental(s, platform::neverCancelled(), id); }).detach();
}

void browseSMB(server::server&, http::response& w, http::request& r) {
    auto request = validRequest(w, r);
    if (!request) return;
    auto listed = nativeSMBBrowse(*request);
    // Validation failures were already answered inside validRequest; only connector failures reach
    // here, as 502 with the connector's message.
    if (!listed) return http::writeError(w, 502, "SMB 3 connection failed: " + listed.error());
    text::json directories = text::json::array();
    for (const auto& d : *listed) directories.push_back(toJSON(d));
    http::writeJSON(w, text::table({{"protocol", "SMB 3"}, {"directories", directories}}));
}

// Order: validate, require a share, test the connection before storing anything, then seal the
// password. Next it inserts with an empty mount_path, stores the uncRoot path and mounts. If
// storing the path or mounting fails, the row is deleted and the client gets 502. A scan starts
// only after a successful mount.
void saveSMBSource(server::server& s, http::response& w, http::request& r) {
    auto request = validRequest(w, r);
    if (!request) return;
    if (request->Share.empty()) return http::writeError(w, 400, "select an SMB share");
    std::string name(text::trimSpace(request->Name));
    // A blank name falls back to the share: name "  " with share "media" is saved as "media".
    if (name.empty()) name = request->Share;
    if (auto tested = testSMB(*request); !tested) return http::writeError(w, 502, tested.error());
    auto sealed = settings::encryptCredential(s, request->Password);
    if (!sealed) return http::writeError(w, 500, sealed.error());

    auto id = s.db->insert(
        "INSERT INTO "
        "media_sources(name,source_type,host,share_name,folder,username,password_encrypted,mount_path,"
        "enabled,created_at) VALUES(?,'smb3',?,?,?,?,?,'',1,?)",
        name, request->Host, request->Share, request->Folder, request->Username, *sealed,
        text::rfc3339UTC(std::chrono::system_clock::now()));
    if (!id) return http::writeError(w, 500, id.error());

    std::string root = uncRoot(*request);
    auto stored = s.db->execute("UPDATE media_sources SET mount_path=? WHERE id=?", root, *id);
    // A failed mount_path write takes the same path as a failed mount: row deleted, 502.
    auto mounted = stored ? startSMBMount(s, *id, root, *request) : std::unexpected(stored.error());
    if (!mounted) {
        (void)s.db->execute("DELETE FROM media_sources WHERE id=?", *id);
        return http::writeError(w, 502, mounted.error());
    }
    startSourceScan(s, *id);
    http::writeJSON(w, text::table({{"saved", true}, {"id", *id}, {"protocol", "SMB 3"}}));
}

// Status starts "offline" and turns "connected" only while the id is in s.mounts. Scanning is true
// only when sourceScans maps the id to true. The two locks are taken one after the other for each
// row, never both at once.
void listSources(server::server& s, http::response& w, http::request&) {
    std::vector<smbSource> rows;
    auto read = s.db->forEach(
        "SELECT id,name,source_type,host,share_name,folder,mount_path,enabled,last_error FROM media_sources "
        "ORDER BY name",
        [&](const db::statement& row) {
            rows.push_back(smbSource{row.columnInt64(0), row.columnText(1), row.columnText(2),
                                     row.columnText(3), row.columnText(4), row.columnText(5),
                                     row.columnText(6), row.columnInt64(7) != 0, "offline", row.columnText(8),
                                     false});
        });
    if (!read) return http::writeError(w, 500, read.error());
    for (auto& source : rows) {
        {
            std::lock_guard lock(s.mountMu);
            if (s.mounts.contains(source.id)) source.status = "connected";
        }
        std::lock_guard lock(s.sourceScanMu);
        auto running = s.sourceScans.find(source.id);
        source.scanning = running != s.sourceScans.end() && running->second;
    }
    text::json out = text::json::array();
    for (const auto& source : rows) out.push_back(toJSON(source));
    http::writeJSON(w, out);
}

// An "enabled" member that is absent or null leaves the flag unchanged. One that readMember cannot
// read as a bool drops the whole body, so the update is refused as invalid. The request is also
// refused unless readMember reads "name" into a string.
void updateSource(server::server& s, http::response& w, http::request& r) {
    auto id = sourceID(r);
    if (!id) return http::writeError(w, 400, "invalid source id");
    auto body = decodeBody(r, kUpdateBodyLimit);
    std::string name;
    std::optional<bool> enabled;
    if (body && body->is_object() && body->contains("enabled") && !(*body)["enabled"].is_null()) {
        bool flag = false;
        if (text::readMember(*body, "enabled", flag))
            enabled = flag;
        else
            body.reset();
    }
    if (!body || !text::readMember(*body, "name", name))
        return http::writeError(w, 400, "invalid source update");

    std::string trimmed(text::trimSpace(name));
    // A blank name after trimming leaves the stored name unchanged, so {"name":"","enabled":false}
    // changes only the flag. The two updates run separately; a failure in the second leaves the
    // first in place.
    if (!trimmed.empty()) {
        if (auto done = s.db->execute("UPDATE media_sources SET name=? WHERE id=?", trimmed, *id); !done) {
            return http::writeError(w, 500, done.error());
        }
    }
    if (enabled) {
        if (auto done = s.db->execute("UPDATE media_sources SET enabled=? WHERE id=?", *enabled ? 1 : 0, *id);
            !done) {
            return http::writeError(w, 500, done.error());
        }
    }
    http::writeJSON(w, text::table({{"updated", true}, {"id", *id}}));
}

// Order: confirm the row, take the id out of s.mounts, delete the catalogue rows under the mount
// path, delete the source row, and detach the root last.
void deleteSource(server::server& s, http::response& w, http::request& r) {
    auto id = sourceID(r);
    if (!id) return http::writeError(w, 400, "invalid source id");
    std::string mountPath;
    std::string failure;
    if (!sourceExists(s, *id, &mountPath, &failure)) {
        if (!failure.empty()) return http::writeError(w, 500, failure);
        return http::writeNotFound(w);
    }
    {
        std::lock_guard lock(s.mountMu);
        s.mounts.erase(*id);
    }
    // The root itself and everything under it, whatever the ASCII letter case (SMB names are
    // case-insensitive), compared as bytes. An empty root would match every row, so it matches none.
    if (!mountPath.empty()) {
        // Example with mountPath "//nas/media": "//NAS/media" matches exactly, and
        // "//nas/media/TV/a.mkv" matches because its first 12 bytes are "//nas/media/".
        // "//nas/media2/x" is not matched because byte 12 is '2'. The length size+1 includes the
        // trailing slash.
        auto removed = s.db->execute(
            "DELETE FROM media WHERE lower(path)=lower(?) OR "
            "substr(CAST(lower(path) AS BLOB),1,?)=CAST(lower(?) AS BLOB)",
            mountPath, static_cast<int64_t>(mountPath.size() + 1), mountPath + "/");
        if (!removed) return http::writeError(w, 500, removed.error());
    }
    if (auto removed = s.db->execute("DELETE FROM media_sources WHERE id=?", *id); !removed) {
        return http::writeError(w, 500, removed.error());
    }
    detachShareRoot(*id);
    http::writeJSON(w, text::table({{"deleted", true}, {"id", *id}, {"source_media_deleted", false}}));
}

void scanSource(server::server& s, http::response& w, http::request& r) {
    auto id = sourceID(r);
    if (!id) return http::writeError(w, 400, "invalid source id");
    std::string failure;
    // An unknown id answers 404 before any thread starts; the scan itself is not waited for.
    if (!sourceExists(s, *id, nullptr, &failure)) {
        if (!failure.empty()) return http::writeError(w, 500, failure);
        return http::writeNotFound(w);
    }
    startSourceScan(s, *id);
    http::writeJSON(w, text::table({{"started", true}, {"source_id", *id}}));
}

// The cancel key is "source:" plus the id, for example "source:7". request_stop only asks the scan
// to stop, so "stopped" means an entry was found, not that the scan has ended. An unknown id
// answers 200 with "stopped":false.
void stopSourceScan(server::server& s, http::response& w, http::request& r) {
    auto id = sourceID(r);
    if (!id) return http::writeError(w, 400, "invalid source id");
    bool stopped = false;
    {
        std::lock_guard lock(s.scanCancelMu);
        auto found = s.scanCancels.find("source:" + std::to_string(*id));
        if (found != s.scanCancels.end()) {
            found->second.request_stop();
            stopped = true;
        }
    }
    http::writeJSON(w, text::table({{"stopped", stopped}, {"source_id", *id}}));
}

}  // namespace sources
