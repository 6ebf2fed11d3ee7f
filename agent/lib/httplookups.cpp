#include "httplookups.h"

#include <idn2.h>
#include <netdb.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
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

// A transfer's address (target) is read with its scheme's port when it names none; a proxy's
// without.
Address parse(const std::string& text, bool target) {
    Address address;
    CURLU* url = curl_url();
    if (url == nullptr)
        return address;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(),
                     CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        address.parsed = true;
        // libcurl reads a transfer's whole address before its host, and in 7.88 that writes a
        // "%" of the host back as "%25": the host it looks up and compares with the no-proxy
        // list. A proxy's host it reads as it is.
        if (target)
            part(url, CURLUPART_URL, 0);
        address.scheme = part(url, CURLUPART_SCHEME, 0);
        utils::string::to_lower(address.scheme);
        address.host = lookedUpName(part(url, CURLUPART_HOST, 0));
        address.port = part(url, CURLUPART_PORT, target ? CURLU_DEFAULT_PORT : 0);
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

// Whether one entry of a no-proxy list covers an IPv4 host: the same address, or a network
// "a.b.c.d/bits" holding it. The bits are read as atoi reads them; 0 (none, or no number) takes
// the whole address, more than 32 (or less than 0) nothing, and an entry of 128 bytes or more
// covers nothing (libcurl 7.88 reads it into a buffer of that size).
bool coversAddress(std::string_view entry, const in_addr& host) {
    if (entry.size() >= 128)
        return false;
    const std::size_t slash = entry.find('/');
    const std::string network(entry.substr(0, slash));
    unsigned bits = 32;
    if (slash != std::string_view::npos) {
        const std::string count(entry.substr(slash + 1));
        bits = static_cast<unsigned>(static_cast<int>(std::strtol(count.c_str(), nullptr, 10)));
        if (bits > 32)
            return false;
        if (bits == 0)
            bits = 32;
    }
    in_addr address{};
    if (inet_pton(AF_INET, network.c_str(), &address) != 1)
        return false;
    const std::uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
    return ((ntohl(address.s_addr) ^ ntohl(host.s_addr)) & mask) == 0;
}

// Whether one entry covers a name (or an IPv6 address, compared as text): equal to it or to a
// domain suffix of it, both in lower case. One trailing and one leading dot of the entry and one
// trailing dot of the name do not count; an entry left empty covers a name that still ends in
// a dot.
bool coversName(std::string_view entry, std::string_view name) {
    if (!entry.empty() && entry.back() == '.')
        entry.remove_suffix(1);
    if (!entry.empty() && entry.front() == '.')
        entry.remove_prefix(1);
    if (entry.size() == name.size())
        return entry == name;
    return entry.size() < name.size() && name[name.size() - entry.size() - 1] == '.' &&
           name.substr(name.size() - entry.size()) == entry;
}

// Whether the no-proxy list covers the target's host, the text libcurl compares: the host as
// looked up, an IPv6 address without its brackets (and without a zone, which the parser keeps
// apart).
bool covers(const std::string& noProxy, const Address& target) {
    if (!target.parsed || target.host.empty())
        return false;
    // Up to a NUL, as libcurl reads the option's text.
    std::string list = noProxy.c_str();
    if (list == "*")
        return true;
    utils::string::to_lower(list);
    std::string host = target.host;
    utils::string::to_lower(host);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr address{};
    const bool numeric = inet_pton(AF_INET, host.c_str(), &address) == 1;
    std::string_view name = host;
    if (!numeric && name.back() == '.')
        name.remove_suffix(1);
    std::string_view rest = list;
    while (!rest.empty()) {
        const std::size_t begin = rest.find_first_not_of(", \t");
        if (begin == std::string_view::npos)
            break;
        rest.remove_prefix(begin);
        const std::size_t end = std::min(rest.find_first_of(", \t"), rest.size());
        const std::string_view entry = rest.substr(0, end);
        rest.remove_prefix(end);
        if (numeric ? coversAddress(entry, address) : coversName(entry, name))
            return true;
    }
    return false;
}

// The value of the first of names the environment sets to something. libcurl takes a variable
// set empty as unset and reads the next name: "http_proxy=" with all_proxy set still goes
// through all_proxy's proxy, and "no_proxy=" leaves NO_PROXY's list in force.
std::string firstNonEmpty(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const char* value = std::getenv(name.c_str());
        if (value != nullptr && *value != '\0')
            return value;
    }
    return std::string();
}

} // namespace

ProxyRoute ProxyRoute::fromEnvironment(const std::string& url) {
    ProxyRoute route;
    const std::string scheme = parse(url, false).scheme;
    if (scheme.empty())
        return route;
    std::string name = scheme + "_proxy";
    std::vector<std::string> names = {name};
    // Kept as libcurl has it: HTTP_PROXY is not read, since a CGI program's environment
    // carries a request's "Proxy:" header under that name.
    if (scheme != "http") {
        utils::string::to_upper(name);
        names.push_back(name);
    }
    names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
    route.address = firstNonEmpty(names);
    route.noProxy = firstNonEmpty({"no_proxy", "NO_PROXY"});
    return route;
}

bool ProxyRoute::goesDirect(const std::string& url) const {
    return address.empty() || covers(noProxy, parse(url, true));
}

TransferHosts::TransferHosts(const std::string& url, const ProxyRoute& route, HttpLookups lookups)
    : lookups(std::move(lookups)), route(route) {
    const Address target = parse(url, true);
    direct = route.address.empty() || covers(route.noProxy, target);
    // Only the transfer's own schemes: libcurl refuses any other before a lookup.
    Host targetHost;
    if (target.parsed && oneOf(target.scheme, {"http", "https"})) {
        targetHost.name = target.host;
        targetHost.port = target.port;
    }
    if (direct) {
        first = targetHost;
    } else {
        const Address proxy = parse(route.address, false);
        // Another scheme ends the transfer before any lookup.
        if (proxy.parsed && oneOf(proxy.scheme, {"http", "https", "socks", "socks4", "socks4a",
                                                 "socks5", "socks5h"})) {
            first.name = proxy.host;
            first.port = !proxy.port.empty()       ? proxy.port
                         : route.port != 0         ? std::to_string(route.port)
                         : proxy.scheme == "https" ? "443"
                                                   : "1080";
            if (proxyTakesAddresses(proxy.scheme))
                beyond = targetHost;
        }
    }
    for (Host* host : {&first, &beyond}) {
        host->ipv6Literal = !host->name.empty() && host->name.front() == '[';
        host->literalLeft = host->ipv6Literal;
    }
}

TransferHosts::~TransferHosts() {
    curl_slist_free_all(handed);
}

CURLcode TransferHosts::lookUp(Clock::time_point deadline) {
    const CURLcode ofFirst = lookUp(first, deadline);
    if (ofFirst == CURLE_COULDNT_RESOLVE_HOST && !direct)
        return CURLE_COULDNT_RESOLVE_PROXY;
    if (ofFirst != CURLE_OK)
        return ofFirst;
    return lookUp(beyond, deadline);
}

CURLcode TransferHosts::lookUp(const Host& host, Clock::time_point deadline) {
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
    // The way decided here, whatever the environment says: no proxy at all, or the proxy for
    // every host.
    if (direct) {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXY, route.address.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, route.port);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    }
    curl_easy_setopt(curl, CURLOPT_RESOLVE, handed);
    curl_easy_setopt(curl, CURLOPT_RESOLVER_START_FUNCTION, refuseUnhanded);
    curl_easy_setopt(curl, CURLOPT_RESOLVER_START_DATA, this);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, socketMade);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, this);
    // Should libcurl's own lookup of a literal ever still run when the transfer ends, the
    // handle's cleanup does not wait for its thread: nothing outlasts the request's deadline.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
}

int TransferHosts::refuseUnhanded(void*, void*, void* hosts) {
    auto* self = static_cast<TransferHosts*>(hosts);
    Host& at = self->firstConnected ? self->beyond : self->first;
    const bool letStart = at.literalLeft;
    at.literalLeft = false;
    if (self->lookups.libcurlLookups)
        self->lookups.libcurlLookups(letStart);
    return letStart ? 0 : 1;
}

int TransferHosts::socketMade(void* hosts, curl_socket_t, curlsocktype) {
    static_cast<TransferHosts*>(hosts)->firstConnected = true;
    return CURL_SOCKOPT_OK;
}
