// The extension-to-media-type table behind the static-file responder. The system list is the one
// every Debian machine keeps in /etc/mime.types; the built-ins make the common web types work (and
// carry a charset) even where that file is missing.
#include "http/mime.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

namespace http {
namespace {

constexpr const char* kSystemTable = "/etc/mime.types";

constexpr std::pair<std::string_view, std::string_view> kBuiltins[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

std::string_view trimSpace(std::string_view s) {
    auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Text without a declared charset would otherwise be read by browsers in a legacy encoding.
bool needsCharset(std::string_view type) {
    std::string lower = lowerAscii(type);
    if (!lower.starts_with("text/")) return false;
    std::string_view rest(lower);
    for (auto semi = rest.find(';'); semi != std::string_view::npos; semi = rest.find(';')) {
        rest = rest.substr(semi + 1);
        if (trimSpace(rest).starts_with("charset=")) return false;
    }
    return true;
}

}  // namespace

extensionTable::extensionTable() {
    for (auto [extension, type] : kBuiltins) set(extension, type);
}

void extensionTable::set(std::string_view extension, std::string_view type) {
    std::string stored(type);
    if (needsCharset(stored)) stored += "; charset=utf-8";
    types_[lowerAscii(extension)] = std::move(stored);
}

void extensionTable::load(std::string_view mimeTypesText) {
    std::istringstream lines{std::string(mimeTypesText)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string type;
        if (!(fields >> type) || type.starts_with('#')) continue;
        for (std::string extension; fields >> extension;) {
            if (extension.starts_with('#')) break;
            set("." + extension, type);
        }
    }
}

std::string extensionTable::lookup(std::string_view extension) const {
    auto it = types_.find(lowerAscii(extension));
    return it == types_.end() ? std::string() : it->second;
}

std::string typeByExtension(std::string_view extension) {
    // A function-local static is initialised exactly once even when several threads get here first.
    static const extensionTable table = [] {
        extensionTable loaded;
        std::ifstream file(kSystemTable);
        if (file) {
            std::ostringstream text;
            text << file.rdbuf();
            loaded.load(text.str());
        }
        return loaded;
    }();
    return table.lookup(extension);
}

std::string_view extensionOf(std::string_view name) {
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return {};
    auto separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos && separator > dot) return {};
    return name.substr(dot);
}

}  // namespace http
