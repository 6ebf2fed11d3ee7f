// URI texts taken apart into protocol, host, port, path and query parameters, and printed
// back. Nothing is percent-decoded or encoded.
#pragma once

#include <string>
#include <unordered_map>

namespace utils::uri {

class Uri {
public:
    // "https://host:8080/app/index.html?a=1&b=2" gives protocol "https", host "host", port
    // "8080", path "/app/index.html" and the parameters a=1, b=2. A query item is split at its
    // first "=": the value keeps any further "=" (a Base64 token stays whole).
    explicit Uri(const std::string& text);

    // protocol ":" ["//" host [":" port]] path ["?" parameters]
    std::string toString() const;
    // name "=" value for each parameter, joined by "&", in the multimap's order.
    std::string parametersToString() const;

    std::string path;
    std::string protocol;
    std::string host;
    std::string port;
    std::unordered_multimap<std::string, std::string> parameters;
};

// True when the text begins with "http:" or "https:", in any letter case.
bool isValidProtocol(const std::string& text);

// The origin a browser sends for pages of the URL: scheme "://" host [":" port], without
// user-info, in lower case, the port left out when it is the scheme's default (80 for http,
// 443 for https), as browsers leave it out. The slashes after the scheme may be missing.
std::string originOf(const std::string& url);

} // namespace utils::uri
