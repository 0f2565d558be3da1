// A deliberately plain HTTP/1.1 client for black-box tests: it sends exactly the request text it is
// given (odd paths, any method) and parses the reply without normalising anything.
#pragma once

#include <map>
#include <string>

namespace testing_support {

struct rawReply {
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // names lower-cased; repeated headers joined by ", "
    std::string body;                            // de-chunked
    std::string header(const std::string& lowerName) const;
    bool has(const std::string& lowerName) const { return headers.contains(lowerName); }
};

/// Sends `method target` with extra header lines ("Name: value\r\n" each) and an optional body to
/// 127.0.0.1:port on a new connection, and reads one reply. Throws on connection failures.
rawReply rawRequest(unsigned short port, const std::string& method, const std::string& target,
                    const std::string& extraHeaders = "", const std::string& body = "");

/// Parses one reply from the text of a connection; HEAD replies have no body whatever they announce.
rawReply parseReply(const std::string& wire, bool headRequest);

}  // namespace testing_support
