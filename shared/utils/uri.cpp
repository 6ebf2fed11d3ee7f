#include "utils/uri.h"

#include <algorithm>
#include <strings.h>

#include "utils/string.h"

namespace utils::uri {

Uri::Uri(const std::string& text) {
    if (text.empty())
        return;
    const size_t n = text.size();
    const size_t query = std::min(text.find('?'), n);
    // Only the part before the query names the protocol and the path: a ":" or "/" inside a
    // query value belongs to that value.
    size_t authority = 0;
    const size_t colon = text.find(':');
    if (colon < query && colon + 1 < n) {
        protocol = text.substr(0, colon);
        authority = text.compare(colon, 3, "://") == 0 && n - colon > 3 ? colon + 3 : colon + 1;
    }
    size_t slash = text.find('/', authority);
    if (slash >= query)
        slash = std::string::npos;
    const size_t authorityEnd = slash != std::string::npos ? slash : query;
    if (authority < authorityEnd) {
        const std::string hostPart = text.substr(authority, authorityEnd - authority);
        const size_t portColon = hostPart.find(':');
        host = hostPart.substr(0, portColon);
        if (portColon != std::string::npos)
            port = hostPart.substr(portColon + 1);
    }
    if (slash != std::string::npos)
        path = text.substr(slash, query - slash);
    if (query < n) {
        for (const std::string& item : utils::string::split(text.substr(query + 1), '&')) {
            const size_t equals = item.find('=');
            if (equals == 0)
                continue; // no name
            if (equals == std::string::npos)
                parameters.emplace(item, std::string());
            else
                parameters.emplace(item.substr(0, equals), item.substr(equals + 1));
        }
    }
}

std::string Uri::toString() const {
    std::string out = protocol + ":";
    if (!host.empty()) {
        out += "//";
        out += host;
        if (!port.empty()) {
            out += ":";
            out += port;
        }
    }
    out += path;
    std::string query = parametersToString();
    if (!query.empty()) {
        out += "?";
        out += query;
    }
    return out;
}

std::string Uri::parametersToString() const {
    std::string out;
    for (const auto& [name, value] : parameters) {
        if (!out.empty())
            out += "&";
        out += name;
        out += "=";
        out += value;
    }
    return out;
}

bool isValidProtocol(const std::string& text) {
    return strncasecmp(text.c_str(), "http:", 5) == 0 ||
           strncasecmp(text.c_str(), "https:", 6) == 0;
}

} // namespace utils::uri
