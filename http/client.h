// The outgoing HTTP client (libcurl) through which every call to a metadata service goes.
//
// A call returns either a response, whatever its status code, or an error text for a transport
// failure, a time-out or a cancellation. Bodies are read through a byte cap so that a runaway
// reply never grows beyond what its caller is prepared to decode.
//
// Thread safety: a client is an immutable value; any number of threads may call it at once.
// Each call uses its own easy handle on a per-thread multi handle, so connections are reused
// between calls made on the same thread; DNS answers and TLS sessions are shared process-wide.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancel.h"

namespace http {

/// Header fields in the order sent or received; names compare case-insensitively on lookup.
using headerList = std::vector<std::pair<std::string, std::string>>;

/// Prepares libcurl for use by many threads. main calls it once before any thread starts;
/// later calls do nothing, and a call made without it prepares the library on first use.
void initClientLibrary();

/// The base address of an outside service: the value of SORVANE_NETWORK_<SERVICE>_URL (the
/// service name upper-cased, '-' and ' ' turned into '_') when it is set and non-empty, else
/// defaultURL. Tests point a service at a local fake this way.
std::string serviceBaseURL(std::string_view service, std::string_view defaultURL);

/// One outgoing request.
struct clientRequest {
    std::string method = "GET";
    std::string url;
    /// Extra header fields; a "User-Agent" here replaces the client's user agent.
    headerList headers;
    std::optional<std::string> body;
    /// Overrides the client's body limit for this call.
    std::optional<std::size_t> bodyLimit;
};

/// What the server answered. A non-2xx status is an ordinary response, not an error.
struct clientResponse {
    int status = 0;
    /// "<code> <reason>", such as "401 Unauthorized": the server's reason phrase when its status
    /// line carried one, else the standard reason for the code.
    std::string statusText;
    /// The fields of the final response (after redirects).
    headerList headers;
    std::string body;
    /// True when the server sent more than the body limit; body then holds exactly the limit.
    bool truncated = false;
    /// The address that answered, after redirects.
    std::string url;

    /// The first value of the named header field, compared case-insensitively.
    std::optional<std::string_view> header(std::string_view name) const;
};

/// Per-client settings; the defaults suit a metadata API call.
struct clientOptions {
    /// Bound on each whole call, connection to last body byte; zero means none.
    std::chrono::milliseconds timeout{0};
    bool followRedirects = true;
    /// Hops followed before the call fails; ignored when followRedirects is off.
    int maxRedirects = 10;
    std::string userAgent = "Sorvane-Network/0.1.0";
    /// Default cap on the bytes of a response body kept per call.
    std::size_t bodyLimit = 16 * 1024 * 1024;
};

/// Error text of a call ended through its cancel token.
inline constexpr std::string_view kRequestCancelled = "request cancelled";

/// An HTTP client with fixed settings.
///
/// Test hooks, read from the environment on every call: SORVANE_NETWORK_CONNECT_TO holds
/// curl connect-to entries ("HOST:PORT:CONNECT-HOST:CONNECT-PORT", several separated by ',') that
/// send a provider's host name to a local fake; SORVANE_NETWORK_EXTRA_CA names a PEM file whose
/// certificates are trusted in addition to the system's. Connections made under an extra CA are
/// never reused, so its trust does not leak into later calls.
class client {
public:
    client() = default;
    explicit client(clientOptions options) : options_(std::move(options)) {}

    const clientOptions& options() const { return options_; }

    /// Sends one request and waits for the whole response or for the body limit. The error is
    /// kRequestCancelled when cancel fires, "timed out after <duration>" when the time-out
    /// passes, else curl's description of the failure.
    std::expected<clientResponse, std::string> send(const clientRequest& request,
                                                    platform::cancelToken cancel = {}) const;

    /// A GET of url with optional extra header fields.
    std::expected<clientResponse, std::string> get(std::string url, headerList headers = {},
                                                   platform::cancelToken cancel = {}) const;

private:
    clientOptions options_;
};

}  // namespace http
