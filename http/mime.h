// Media types by file-name extension: a small built-in list overridden by the system's mime.types
// table.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace http {

/// An extension-to-type table. Extensions are stored lower-case with their dot (".mkv"); a text/*
/// type without a charset parameter is stored with "; charset=utf-8" appended.
class extensionTable {
public:
    /// The built-in entries only.
    extensionTable();

    /// Adds the entries of a mime.types text ("type ext ext ...", '#' starts a comment), replacing
    /// entries already present.
    void load(std::string_view mimeTypesText);
    /// Adds or replaces one entry; `extension` includes the dot.
    void set(std::string_view extension, std::string_view type);
    /// The type for `extension` (dot included, any letter case); "" when unknown.
    std::string lookup(std::string_view extension) const;

private:
    std::unordered_map<std::string, std::string> types_;
};

/// The process-wide table: the built-ins, then /etc/mime.types (read once, on first use, safely
/// from any thread). `extension` includes the dot and is matched case-insensitively; "" when unknown.
std::string typeByExtension(std::string_view extension);

/// The extension of a file name or path: the text from the last '.' after the last '/' or '\\';
/// "" when there is no such dot.
std::string_view extensionOf(std::string_view name);

}  // namespace http
