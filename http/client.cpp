// The outgoing HTTP client: one libcurl easy handle per call, driven by a per-thread multi handle.
#include "http/client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/http/status.hpp>

namespace http {
namespace {

struct easyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct multiDeleter {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct slistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using easyHandle = std::unique_ptr<CURL, easyDeleter>;
using multiHandle = std::unique_ptr<CURLM, multiDeleter>;
using slistHandle = std::unique_ptr<curl_slist, slistDeleter>;

// Upper bound on one wait for socket activity; cancellation does not depend on it (it wakes the
// wait at once), it only bounds how long a wait can outlive a curl timer that was missed.
constexpr int kPollIntervalMs = 1000;

/// Everything the curl callbacks of one call read or fill.
struct callState {
    std::size_t bodyLimit = 0;
    std::string body;
    bool truncated = false;
    std::string reason;  // reason phrase of the latest status line
    headerList headers;  // fields of the latest response
    std::string extraCA;
    std::string extraCAError;
};

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::string_view trimBlanks(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// DNS answers and TLS sessions are shared by every handle of the process; the share handle is
// never freed so that per-thread handles destroyed at exit can still reach it.
struct shareState {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    CURLSH* share = nullptr;
};

shareState& processShare() {
    static shareState* state = [] {
        auto* made = new shareState;
        made->share = curl_share_init();
        curl_share_setopt(made->share, CURLSHOPT_USERDATA, made);
        curl_share_setopt(made->share, CURLSHOPT_LOCKFUNC,
                          +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
                              static_cast<shareState*>(user)->locks[data].lock();
                          });
        curl_share_setopt(made->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
            static_cast<shareState*>(user)->locks[data].unlock();
        });
        curl_share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(made->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        return made;
    }();
    return *state;
}

// A multi handle owns its connection cache, so keeping one per thread lets consecutive calls of
// a worker thread reuse connections without sharing a cache across threads.
CURLM* threadMulti() {
    thread_local multiHandle multi = [] {
        multiHandle made(curl_multi_init());
        if (made) curl_multi_setopt(made.get(), CURLMOPT_MAXCONNECTS, 8L);
        return made;
    }();
    return multi.get();
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<callState*>(user);
    size_t length = size * count;
    size_t room = state.bodyLimit - state.body.size();
    if (length <= room) {
        state.body.append(data, length);
        return length;
    }
    // Keep what fits and stop the transfer: a short count makes curl abort with a write error,
    // which the caller reads as a cut body rather than a failure.
    state.body.append(data, room);
    state.truncated = true;
    return 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<callState*>(user);
    size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line starts a new response (a redirect hop or an interim 1xx): only the
        // final response's fields are reported.
        state.headers.clear();
        state.reason.clear();
        auto codeStart = line.find(' ');
        auto reasonStart = codeStart == std::string_view::npos ? codeStart : line.find(' ', codeStart + 1);
        if (reasonStart != std::string_view::npos) state.reason = trimBlanks(line.substr(reasonStart + 1));
        return length;
    }
    if (line.empty()) return length;
    if ((line.front() == ' ' || line.front() == '\t') && !state.headers.empty()) {
        state.headers.back().second.append(" ").append(trimBlanks(line));  // obsolete line folding
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    state.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1))));
    return length;
}

CURLcode onSslContext(CURL*, void* context, void* user) {
    auto& state = *static_cast<callState*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    if (X509_STORE_load_file(store, state.extraCA.c_str()) == 1) return CURLE_OK;
    std::array<char, 256> detail{};
    ERR_error_string_n(ERR_get_error(), detail.data(), detail.size());
    ERR_clear_error();
    state.extraCAError = "cannot load SORVANE_NETWORK_EXTRA_CA file " + state.extraCA + ": " + detail.data();
    return CURLE_SSL_CERTPROBLEM;
}

bool hasHeader(const headerList& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& field) { return boost::algorithm::iequals(field.first, name); });
}

slistHandle requestHeaders(const clientRequest& request) {
    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) {
        if (auto* grown = curl_slist_append(list, line.c_str())) list = grown;
    };
    for (const auto& [name, value] : request.headers) {
        // curl drops "Name:" (it means: do not send), so an empty value is written "Name;".
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    // curl would otherwise hold back a large body waiting for "100 Continue".
    if (request.body && !hasHeader(request.headers, "Expect")) add("Expect:");
    return slistHandle(list);
}

slistHandle connectToEntries(const std::string& setting) {
    curl_slist* list = nullptr;
    std::string_view rest = setting;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto entry = trimBlanks(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (entry.empty()) continue;
        if (auto* grown = curl_slist_append(list, std::string(entry).c_str())) list = grown;
    }
    return slistHandle(list);
}

void applyMethod(CURL* easy, const clientRequest& request) {
    if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        return;
    }
    if (request.body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    }
    if (request.method != "GET" || request.body) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

/// Handles and texts that must live as long as the transfer.
struct transferResources {
    slistHandle headers;
    slistHandle connectTo;
    std::array<char, CURL_ERROR_SIZE> errorText{};
};

std::expected<void, std::string> configure(CURL* easy, const clientOptions& options, const clientRequest& request,
                                           callState& state, transferResources& resources) {
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, resources.errorText.data());
    curl_easy_setopt(easy, CURLOPT_SHARE, processShare().share);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
    if (options.timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    applyMethod(easy, request);
    resources.headers = requestHeaders(request);
    if (resources.headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, resources.headers.get());

    // Test hooks, read on every call so a test can set them at any time.
    if (auto connectTo = environmentValue("SORVANE_NETWORK_CONNECT_TO")) {
        resources.connectTo = connectToEntries(*connectTo);
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, resources.connectTo.get());
    }
    if (auto extraCA = environmentValue("SORVANE_NETWORK_EXTRA_CA")) {
        state.extraCA = *extraCA;
        // The callback adds to the store curl built from the system bundle; a cached store would be
        // shared with later calls, and a reused connection or TLS session would skip verification.
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &state);
        if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSslContext) != CURLE_OK) {
            return std::unexpected("SORVANE_NETWORK_EXTRA_CA is not supported by this TLS library");
        }
    }
    return {};
}

/// Runs the transfer on this thread's multi handle until it ends or cancel fires.
std::expected<CURLcode, std::string> runTransfer(CURL* easy, const platform::cancelToken& cancel) {
    CURLM* multi = threadMulti();
    if (!multi) return std::unexpected("cannot create an HTTP transfer handle");
    std::atomic<bool> cancelled = false;
    // curl_multi_wakeup is the one multi call that may come from another thread: it ends the
    // current curl_multi_poll at once instead of at the next time-out.
    platform::cancelCallback wake(cancel, [&] {
        cancelled = true;
        curl_multi_wakeup(multi);
    });
    if (auto added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
        return std::unexpected(curl_multi_strerror(added));
    }
    struct removeGuard {
        CURLM* multi;
        CURL* easy;
        ~removeGuard() { curl_multi_remove_handle(multi, easy); }
    } remove{multi, easy};

    while (!cancelled) {
        int running = 0;
        if (auto code = curl_multi_perform(multi, &running); code != CURLM_OK) {
            return std::unexpected(curl_multi_strerror(code));
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
            }
            return std::unexpected("HTTP transfer ended without a result");
        }
        if (auto code = curl_multi_poll(multi, nullptr, 0, kPollIntervalMs, nullptr); code != CURLM_OK) {
            return std::unexpected(curl_multi_strerror(code));
        }
    }
    return std::unexpected(std::string(kRequestCancelled));
}

/// "10s", "1.5s" or "250ms", as a person would write the time-out.
std::string describeDuration(std::chrono::milliseconds duration) {
    auto ms = duration.count();
    if (ms < 1000) return std::to_string(ms) + "ms";
    std::array<char, 32> digits{};
    auto end = std::to_chars(digits.begin(), digits.end(), static_cast<double>(ms) / 1000.0).ptr;
    return std::string(digits.begin(), end) + "s";
}

std::string describeFailure(CURLcode code, const callState& state, const transferResources& resources,
                            const clientOptions& options) {
    if (code == CURLE_OPERATION_TIMEDOUT && options.timeout.count() > 0) {
        return "timed out after " + describeDuration(options.timeout);
    }
    if (!state.extraCAError.empty()) return state.extraCAError;
    if (resources.errorText[0] != '\0') return resources.errorText.data();
    return curl_easy_strerror(code);
}

std::string statusText(int status, std::string_view reason) {
    if (!reason.empty()) return std::to_string(status) + " " + std::string(reason);
    auto known = boost::beast::http::int_to_status(static_cast<unsigned>(status));
    if (known == boost::beast::http::status::unknown) return std::to_string(status);
    return std::to_string(status) + " " + std::string(boost::beast::http::obsolete_reason(known));
}

}  // namespace

void initClientLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string serviceBaseURL(std::string_view service, std::string_view defaultURL) {
    std::string name = "SORVANE_NETWORK_";
    for (char c : service) {
        if (c == '-' || c == ' ') c = '_';
        else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        name += c;
    }
    name += "_URL";
    return environmentValue(name.c_str()).value_or(std::string(defaultURL));
}

std::optional<std::string_view> clientResponse::header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (boost::algorithm::iequals(field, name)) return value;
    }
    return std::nullopt;
}

std::expected<clientResponse, std::string> client::send(const clientRequest& request,
                                                        platform::cancelToken cancel) const {
    initClientLibrary();
    if (cancel.stop_requested()) return std::unexpected(std::string(kRequestCancelled));
    easyHandle easy(curl_easy_init());
    if (!easy) return std::unexpected("cannot create an HTTP request handle");

    callState state;
    state.bodyLimit = request.bodyLimit.value_or(options_.bodyLimit);
    transferResources resources;
    if (auto configured = configure(easy.get(), options_, request, state, resources); !configured) {
        return std::unexpected(configured.error());
    }
    auto code = runTransfer(easy.get(), cancel);
    if (!code) return std::unexpected(code.error());
    bool cutAtLimit = *code == CURLE_WRITE_ERROR && state.truncated;
    if (*code != CURLE_OK && !cutAtLimit) return std::unexpected(describeFailure(*code, state, resources, options_));

    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    char* finalURL = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &finalURL);
    clientResponse response;
    response.status = static_cast<int>(status);
    response.statusText = statusText(response.status, state.reason);
    response.headers = std::move(state.headers);
    response.body = std::move(state.body);
    response.truncated = state.truncated;
    response.url = finalURL ? finalURL : request.url;
    return response;
}

std::expected<clientResponse, std::string> client::get(std::string url, headerList headers,
                                                       platform::cancelToken cancel) const {
    clientRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return send(request, std::move(cancel));
}

}  // namespace http
