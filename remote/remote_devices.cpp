// The device table, device tokens and the device endpoints.
#include "remote/remote_devices.h"

#include <openssl/crypto.h>

#include <chrono>

#include "http/reply.h"
#include "platform/key_protection.h"
#include "remote/request_body.h"
#include "settings/base64.h"
#include "text/time_format.h"
#include "text/unicode.h"

namespace remote {
namespace {

constexpr std::size_t kBodyLimit = 4096;
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kMaxNameBytes = 80;

std::string now() { return text::rfc3339UTC(std::chrono::system_clock::now()); }

void listDevices(server::server& s, http::response& w) {
    text::json devices = text::json::array();
    auto read = s.db->forEach("SELECT id,name,created_at,last_used_at FROM remote_devices ORDER BY id DESC",
                              [&](const db::statement& row) {
                                  devices.push_back(toJSON(remoteDevice{row.columnInt64(0), row.columnText(1),
                                                                        row.columnText(2), row.columnText(3)}));
                              });
    if (!read) return http::writeError(w, 500, read.error());
    http::writeJSON(w, devices);
}

void createDevice(server::server& s, http::response& w, http::request& r) {
    auto body = decodeBody(r, kBodyLimit);
    std::string name;
    if (!body || !text::readMember(*body, "name", name)) return http::writeError(w, 400, "invalid device");
    std::string_view trimmed = text::trimSpace(name);
    if (trimmed.empty() || trimmed.size() > kMaxNameBytes) return http::writeError(w, 400, "device name is required");

    auto token = randomRemoteToken();
    if (!token) return http::writeError(w, 500, token.error());
    std::string createdAt = now();
    auto id = s.db->insert("INSERT INTO remote_devices(name,token_hash,created_at) VALUES(?,?,?)", trimmed,
                           remoteTokenHash(*token), createdAt);
    if (!id) return http::writeError(w, 500, id.error());
    http::writeJSON(w, text::table({{"id", *id}, {"name", trimmed}, {"token", *token}, {"created_at", createdAt}}));
}

}  // namespace

text::json toJSON(const remoteDevice& device) {
    text::json out = text::json::object();
    out["id"] = device.id;
    out["name"] = device.name;
    out["created_at"] = device.createdAt;
    out["last_used_at"] = device.lastUsedAt;
    return out;
}

std::expected<void, std::string> initRemoteAccess(server::server& s) {
    return s.db->exec(
        "CREATE TABLE IF NOT EXISTS remote_devices ("
        "id INTEGER PRIMARY KEY, name TEXT NOT NULL, token_hash TEXT NOT NULL UNIQUE, "
        "created_at TEXT NOT NULL, last_used_at TEXT NOT NULL DEFAULT '')");
}

std::expected<std::string, std::string> randomRemoteToken() {
    auto raw = platform::randomBytes(kTokenBytes);
    if (!raw) return std::unexpected(raw.error());
    return settings::encodeBase64Raw(*raw, settings::base64Alphabet::urlSafe);
}

std::string remoteTokenHash(std::string_view token) { return platform::sha256Hex(token); }

std::expected<std::optional<std::int64_t>, std::string> deviceForToken(server::server& s, std::string_view token) {
    std::string hash = remoteTokenHash(token);
    std::optional<std::int64_t> match;
    auto read = s.db->forEach("SELECT id,token_hash FROM remote_devices", [&](const db::statement& row) {
        std::string stored = row.columnText(1);
        // No early exit and no short-circuit: every row costs the same.
        if (stored.size() == hash.size() && CRYPTO_memcmp(stored.data(), hash.data(), hash.size()) == 0) {
            match = row.columnInt64(0);
        }
    });
    if (!read) return std::unexpected(read.error());
    return match;
}

std::int64_t authorizedDeviceCount(server::server& s) {
    std::int64_t count = 0;
    s.db->forEach("SELECT COUNT(*) FROM remote_devices", [&](const db::statement& row) { count = row.columnInt64(0); });
    return count;
}

void remoteDevices(server::server& s, http::response& w, http::request& r) {
    if (r.method == "POST") return createDevice(s, w, r);
    listDevices(s, w);
}

void revokeRemoteDevice(server::server& s, http::response& w, http::request& r) {
    auto deleted = s.db->execute("DELETE FROM remote_devices WHERE id=?", r.pathValue("id"));
    if (!deleted) return http::writeError(w, 500, deleted.error());
    if (*deleted == 0) return http::writeError(w, 404, "device not found");
    w.writeHeader(204);
}

}  // namespace remote
