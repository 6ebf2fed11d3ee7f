// httplookups: the way one HTTP transfer goes and the name lookups it needs, made through the
// lookup pool (resolver.h) before libcurl starts. Left to itself libcurl resolves on a thread of
// its own, which a silent name server keeps, with its socket, far past the request's deadline;
// nothing counted or bounded those threads, and a client naming silent hosts once a second used
// up the process's threads and descriptors for every other client. Through the pool a request's
// lookups count against its terminal's share and its origin's part, like every other lookup of
// the agent.
//
// The way is decided once, as libcurl decides it from the no-proxy list (ProxyRoute::goesDirect),
// and handed to libcurl so that it cannot take another: a direct transfer gets no proxy at all
// (also none of the environment's), one through the proxy an empty no-proxy list. Only the
// hosts of that way are looked up, in the order libcurl connects to them: the target when
// direct; the proxy through an HTTP(S) proxy or one that resolves the target itself (socks4a,
// socks5h); the proxy and then the target through SOCKS4 or SOCKS5, which are handed an address.
// A proxy the transfer does not use is never looked up: a laptop away from its office, with the
// office's proxy in its environment, still reaches the hosts its no-proxy list names.
//
// The addresses are handed to libcurl under the names and ports it will look for
// (CURLOPT_RESOLVE). An IPv6 literal cannot be named there, and libcurl reads it itself after
// asking CURLOPT_RESOLVER_START_FUNCTION, which is not told for which host; so each host of the
// way that is an IPv6 literal may be read once, and only while libcurl is at that host (before
// the first socket is made: the first host; after it: a SOCKS proxy's target). Every other lookup
// libcurl would start is refused and ends as a failed resolve, so no name is looked up on a
// literal's allowance. The address keeps its host, so TLS (SNI, the certificate's name) and the
// Host header see the name as before.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <string>

#include "resolver.h"

// Whose lookups these are and which pool serves them: the requesting terminal's share, and by
// default the process's pool (tests hand a pool of their own with short deadlines).
struct HttpLookups {
    tLookupShare share;
    tLookupPool* pool = nullptr; // null: the process's pool
    // Told of every lookup libcurl asks to start itself, and whether it was let start; none by
    // default (tests count them).
    std::function<void(bool letStart)> libcurlLookups = nullptr;
};

// The proxy a transfer may use, as libcurl takes it: its address ("host", "host:port",
// "scheme://host:port"; empty: none), its port when the address names none (0: the scheme's
// default) and the hosts reached directly (CURLOPT_NOPROXY's list).
struct ProxyRoute {
    std::string address;
    long port = 0;
    std::string noProxy;

    // The one libcurl would take from the environment for the address's scheme (http_proxy,
    // HTTPS_PROXY, all_proxy and no_proxy, read as libcurl reads them: a variable set empty
    // is passed over for the next name).
    static ProxyRoute fromEnvironment(const std::string& url);

    // Whether a transfer to url (as CURLOPT_URL takes it) goes directly: there is no proxy, or
    // the no-proxy list covers its host as libcurl 7.88 compares them. The list "*" alone covers
    // every host; otherwise its entries are separated by commas, spaces and tabs, and letter
    // case does not count. A host that is an IPv4 address is covered by an entry that is the
    // same address or a network holding it ("a.b.c.d/bits"); any other host, an IPv6 address
    // too (libcurl compares it as text, without its brackets), by an entry equal to it or to one
    // of its domain suffixes, one leading and one trailing dot of the entry and one trailing dot
    // of the host aside. A name outside ASCII is compared as libcurl converts it.
    bool goesDirect(const std::string& url) const;
};

class TransferHosts {
public:
    using Clock = std::chrono::steady_clock;

    // The hosts of a transfer to url (as CURLOPT_URL takes it) over route, looked up for
    // lookups.
    TransferHosts(const std::string& url, const ProxyRoute& route, HttpLookups lookups);
    ~TransferHosts();
    TransferHosts(const TransferHosts&) = delete;
    TransferHosts& operator=(const TransferHosts&) = delete;

    // Looks the hosts of the transfer's way up through the pool, counted against the share,
    // each waited for at most what is left until deadline and never more than kLookupLimitMs.
    // CURLE_OK, or what the transfer answers without starting: CURLE_OPERATION_TIMEDOUT when the
    // deadline ran out, else CURLE_COULDNT_RESOLVE_PROXY for the proxy's host,
    // CURLE_COULDNT_RESOLVE_HOST for the target's.
    CURLcode lookUp(Clock::time_point deadline);

    // Hands curl the way (the proxy, or none) and the addresses, and refuses every lookup
    // libcurl would start itself but the way's IPv6 literals. The object must outlive the
    // transfer.
    void handTo(CURL* curl);

private:
    struct Host {
        std::string name; // as libcurl names it; empty: none to look up
        std::string port;
        bool ipv6Literal = false;
        // Whether libcurl may still read it itself (an IPv6 literal not read yet).
        bool literalLeft = false;
    };
    CURLcode lookUp(const Host& host, Clock::time_point deadline);
    static int refuseUnhanded(void* resolver, void* reserved, void* hosts);
    static int socketMade(void* hosts, curl_socket_t socket, curlsocktype purpose);

    HttpLookups lookups;
    ProxyRoute route;
    bool direct = true;
    // The host libcurl connects to (the target, or the proxy), and through a SOCKS proxy that
    // is handed an address the target it looks up once connected to the proxy.
    Host first;
    Host beyond;
    bool firstConnected = false;
    curl_slist* handed = nullptr;
};
