// Share sources over the share connector: validation, roots, connect/browse/test, mounting.
#include "sources/smb.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "catalog/file_access.h"
#include "settings/credential_key.h"
#include "sources/share_access.h"
#include "text/log.h"
#include "text/patterns.h"
#include "text/unicode.h"

namespace sources {
namespace {

// Returns an owned copy of the text after text::trimAny has cut characters of `cutset` from its
// ends. Characters of `cutset` inside the text are kept.
std::string trimSlashes(std::string_view text, std::string_view cutset) {
    return std::string(text::trimAny(text, cutset));
}

// True when the part holds ".." anywhere, so "a..b" is refused too, or holds a backslash, NUL, CR
// or LF. The explicit length 4 keeps the NUL inside the set; the literal alone would end at it.
bool badPathPart(std::string_view part) {
    return part.find("..") != std::string_view::npos ||
           part.find_first_of(std::string_view("\\\0\r\n", 4)) != std::string_view::npos;
}

// Uses host, username and password as the request holds them. A failure from shareLoginFor is
// passed on unchanged to every caller below.
std::expected<platform::shareLogin, std::string> loginOf(const smbRequest& request) {
    return shareLoginFor(request.Host, request.Username, request.Password);
}

// The path inside the server of the request's root: "share" or "share/folder".
std::string innerRoot(const smbRequest& request) {
    // uncRoot always starts with "//". Searching for '/' from index 2 therefore finds the slash
    // after the host: "//nas/media/TV" gives hostEnd 5 and returns "media/TV". With no share,
    // "//nas/" returns "".
    std::string root = uncRoot(request);
    std::size_t hostEnd = root.find('/', 2);
    return hostEnd == std::string::npos ? std::string() : root.substr(hostEnd + 1);
}

}  // namespace

// Keys are lowercased before they are matched, so "HOST", "Host" and "host" all fill Host. Unknown
// keys are ignored. Null values and absent keys leave their field empty.
std::expected<smbRequest, std::string> readSMBRequest(const text::json& body) {
    if (!body.is_object()) return std::unexpected(std::string("request is not an object"));
    smbRequest request;
    std::pair<std::string_view, std::string*> fields[] = {
        {"name", &request.Name},         {"host", &request.Host},   {"username", &request.Username},
        {"password", &request.Password}, {"share", &request.Share}, {"folder", &request.Folder}};
    for (const auto& [key, value] : body.items()) {
        std::string lower = key;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        for (auto& [field, out] : fields) {
            if (lower != field || value.is_null()) continue;
            // The message quotes the key as the client spelled it, not the lowercased form.
            if (!value.is_string()) return std::unexpected("field " + key + " is not a string");
            *out = value.get<std::string>();
        }
    }
    return request;
}

text::json toJSON(const smbDirectory& d) {
    return text::json{{"Name", d.Name}, {"Path", d.Path}, {"IsDir", d.IsDir}};
}

text::json toJSON(const smbSource& source) {
    text::json out{{"id", source.id},
                   {"name", source.name},
                   {"type", source.type},
                   {"host", source.host},
                   {"share", source.share},
                   {"folder", source.folder},
                   {"mount_path", source.mountPath},
                   {"enabled", source.enabled},
                   {"status", source.status}};
    if (!source.lastError.empty()) out["last_error"] = source.lastError;
    out["scanning"] = source.scanning;
    return out;
}

// Host and share are trimmed of whitespace, but the folder only of "/". A folder such as "\TV"
// keeps its backslash and is refused as a bad path. An empty share passes, which lets browse list
// the server's shares. Name, username and password are not checked.
std::optional<std::string> validateSMB(const smbRequest& request) {
    std::string host(text::trimSpace(request.Host));
    std::string share(text::trimSpace(request.Share));
    std::string folder = trimSlashes(request.Folder, "/");
    if (!RE2::FullMatch(host, text::smbHostPattern())) return "invalid SMB server";
    if (badPathPart(share) || badPathPart(folder)) return "invalid SMB path";
    return std::nullopt;
}

// Example: host "nas", share "media", folder "\Shows\TV\" is trimmed to "Shows\TV", turned into
// "Shows/TV", and gives "//nas/media/Shows/TV". An empty folder gives "//nas/media".
std::string uncRoot(const smbRequest& request) {
    std::string root = "//" + request.Host + "/" + request.Share;
    std::string folder = trimSlashes(request.Folder, "/\\");
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (!folder.empty()) root += "/" + folder;
    return root;
}

std::expected<void, std::string> nativeSMBConnect(const smbRequest& request) {
    auto login = loginOf(request);
    if (!login) return std::unexpected(login.error());
    // With no share, a successful share listing proves the login works; the list itself is thrown
    // away. Otherwise only the share is stat'ed, not the folder.
    if (request.Share.empty()) {
        auto shares = shareHelpers().listShares(*login);
        if (!shares) return std::unexpected(shares.error());
        return {};
    }
    auto share = shareHelpers().stat(*login, request.Share);
    if (!share) return std::unexpected(share.error());
    return {};
}

// With a share, the listing is of innerRoot, which includes the folder, so browsing descends from
// the chosen folder. Only folders are kept, and Path is the bare entry name, not a full path.
std::expected<std::vector<smbDirectory>, std::string> nativeSMBBrowse(const smbRequest& request) {
    auto login = loginOf(request);
    if (!login) return std::unexpected(login.error());
    std::vector<smbDirectory> out;
    if (request.Share.empty()) {
        auto shares = shareHelpers().listShares(*login);
        if (!shares) return std::unexpected(shares.error());
        for (auto& name : *shares) out.push_back(smbDirectory{name, name, true});
        return out;
    }
    auto entries = shareHelpers().listFolder(*login, innerRoot(request));
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
        if (entry.type == platform::shareEntryType::folder)
            out.push_back(smbDirectory{entry.name, entry.name, true});
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> nativeSMBTest(const smbRequest& request) {
    // Connecting first means a missing share fails with the connect error before any listing is
    // tried.
    if (auto connected = nativeSMBConnect(request); !connected) return std::unexpected(connected.error());
    // The same login was built successfully inside nativeSMBConnect; this second one is
    // dereferenced without a check.
    auto login = loginOf(request);
    auto entries = shareHelpers().listFolder(*login, innerRoot(request));
    if (!entries) return std::unexpected(entries.error());
    std::vector<std::string> names;
    for (const auto& entry : *entries) names.push_back(entry.name);
    return names;
}

std::expected<void, std::string> testSMB(const smbRequest& request) {
    auto listed = nativeSMBTest(request);
    if (!listed) return std::unexpected(listed.error());
    return {};
}

// The root is attached before statFile so that `mountPath` can be examined through it. A failed
// stat detaches it again. Only after that is the id added to s.mounts, which listSources reports
// as "connected". The result of the final database write is ignored, so its failure still returns
// success.
std::expected<void, std::string> startSMBMount(server::server& s, int64_t id, const std::string& mountPath,
                                               const smbRequest& request) {
    if (auto connected = nativeSMBConnect(request); !connected) return std::unexpected(connected.error());
    auto login = loginOf(request);
    attachShareRoot(id, mountPath, *login);
    if (auto info = catalog::statFile(mountPath); !info) {
        detachShareRoot(id);
        return std::unexpected(info.error());
    }
    {
        std::lock_guard lock(s.mountMu);
        s.mounts.insert(id);
    }
    (void)s.db->execute("UPDATE media_sources SET mount_path=?,last_error='' WHERE id=?", mountPath, id);
    return {};
}

void restoreSMBMounts(server::server& s) {
    struct storedSource {
        int64_t id;
        smbRequest request;
        std::string sealed;
    };
    // Rows are collected first and mounted only after forEach returns, so startSMBMount's own
    // database writes happen outside the row loop.
    std::vector<storedSource> stored;
    auto read = s.db->forEach(
        "SELECT id,host,share_name,folder,username,password_encrypted,mount_path FROM media_sources "
        "WHERE enabled=1 AND source_type='smb3'",
        [&](const db::statement& row) {
            smbRequest request;
            request.Host = row.columnText(1);
            request.Share = row.columnText(2);
            request.Folder = row.columnText(3);
            request.Username = row.columnText(4);
            stored.push_back(storedSource{row.columnInt64(0), std::move(request), row.columnText(5)});
        });
    // A failed read logs the error and mounts nothing.
    if (!read) return text::logf("share sources: %s", read.error().c_str());
    for (auto& source : stored) {
        auto password = settings::decryptCredential(s, source.sealed);
        if (!password) {
            // A changed credential key: the source stays offline and nothing is recorded.
            text::logf("share source %lld: %s", static_cast<long long>(source.id), password.error().c_str());
            continue;
        }
        source.request.Password = std::move(*password);
        // The mount path is rebuilt from the stored host, share and folder, not read from the
        // mount_path column.
        auto mounted = startSMBMount(s, source.id, uncRoot(source.request), source.request);
        if (!mounted) {
            text::logf("share source %lld: %s", static_cast<long long>(source.id), mounted.error().c_str());
            (void)s.db->execute("UPDATE media_sources SET last_error=? WHERE id=?", mounted.error(),
                                source.id);
        }
    }
}

}  // namespace sources
