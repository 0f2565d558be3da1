/*
 * Builds the standard replies on top of response: JSON bodies, plain-text errors, 404s and
 * redirects, plus the HTML escaping the redirect body uses. Each helper sets its headers before
 * its first write, because response sends them once the body is committed.
 */
#include "http/reply.h"

#include <string>

namespace http {

std::string htmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Both quote kinds become numeric references, so the escaped text fits inside either
            // kind of quoted attribute, as in the redirect's href.
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

void writeJSON(response& w, const text::json& value) {
    w.header().set(bhttp::field::content_type, "application/json");
    std::string body = text::encodeJSON(value);
    body += '\n';
    w.write(body);
}

void writeError(response& w, unsigned status, std::string_view message) {
    // A Content-Length set earlier would not match the error text, so it is dropped before the
    // status goes out.
    w.header().erase(bhttp::field::content_length);
    w.header().set(bhttp::field::content_type, "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(status);
    std::string body(message);
    body += '\n';
    w.write(body);
}

void writeNotFound(response& w) { writeError(w, 404, "404 page not found"); }

void redirect(response& w, const request& r, std::string_view location, unsigned status) {
    w.header().set(bhttp::field::location, location);
    bool getOrHead = r.method == "GET" || r.method == "HEAD";
    // A type the handler set beforehand is kept; other methods get no body and so no type.
    if (getOrHead && w.header().find(bhttp::field::content_type) == w.header().end()) {
        w.header().set(bhttp::field::content_type, "text/html; charset=utf-8");
    }
    w.writeHeader(status);
    if (getOrHead) {
        // 301 gets its fixed text; any other status uses Beast's reason phrase, for example
        // "Found" for 302.
        std::string note = status == 301 ? "Moved Permanently" : std::string(bhttp::obsolete_reason(
                                                                     static_cast<bhttp::status>(status)));
        w.write("<a href=\"" + htmlEscape(location) + "\">" + note + "</a>.\n\n");
    }
}

}  // namespace http
