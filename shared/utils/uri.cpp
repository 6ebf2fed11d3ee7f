/*
 * Splits URI text at its first "?" into a head and a query. The protocol, host, port and path come
 * from the head, and name-value pairs come from the query. These fields print back in the same
 * layout. Two free functions work on raw text: one checks for an http or https prefix, the other
 * reduces a URL to the origin a browser would send. Text that lacks a part leaves the matching
 * field empty.
 */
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
    // A colon that ends the text is not taken as a protocol. Without "://" the authority starts
    // right after the colon, so "file:/tmp/a" gives protocol file, no host and path "/tmp/a".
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
            // An item without "=" becomes a name with an empty value, and repeated names are all
            // kept.
            if (equals == std::string::npos)
                parameters.emplace(item, std::string());
            else
                parameters.emplace(item.substr(0, equals), item.substr(equals + 1));
        }
    }
}

std::string Uri::toString() const {
    // The protocol and its colon are written even when empty, and a parameter parsed without "="
    // prints back as "name=".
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

std::string originOf(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos)
        return std::string();
    std::string scheme = url.substr(0, colon);
    utils::string::to_lower(scheme);
    const size_t start = std::min(url.find_first_not_of('/', colon + 1), url.size());
    std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    utils::string::to_lower(authority);
    // The port follows the last ":" unless that one lies inside an IPv6 address's brackets.
    const size_t portColon = authority.rfind(':');
    if (portColon != std::string::npos && authority.find(']', portColon) == std::string::npos) {
        const std::string port = authority.substr(portColon + 1);
        if (port.empty() || (scheme == "http" && port == "80") ||
            (scheme == "https" && port == "443"))
            authority.erase(portColon);
    }
    return scheme + "://" + authority;
}

} // namespace utils::uri
