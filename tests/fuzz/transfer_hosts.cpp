// The hosts of an HTTP transfer, read from a request's address and a proxy's, looked up and
// handed to libcurl (httplookups.h), and the transfer then started with every socket refused.
// The first byte picks the input (its value modulo 3):
//   0  the address, the proxy and the no-proxy list as given, NUL between them: whatever they
//      hold, the lookups end in one of the answers a transfer may give; where libcurl itself
//      tells a way from the list (it asks for the proxy's name or the target's), the way
//      decided here is that one;
//   1  an address built from the bytes whose host is a numeric IPv4 address, "localhost" or a
//      name, with or without a port, path and query, requested three ways: with no proxy (a
//      numeric or localhost host always succeeds, a name fails as the target's); through a
//      proxy whose name no slot resolves and a no-proxy list that covers the host (never
//      fails as the proxy: it is not looked up); through an HTTP proxy or socks5h at a numeric
//      address whose list does not cover the host (always succeeds: the target is not looked
//      up, not even a name);
//   2  the environment: a target at a numeric address (http or https, either letter case,
//      with or without a port), each proxy variable (http_proxy, HTTP_PROXY, https_proxy,
//      HTTPS_PROXY, all_proxy, ALL_PROXY) unset, set empty or set to a numeric proxy of its own,
//      and no_proxy and NO_PROXY unset, set empty or set to the texts given: libcurl, left to
//      read the environment itself, opens its first socket to the target or to the proxy of
//      the variable it took, and the route read here from the same environment is that one.
// Whenever the lookups succeed, the transfer takes the handed addresses (no line of them is
// malformed) and libcurl is refused no lookup it asks to start: it looks up no name of its own,
// every host it needs was handed under the name and port it looks for.
// The pool has no slot at all: every name that would need one is refused at once, and nothing
// asks a name server.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <curl/curl.h>

#include "httplookups.h"

namespace {

void check(bool holds) {
    if (!holds)
        std::abort();
}

tLookupBounds withoutSlots() {
    tLookupBounds bounds;
    bounds.slots = 0;
    return bounds;
}

tLookupPool& noSlots() {
    static tLookupPool pool(withoutSlots());
    return pool;
}

curl_socket_t noSocket(void*, curlsocktype, curl_sockaddr*) {
    return CURL_SOCKET_BAD;
}

int refuseLookup(void*, void*, void*) {
    return 1;
}

size_t dropBytes(char*, size_t size, size_t count, void*) {
    return size * count;
}

// A transfer of url made to make no connection and start no lookup of libcurl's own.
CURL* unconnected(const std::string& url) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, noSocket);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, dropBytes);
    return curl;
}

// The lookups' answer; when it is CURLE_OK the transfer is started with the hosts handed and
// must be refused no lookup.
CURLcode lookUpAndHand(const std::string& url, const ProxyRoute& route) {
    int refused = 0;
    TransferHosts hosts(url, route,
                        HttpLookups{tLookupShare::fresh("fuzz"), &noSlots(),
                                    [&refused](bool letStart) { refused += letStart ? 0 : 1; }});
    const CURLcode code = hosts.lookUp(TransferHosts::Clock::now() + std::chrono::seconds(10));
    if (code == CURLE_OK) {
        if (CURL* curl = unconnected(url)) {
            hosts.handTo(curl);
            const CURLcode transfer = curl_easy_perform(curl);
            curl_easy_cleanup(curl);
            check(transfer != CURLE_SETOPT_OPTION_SYNTAX);
        }
        check(refused == 0);
    }
    return code;
}

// Whether libcurl, left to read the no-proxy list itself, goes to url directly (it asks to
// look up the target's host), through the proxy (it asks for the proxy's name), or stops
// before either (nothing to compare).
enum class Way { Direct, Proxy, Neither };

Way libcurlsWay(const std::string& url, const std::string& noProxy) {
    CURL* curl = unconnected(url);
    if (curl == nullptr)
        return Way::Neither;
    curl_easy_setopt(curl, CURLOPT_PROXY, "http://proxy.invalid-test:3128");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVER_START_FUNCTION, refuseLookup);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code == CURLE_COULDNT_RESOLVE_PROXY                                   ? Way::Proxy
           : code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ? Way::Direct
                                                                                 : Way::Neither;
}

// The text up to the next NUL, the rest after it.
std::string take(std::string& rest) {
    const std::size_t end = rest.find('\0');
    std::string piece = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    return piece;
}

// The variables libcurl may take a proxy from, each given a proxy at an address of its own
// (127.0.0.10 on), and those it may take a no-proxy list from.
constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
constexpr int kProxies = 6;
constexpr const char* kNoProxyVariables[] = {"no_proxy", "NO_PROXY"};

std::string proxyOf(int variable) {
    return "http://127.0.0.1" + std::to_string(variable) + ":3128";
}

void clearEnvironment() {
    for (const char* name : kProxyVariables)
        ::unsetenv(name);
    for (const char* name : kNoProxyVariables)
        ::unsetenv(name);
}

// The address libcurl opened its first socket to, as text; empty when it opened none.
curl_socket_t noteAddress(void* seen, curlsocktype, curl_sockaddr* address) {
    auto* text = static_cast<std::string*>(seen);
    if (!text->empty())
        return CURL_SOCKET_BAD;
    char shown[INET6_ADDRSTRLEN] = "";
    if (address->family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address->addr, sizeof in);
        ::inet_ntop(AF_INET, &in.sin_addr, shown, sizeof shown);
        *text = std::string(shown) + ":" + std::to_string(ntohs(in.sin_port));
    } else if (address->family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address->addr, sizeof in6);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, shown, sizeof shown);
        *text = "[" + std::string(shown) + "]:" + std::to_string(ntohs(in6.sin6_port));
    }
    return CURL_SOCKET_BAD;
}

// Where libcurl, reading the environment itself, connects first for url: every host here is
// numeric, so it looks no name up.
std::string libcurlsFirstSocket(const std::string& url) {
    std::string seen;
    if (CURL* curl = curl_easy_init()) {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, noteAddress);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &seen);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, dropBytes);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    }
    return seen;
}

// Input 2: the environment built from the bytes, the route read from it against libcurl's.
void fromEnvironment(std::string rest) {
    const auto byte = [&rest](std::size_t at) {
        return at < rest.size() ? static_cast<unsigned char>(rest[at]) : 0u;
    };
    const char* schemes[] = {"http", "https", "HTTP", "HTTPS"};
    const char* hosts[] = {"127.0.0.1", "127.0.0.2", "[::1]"};
    const std::string scheme = schemes[byte(0) % 4];
    const std::string host = hosts[byte(0) / 4 % 3];
    const bool https = scheme == "https" || scheme == "HTTPS";
    const std::string port = byte(0) / 12 % 2 == 0 ? (https ? "443" : "80") : "8080";
    const std::string url = scheme + "://" + host + (port == "8080" ? ":8080" : "") + "/";
    const std::size_t texts = 1 + kProxies + 2;
    std::string lists = rest.size() > texts ? rest.substr(texts) : std::string();
    const std::string noProxyTexts[] = {take(lists), take(lists)};

    clearEnvironment();
    // Each variable unset, set empty or set.
    for (int i = 0; i < kProxies; ++i)
        if (byte(1 + i) % 3 != 0)
            ::setenv(kProxyVariables[i], byte(1 + i) % 3 == 1 ? "" : proxyOf(i).c_str(), 1);
    for (int i = 0; i < 2; ++i)
        if (byte(1 + kProxies + i) % 3 != 0)
            ::setenv(kNoProxyVariables[i],
                     byte(1 + kProxies + i) % 3 == 1 ? "" : noProxyTexts[i].c_str(), 1);

    const ProxyRoute route = ProxyRoute::fromEnvironment(url);
    std::string expected = host + ":" + port;
    if (!route.goesDirect(url)) {
        int taken = 0;
        while (taken < kProxies && route.address != proxyOf(taken))
            ++taken;
        check(taken < kProxies);
        expected = "127.0.0.1" + std::to_string(taken) + ":3128";
    }
    check(libcurlsFirstSocket(url) == expected);
    check(lookUpAndHand(url, route) == CURLE_OK);
    clearEnvironment();
}

} // namespace

int fuzz_transfer_hosts(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 3 == 2) {
        fromEnvironment(rest);
        return 0;
    }
    if (data[0] % 3 == 0) {
        const std::string url = take(rest);
        ProxyRoute route;
        route.address = take(rest);
        route.noProxy = take(rest);
        route.port = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]);
        const CURLcode code = lookUpAndHand(url, route);
        check(code == CURLE_OK || code == CURLE_COULDNT_RESOLVE_HOST ||
              code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_OPERATION_TIMEDOUT);
        const Way way = libcurlsWay(url, route.noProxy);
        if (!route.address.empty() && way != Way::Neither)
            check(route.goesDirect(url) == (way == Way::Direct));
        return 0;
    }
    const auto byte = [&rest](std::size_t at) {
        return at < rest.size() ? static_cast<unsigned char>(rest[at]) : 0u;
    };
    const unsigned kind = byte(0) % 3;
    std::string host = "localhost";
    if (kind == 0)
        host = std::to_string(byte(1)) + "." + std::to_string(byte(2)) + "." +
               std::to_string(byte(3)) + "." + std::to_string(byte(4));
    else if (kind == 2)
        host = "h" + std::to_string(byte(1)) + ".invalid-test";
    std::string url = (byte(5) % 2 == 0 ? "http://" : "HTTPS://") + host;
    if (byte(6) % 2 == 0)
        url += ":" + std::to_string(1 + (byte(7) * 256 + byte(8)) % 65535);
    url += "/";
    for (std::size_t at = 11; at < rest.size(); ++at) {
        const char c = rest[at];
        // The path and query: any byte that ends neither.
        if (c != '#' && c > ' ' && static_cast<unsigned char>(c) < 0x7F)
            url += c;
    }
    const CURLcode alone = lookUpAndHand(url, ProxyRoute{});
    check(kind == 2 ? alone == CURLE_COULDNT_RESOLVE_HOST : alone == CURLE_OK);

    const std::string covering[] = {"*", host, "other.invalid-test, " + host,
                                    kind == 0 ? std::to_string(byte(1)) + ".0.0.0/8" : "." + host};
    const ProxyRoute bypassed{"http://proxy.invalid-test:3128", 0, covering[byte(9) % 4]};
    check(bypassed.goesDirect(url));
    check(lookUpAndHand(url, bypassed) == alone);

    const char* proxies[] = {"http://127.0.0.1:3128", "127.0.0.1", "socks5h://localhost:1080"};
    const ProxyRoute through{proxies[byte(10) % 3], 3128,
                             byte(9) % 2 == 0 ? "" : "other.invalid-test"};
    check(!through.goesDirect(url));
    check(lookUpAndHand(url, through) == CURLE_OK);
    return 0;
}
