#include "httplookups.h"

#include <idn2.h>
#include <netdb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "utils/string.h"

namespace {

// The name libcurl looks up for a host: one with a byte outside ASCII converted as libcurl
// converts it (IDNA 2008, non-transitional, then transitional; from the locale's encoding),
// else as it is. Empty when it cannot be converted: libcurl then refuses the address.
std::string lookedUpName(const std::string& host) {
    if (std::all_of(host.begin(), host.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return host;
    char* converted = nullptr;
    int code = idn2_lookup_ul(host.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (code != IDN2_OK)
        code = idn2_lookup_ul(host.c_str(), &converted, IDN2_TRANSITIONAL);
    const std::string name = code == IDN2_OK && converted != nullptr ? converted : "";
    idn2_free(converted);
    return name;
}

// What libcurl reads from an address: the same parser with the same flags it reads CURLOPT_URL
// and CURLOPT_PROXY with, so that the names looked up here are the names it looks for.
struct Address {
    bool parsed = false;
    std::string scheme;
    std::string host;
    std::string port; // empty when the address names none and no default was asked for
};

std::string part(CURLU* url, CURLUPart which, unsigned int flags) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr)
        return std::string();
    std::string copy = text;
    curl_free(text);
    return copy;
}

Address parse(const std::string& text, bool defaultPort) {
    Address address;
    CURLU* url = curl_url();
    if (url == nullptr)
        return address;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(),
                     CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        address.parsed = true;
        address.scheme = part(url, CURLUPART_SCHEME, 0);
        utils::string::to_lower(address.scheme);
        address.host = lookedUpName(part(url, CURLUPART_HOST, 0));
        address.port = part(url, CURLUPART_PORT, defaultPort ? CURLU_DEFAULT_PORT : 0);
    }
    curl_url_cleanup(url);
    return address;
}

bool oneOf(const std::string& scheme, std::initializer_list<const char*> schemes) {
    return std::any_of(schemes.begin(), schemes.end(),
                       [&](const char* one) { return scheme == one; });
}

// SOCKS proxies that are handed the target's addresses, not its name.
bool proxyTakesAddresses(const std::string& scheme) {
    return oneOf(scheme, {"socks", "socks4", "socks5"});
}

// One CURLOPT_RESOLVE line: "name:port:address,address", IPv6 addresses in brackets.
std::string resolveLine(const std::string& name, const std::string& port,
                        const std::vector<tResolvedAddress>& found) {
    std::vector<std::string> addresses;
    for (const tResolvedAddress& one : found) {
        const std::string text = numericAddressText(one.address);
        if (text.empty())
            continue;
        std::string shown = one.address.ss_family == AF_INET6 ? "[" + text + "]" : text;
        if (std::find(addresses.begin(), addresses.end(), shown) == addresses.end())
            addresses.push_back(shown);
    }
    if (addresses.empty())
        return std::string();
    std::string line = name + ":" + port + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i)
        line += (i == 0 ? "" : ",") + addresses[i];
    return line;
}

} // namespace

ProxyRoute ProxyRoute::fromEnvironment(const std::string& url) {
    ProxyRoute route;
    const std::string scheme = parse(url, false).scheme;
    if (scheme.empty())
        return route;
    std::string name = scheme + "_proxy";
    const char* value = std::getenv(name.c_str());
    // Kept as libcurl has it: HTTP_PROXY is not read, since a CGI program's environment
    // carries a request's "Proxy:" header under that name.
    if (value == nullptr && scheme != "http") {
        utils::string::to_upper(name);
        value = std::getenv(name.c_str());
    }
    if (value == nullptr)
        value = std::getenv("all_proxy");
    if (value == nullptr)
        value = std::getenv("ALL_PROXY");
    const char* noProxy = std::getenv("no_proxy");
    if (noProxy == nullptr)
        noProxy = std::getenv("NO_PROXY");
    route.address = value != nullptr ? value : "";
    route.noProxy = noProxy != nullptr ? noProxy : "";
    return route;
}

TransferHosts::TransferHosts(const std::string& url, const ProxyRoute& route) {
    std::string proxyScheme;
    if (!route.address.empty()) {
        const Address parsed = parse(route.address, false);
        proxyScheme = parsed.scheme;
        // Another scheme ends the transfer before any lookup.
        if (parsed.parsed && oneOf(proxyScheme, {"http", "https", "socks", "socks4", "socks4a",
                                                 "socks5", "socks5h"})) {
            proxy.name = parsed.host;
            proxy.port = !parsed.port.empty()     ? parsed.port
                         : route.port != 0        ? std::to_string(route.port)
                         : proxyScheme == "https" ? "443"
                                                  : "1080";
        }
    }
    const Address parsed = parse(url, true);
    const bool direct =
        route.address.empty() || !route.noProxy.empty() || proxyTakesAddresses(proxyScheme);
    // Only the transfer's own schemes: libcurl refuses any other before a lookup.
    if (parsed.parsed && oneOf(parsed.scheme, {"http", "https"}) && direct) {
        target.name = parsed.host;
        target.port = parsed.port;
    }
    targetRequired = route.address.empty();
    for (Host* host : {&proxy, &target}) {
        host->ipv6Literal = !host->name.empty() && host->name.front() == '[';
        unhandedLiterals += host->ipv6Literal ? 1 : 0;
    }
}

TransferHosts::~TransferHosts() {
    curl_slist_free_all(handed);
}

CURLcode TransferHosts::lookUp(const HttpLookups& lookups, Clock::time_point deadline) {
    const CURLcode ofProxy = lookUp(proxy, lookups, deadline);
    if (ofProxy != CURLE_OK)
        return ofProxy == CURLE_COULDNT_RESOLVE_HOST ? CURLE_COULDNT_RESOLVE_PROXY : ofProxy;
    const CURLcode ofTarget = lookUp(target, lookups, deadline);
    if (ofTarget == CURLE_COULDNT_RESOLVE_HOST && !targetRequired)
        return CURLE_OK;
    return ofTarget;
}

CURLcode TransferHosts::lookUp(const Host& host, const HttpLookups& lookups,
                               Clock::time_point deadline) {
    if (host.name.empty() || host.ipv6Literal)
        return CURLE_OK;
    // Rounded up: the pool's wait then ends at the deadline or after it, never just before.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return CURLE_OPERATION_TIMEDOUT;
    const int limitMs = static_cast<int>(std::min<long long>(left.count(), kLookupLimitMs));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    std::vector<tResolvedAddress> found;
    const int code =
        lookups.pool != nullptr
            ? lookups.pool->resolve(host.name.c_str(), nullptr, hints, found, limitMs,
                                    lookups.share)
            : resolveWithin(host.name.c_str(), nullptr, hints, found, limitMs, lookups.share);
    const std::string line = code == 0 ? resolveLine(host.name, host.port, found) : std::string();
    if (line.empty())
        return Clock::now() >= deadline ? CURLE_OPERATION_TIMEDOUT : CURLE_COULDNT_RESOLVE_HOST;
    if (curl_slist* longer = curl_slist_append(handed, line.c_str()))
        handed = longer;
    return CURLE_OK;
}

void TransferHosts::handTo(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_RESOLVE, handed);
    curl_easy_setopt(curl, CURLOPT_RESOLVER_START_FUNCTION, refuseUnhanded);
    curl_easy_setopt(curl, CURLOPT_RESOLVER_START_DATA, this);
}

int TransferHosts::refuseUnhanded(void*, void*, void* hosts) {
    auto* self = static_cast<TransferHosts*>(hosts);
    if (self->unhandedLiterals == 0)
        return 1;
    --self->unhandedLiterals;
    return 0;
}
