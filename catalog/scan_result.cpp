/*
 * Turns a scanResult into its JSON record: the counters and the running flag are always written,
 * while the text members appear only when they are non-empty.
 */
#include "catalog/scan_result.h"

namespace catalog {

text::json toJSON(const scanResult& r) {
    text::json out = text::json::object();
    // Writes nothing at all for empty text, so the key is absent rather than "".
    auto optional = [&](const char* key, const std::string& value) {
        if (!value.empty()) out[key] = value;
    };
    out["scanned"] = r.Scanned;
    out["checked"] = r.Checked;
    optional("source", r.Source);
    out["removed"] = r.Removed;
    out["running"] = r.Running;
    optional("current", r.Current);
    optional("started_at", r.StartedAt);
    optional("ended_at", r.EndedAt);
    optional("error", r.Error);
    return out;
}

}  // namespace catalog
