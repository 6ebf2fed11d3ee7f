// httplookups: the name lookups of one HTTP transfer, made through the lookup pool (resolver.h)
// before libcurl starts. Left to itself libcurl resolves on a thread of its own, which a
// silent name server keeps, with its socket, far past the request's deadline; nothing counted
// or bounded those threads, and a client naming silent hosts once a second used up the
// process's threads and descriptors for every other client. Through the pool a request's
// lookups count against its terminal's share and its origin's part, like every other lookup of
// the agent.
//
// The hosts the transfer may connect to are looked up, in the order libcurl would: the proxy's
// when a proxy is used, then the target's when the transfer may go to it directly (no proxy, a
// proxy with a no-proxy list, or a SOCKS proxy that is handed addresses). Their addresses are
// handed to libcurl under the names and ports it will look for (CURLOPT_RESOLVE), and any
// lookup libcurl would still start is refused (CURLOPT_RESOLVER_START_FUNCTION): it then ends
// as a failed resolve. The one exception is an IPv6 literal, which CURLOPT_RESOLVE cannot name
// and libcurl reads itself without asking anyone. The address keeps its host, so TLS (SNI, the
// certificate's name) and the Host header see the name as before.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

#include "resolver.h"

// Whose lookups these are and which pool serves them: the requesting terminal's share, and by
// default the process's pool (tests hand a pool of their own with short deadlines).
struct HttpLookups {
    tLookupShare share;
    tLookupPool* pool = nullptr; // null: the process's pool
};

// The proxy a transfer uses, as libcurl takes it: its address ("host", "host:port",
// "scheme://host:port"; empty: none), its port when the address names none (0: the scheme's
// default) and the hosts reached directly (CURLOPT_NOPROXY).
struct ProxyRoute {
    std::string address;
    long port = 0;
    std::string noProxy;

    // The one libcurl would take from the environment for the address's scheme (http_proxy,
    // HTTPS_PROXY, all_proxy and no_proxy, read as libcurl reads them). A transfer is given it
    // explicitly, so that it and the lookups made here agree on the proxy.
    static ProxyRoute fromEnvironment(const std::string& url);
};

class TransferHosts {
public:
    using Clock = std::chrono::steady_clock;

    // The hosts of a transfer to url (as CURLOPT_URL takes it) over route.
    TransferHosts(const std::string& url, const ProxyRoute& route);
    ~TransferHosts();
    TransferHosts(const TransferHosts&) = delete;
    TransferHosts& operator=(const TransferHosts&) = delete;

    // Looks the hosts up through the pool, counted against the share, each waited for at most
    // what is left until deadline and never more than kLookupLimitMs. CURLE_OK, or what the
    // transfer answers without starting: CURLE_OPERATION_TIMEDOUT when the deadline ran out,
    // else CURLE_COULDNT_RESOLVE_PROXY for the proxy's host, CURLE_COULDNT_RESOLVE_HOST for the
    // target's. A target that the proxy may reach in its stead is not answered for here: when
    // its lookup failed and libcurl goes to it directly, libcurl's own lookup is refused.
    CURLcode lookUp(const HttpLookups& lookups, Clock::time_point deadline);

    // Hands the addresses to curl and refuses the lookups libcurl would start for any other
    // name. The object must outlive the transfer.
    void handTo(CURL* curl);

private:
    struct Host {
        std::string name; // as libcurl names it; empty: none to look up
        std::string port;
        bool ipv6Literal = false;
    };
    CURLcode lookUp(const Host& host, const HttpLookups& lookups, Clock::time_point deadline);
    static int refuseUnhanded(void* resolver, void* reserved, void* hosts);

    Host proxy;
    Host target;
    // Whether the target's lookup fails the transfer (no proxy): else the proxy may reach it.
    bool targetRequired = true;
    curl_slist* handed = nullptr;
    // Lookups libcurl may still start: one for each IPv6 literal it may read.
    int unhandedLiterals = 0;
};
