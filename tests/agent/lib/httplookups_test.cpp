// An HTTP request's name lookups go through the lookup pool, against the request's share: a
// name the pool refuses or cannot answer before its deadline fails as a resolve (6, or 5 for a
// proxy) and one the request's own deadline runs out on as a time-out (28), with no thread left
// beyond the pool's bounds; numeric hosts, localhost and [::1] need no slot; a name the pool
// resolves is reached (one outside ASCII under libcurl's conversion of it), by its name for
// TLS, and counts against its share; and libcurl starts no lookup of its own, also where the
// proxy may be bypassed. The way a transfer goes is decided from the no-proxy list as libcurl
// decides it, and only its hosts are looked up: a bypassed proxy is never looked up (its name
// failing fails nothing), an IPv6-literal proxy bypassed for a silent host holds no request past
// its deadline, a target reached through an HTTP proxy is never looked up, through SOCKS only
// where the proxy takes an address; libcurl may read the way's IPv6 literals and nothing else;
// the environment's proxy is the one libcurl would take (never HTTP_PROXY, an empty variable
// passed over for the next); an address without a port is looked up for its scheme's; the
// transfer has what the lookups left of the deadline, and no lookup waits past it. The rows with
// names run in a child that sees a resolv.conf and a hosts file of the test's own (root only).
#include "httpclient.h"

#include "requiredskip.h"
#include "serverprocess.h"
#include "testpki.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::httpEchoServer;
using testsupport::LoopbackListener;
using testsupport::ServerProcess;
using Clock = std::chrono::steady_clock;

std::string at(const std::string& scheme, const std::string& host, int port) {
    return scheme + "://" + host + ":" + std::to_string(port) + "/echo";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A GET of url with a time-out in seconds, its lookups through pool for share; over TLS when a
// CA bundle is given.
httpclient get(const std::string& url, int seconds, tLookupPool& pool, const tLookupShare& share,
               const std::string& caBundle = "") {
    httpclient client(!caBundle.empty(), HttpLookups{share, &pool});
    if (!caBundle.empty())
        client.setCABundle(caBundle);
    client.setUrl(tString(url.c_str()));
    client.setTimeout(seconds);
    client.getString();
    return client;
}

using testsupport::Gate;

// Starts lookups of share that hold their slots until gate opens.
void hold(tLookupPool& pool, const std::shared_ptr<Gate>& gate, int lookups,
          const tLookupShare& share = {}) {
    for (int i = 0; i < lookups; ++i)
        pool.run([gate] { gate->pass(); }, 0, share);
}

bool noLookupRunsWithin(const tLookupPool& pool, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (pool.running() > 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pool.running() == 0;
}

// A child's checks: what the first that failed checked.
class Checks {
public:
    void operator()(bool passed, const char* what) {
        if (!passed && failed.empty())
            failed = what;
    }
    std::string failed;
};

// What a child that ran checks ended with: "" when every check passed, the first that failed,
// or why it did not get to them or end.
std::string inChildSeeing(const testsupport::OwnNames& names,
                          const std::function<void(Checks&)>& checks) {
    testsupport::TempDir dir;
    const std::string report = dir.file("failed");
    constexpr int noNamespace = 254;
    const int status = testsupport::statusInChild(
        [&] {
            // Far beyond anything the checks wait for: a child that hangs ends as a failure.
            ::alarm(200);
            if (!names.seeHere())
                return noNamespace;
            Checks check;
            checks(check);
            testsupport::writeFile(report, check.failed);
            return 0;
        },
        false);
    if (status == noNamespace)
        return "no mount namespace of the child's own";
    if (status != 0)
        return "the child did not end (a lookup outlived its request?): status " +
               std::to_string(status);
    return testsupport::readFile(report);
}

// Every slot of the pool held, by a share of no terminal: numeric hosts, loopback names and an
// IPv6 literal still reach a local server, while a name is refused at once.
TEST(HttpLookups, NumericHostsAndLoopbackNamesNeedNoSlot) {
    ServerProcess echo = httpEchoServer({"--ipv6"});
    ASSERT_TRUE(echo.ready());
    tLookupBounds bounds;
    bounds.slots = 2;
    bounds.deadline = std::chrono::seconds(120);
    tLookupPool pool(bounds);
    auto gate = std::make_shared<Gate>();
    hold(pool, gate, 2);
    ASSERT_EQ(pool.holdingSlots(), 2);
    const tLookupShare share = tLookupShare::fresh("https://page.example");
    for (const char* host : {"127.0.0.1", "localhost", "LocalHost", "app.localhost", "[::1]"}) {
        const httpclient client = get(at("http", host, echo.port()), 30, pool, share);
        EXPECT_EQ(client.statusCode, 200) << host << ": " << client.statusDesc;
        EXPECT_TRUE(contains(client.body, "Host: " + std::string(host) + ":")) << client.body;
    }
    const httpclient named =
        get(at("http", "ondrel-unknown.invalid-test", echo.port()), 30, pool, share);
    EXPECT_EQ(named.statusCode, 6);
    EXPECT_EQ(named.statusDesc, "Couldn't resolve host name");
    gate->open();
    EXPECT_TRUE(noLookupRunsWithin(pool, std::chrono::seconds(30)));
}

// The name server never answers and resolv.conf asks for five tries of 30 s. The pool's
// deadline (3 s) ends a lookup before a request's time-out of 20 s (6), a request's time-out of
// 1 s ends it first (28), a proxy's name fails as the proxy's (5); a run of requests naming
// silent hosts never has more threads than the pool's slots and strays, and once its lookups
// have returned none is left. A lookup of libcurl's own would keep its thread for minutes: the
// child's bound ends it.
TEST(HttpLookups, NamesThatAreNotAnsweredInTimeFailAndLeaveNoThread) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a name server on port 53 and a resolv.conf of the "
                                         "child's own need root";
    testsupport::OwnNames names({});
    ASSERT_TRUE(names.ok());
    const std::string failed = inChildSeeing(names, [](Checks& check) {
        tLookupBounds bounds;
        bounds.slots = 4;
        bounds.perHolder = 2;
        bounds.perOrigin = 4;
        bounds.deadline = std::chrono::seconds(3);
        bounds.strays = 4;
        bounds.straysPerHolder = 2;
        bounds.straysPerOrigin = 4;
        tLookupPool pool(bounds);
        const int before = testsupport::threadsOf(::getpid());

        const httpclient pastThePool =
            get("http://f1.invalid-test/", 20, pool, tLookupShare::fresh("https://one.example"));
        check(pastThePool.statusCode == 6 && pastThePool.errorCode == 6,
              "the pool's deadline first: 6");
        check(pastThePool.statusDesc == "Couldn't resolve host name", "libcurl's text for 6");
        const httpclient pastTheRequest =
            get("http://f2.invalid-test/", 1, pool, tLookupShare::fresh("https://two.example"));
        check(pastTheRequest.statusCode == 28 && pastTheRequest.errorCode == 28,
              "the request's deadline first: 28");
        check(pastTheRequest.statusDesc == "Timeout was reached", "libcurl's text for 28");
        check(pastTheRequest.body.empty() && pastTheRequest.responseHeaders.empty(),
              "no body or headers");

        RequestOptions options;
        options.url = "http://127.0.0.1:9/";
        options.timeout = 20000;
        options.lookups = HttpLookups{tLookupShare::fresh("https://three.example"), &pool};
        RequestProxyOptions proxy;
        proxy.host = "proxy.invalid-test";
        proxy.port = 3128;
        const RequestResult viaProxy = httpclient::Request(&options, &proxy, nullptr);
        check(viaProxy.curlCode == 5 && viaProxy.errorText == "Couldn't resolve proxy name",
              "a proxy's name: 5");

        const tLookupShare flood = tLookupShare::fresh("https://flood.example");
        int most = 0;
        bool allFailed = true;
        for (int i = 0; i < 16; ++i) {
            const httpclient client =
                get("http://f" + std::to_string(10 + i) + ".invalid-test/", 1, pool, flood);
            allFailed = allFailed && (client.statusCode == 6 || client.statusCode == 28);
            most = std::max(most, testsupport::threadsOf(::getpid()));
        }
        check(allFailed, "every silent name: 6 or 28");
        check(most <= before + static_cast<int>(bounds.slots + bounds.strays),
              "threads within the pool's slots and strays");
        check(noLookupRunsWithin(pool, std::chrono::seconds(60)), "the lookups returned");
        // A lookup's thread ends just after its lookup returned: waited for, not assumed.
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (testsupport::threadsOf(::getpid()) > before && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        check(testsupport::threadsOf(::getpid()) <= before, "no thread left");
    });
    EXPECT_EQ(failed, "");
    EXPECT_TRUE(names.server().queried(0)) << "the name server was never asked";
}

// Names of the child's hosts file reach the local servers through the pool: by name for TLS
// (the server name sent and the certificate checked against it), counted against the
// request's share, refused when the pool is full, also where a proxy is bypassed for it (6);
// through the proxy the target is not looked up at all.
TEST(HttpLookups, ANameThePoolResolvesIsReachedByNameAndCountsAgainstItsShare) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a hosts file of the child's own needs root";
    testsupport::TempDir dir;
    testsupport::TestPKI pki;
    ASSERT_TRUE(pki.make(dir.path()));
    ServerProcess plain = httpEchoServer();
    ServerProcess tls = httpEchoServer({"--tls", pki.wrongNameCert, pki.wrongNameKey});
    ASSERT_TRUE(plain.ready());
    ASSERT_TRUE(tls.ready());
    testsupport::OwnNames names({"ondrel-http.test", "wrong.example", "xn--bcher-kva.test"});
    ASSERT_TRUE(names.ok());
    const std::string failed = inChildSeeing(names, [&](Checks& check) {
        tLookupBounds bounds;
        bounds.slots = 4;
        bounds.perHolder = 2;
        bounds.perOrigin = 4;
        bounds.deadline = std::chrono::seconds(120);
        tLookupPool pool(bounds);
        const tLookupShare served = tLookupShare::fresh("https://served.example");
        const tLookupShare held = tLookupShare::fresh("https://held.example");
        const std::string byName = at("http", "ondrel-http.test", plain.port());

        const httpclient named = get(byName, 20, pool, served);
        check(named.statusCode == 200, "a name of the hosts file: 200");
        check(contains(named.body, "Host: ondrel-http.test:" + std::to_string(plain.port())),
              "the Host header names the name");
        // A name outside ASCII is looked up as libcurl converts it, from the locale's encoding.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        const httpclient international = get(at("http",
                                                "b\xc3\xbc"
                                                "cher.test",
                                                plain.port()),
                                             20, pool, served);
        check(international.statusCode == 200 &&
                  contains(international.body, "Host: xn--bcher-kva.test:"),
              "a name outside ASCII: converted as libcurl converts it");
        const httpclient secure =
            get(at("https", "wrong.example", tls.port()), 20, pool, served, pki.caCert);
        check(secure.statusCode == 200, "HTTPS by name: 200");
        check(contains(secure.body, "server name: wrong.example\n"), "the server name sent");
        const httpclient otherName =
            get(at("https", "ondrel-http.test", tls.port()), 20, pool, served, pki.caCert);
        check(otherName.statusCode == 60, "a certificate for another name: 60");

        auto gate = std::make_shared<Gate>();
        hold(pool, gate, 2, held);
        const httpclient refused = get(byName, 20, pool, held);
        check(refused.statusCode == 6 && refused.statusDesc == "Couldn't resolve host name",
              "a share used up: 6");
        check(get(byName, 20, pool, served).statusCode == 200, "another share is served");

        hold(pool, gate, 2);
        check(pool.holdingSlots() == 4, "every slot held");
        check(get(byName, 20, pool, served).statusCode == 6, "a full pool: 6");
        RequestOptions options;
        options.timeout = 20000;
        options.lookups = HttpLookups{served, &pool};
        RequestProxyOptions proxy;
        proxy.host = "127.0.0.1";
        proxy.port = plain.port();
        proxy.noProxy = "ondrel-http.test";
        options.url = byName;
        const RequestResult direct = httpclient::Request(&options, &proxy, nullptr);
        check(direct.curlCode == 6, "a bypassed proxy: the target's refused lookup answers 6");
        options.url = "http://elsewhere.invalid-test/x";
        const RequestResult proxied = httpclient::Request(&options, &proxy, nullptr);
        check(proxied.curlCode == 0 &&
                  contains(proxied.body, "PROXIED GET http://elsewhere.invalid-test/x"),
              "through the proxy, the target is not looked up");
        gate->open();
        check(noLookupRunsWithin(pool, std::chrono::seconds(30)), "the lookups returned");
    });
    EXPECT_EQ(failed, "");
}

// ---- The way a transfer goes, and the hosts it looks up ----

// Whether a transfer to url with this no-proxy list goes directly, as libcurl 7.88 answered it
// (the rows were read off the installed libcurl, which the fuzz target transfer_hosts keeps
// checking; some differ from what its manual leads one to expect: an IPv6 network never
// covers anything, a lone "*" must be the whole list).
struct NoProxyRow {
    std::string noProxy;
    std::string url;
    bool direct;
};

TEST(HttpRoutes, TheNoProxyListCoversTheHostsLibcurlGoesToDirectly) {
    const std::string longNetwork = "127.0.0.1/" + std::string(116, '0') + "8";
    const std::vector<NoProxyRow> rows = {
        {"*", "http://example.com/", true},
        {"*", "http://[::1]:8080/", true},
        {" * ", "http://example.com/", false},
        {"example.com,*", "http://other.example/", false},
        {"", "http://example.com/", false},
        {",", "http://example.com/", false},
        {"example.com", "http://example.com/", true},
        {"example.com", "http://www.example.com/", true},
        {"example.com", "http://wwwexample.com/", false},
        {"example.com", "http://example.com.org/", false},
        {"com", "http://example.com/", true},
        {".example.com", "http://example.com/", true},
        {".example.com", "http://www.example.com/", true},
        {"..example.com", "http://www.example.com/", false},
        {"EXAMPLE.COM", "http://www.Example.Com/", true},
        {"example.com.", "http://www.example.com/", true},
        {"example.com", "http://www.example.com./", true},
        {"example.com..", "http://example.com/", false},
        {"example.com", "http://example.com../", false},
        {".", "http://example.com../", true},
        {".", "http://example.com./", false},
        {"foo, example.com ,bar", "http://example.com/", true},
        {"foo example.com", "http://example.com/", true},
        {"foo\texample.com", "http://example.com/", true},
        {"foo\nexample.com", "http://example.com/", false},
        {"example.com;foo", "http://example.com/", false},
        {"example.com:80", "http://example.com:80/", false},
        {"example.com", "https://user@example.com:8443/x?y#z", true},
        {"example.com", "http://%65xample.com/", true},
        {"t%25co", "http://a.t%co/", true},
        {"t%co", "http://a.t%co/", false},
        {"localhost", "http://app.localhost/", true},
        {"local", "http://localhost/", false},
        {"127.0.0.1", "http://127.0.0.1:8080/", true},
        {"127.0.0.1", "http://127.1/", true},
        {"127.0.0.1", "http://127.0.0.10/", false},
        {"0.0.1", "http://127.0.0.1/", false},
        {".127.0.0.1", "http://127.0.0.1/", false},
        {"127.0.0.1.", "http://127.0.0.1/", false},
        {"127.0.0.1", "http://127.0.0.1./", true},
        {"127.0.0.0/8", "http://127.0.0.1./", false},
        {"127.0.0.0/8", "http://127.1.2.3/", true},
        {"127.0.0.0/24", "http://127.1.2.3/", false},
        {"127.0.0.1/31", "http://127.0.0.0/", true},
        {"127.0.0.1/0", "http://127.0.0.1/", true},
        {"127.0.0.1/0", "http://127.0.0.2/", false},
        {"127.0.0.1/33", "http://127.0.0.1/", false},
        {"127.0.0.1/-1", "http://127.0.0.1/", false},
        {"127.0.0.1/8x", "http://127.9.0.1/", true},
        {"127.0.0.1/4294967304", "http://127.9.0.1/", true},
        {"127.000.000.001/32", "http://127.0.0.1/", false},
        {longNetwork, "http://127.9.0.1/", true},
        {longNetwork + "0", "http://127.9.0.1/", false},
        {"::1", "http://[::1]/", true},
        {"::1", "http://[0:0::1]:8080/", true},
        {"0:0::1", "http://[::1]/", false},
        {"[::1]", "http://[::1]/", false},
        {"::1/128", "http://[::1]/", false},
        {"::/0", "http://[::1]/", false},
        {".::1", "http://[::1]/", true},
        {"0.0.1", "http://[::ffff:127.0.0.1]/", true},
        {"::FFFF:127.0.0.1", "http://[::ffff:127.0.0.1]/", true},
        {"fe80::1", "http://[fe80::1%25eth0]/", true},
    };
    for (const NoProxyRow& row : rows) {
        const ProxyRoute route{"http://proxy.invalid-test:3128", 0, row.noProxy};
        EXPECT_EQ(route.goesDirect(row.url), row.direct) << "[" << row.noProxy << "] " << row.url;
    }
    EXPECT_TRUE(ProxyRoute{}.goesDirect("http://example.com/")) << "no proxy: directly";
}

// The lookups libcurl asked to start itself, as HttpLookups::libcurlLookups tells them.
struct LibcurlLookups {
    std::shared_ptr<int> letStart = std::make_shared<int>(0);
    std::shared_ptr<int> refused = std::make_shared<int>(0);
    std::function<void(bool)> observer() const {
        return [let = letStart, no = refused](bool started) { ++*(started ? let : no); };
    }
};

// A request of url through the proxy given (none when host is empty), waiting seconds; over TLS
// with ssl's settings when given.
RequestResult requestVia(const std::string& url, const std::string& host, int port,
                         const std::string& noProxy, int seconds, HttpLookups lookups,
                         const RequestSslOptions* ssl = nullptr) {
    RequestOptions options;
    options.url = url;
    options.timeout = seconds * 1000;
    options.lookups = std::move(lookups);
    RequestProxyOptions proxy;
    proxy.host = host;
    proxy.port = port;
    proxy.noProxy = noProxy;
    return httpclient::Request(&options, &proxy, ssl);
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every variable a proxy of libcurl's may come from, removed (this process is a child).
void withoutProxyVariables() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
}

// The issue as reported: a proxy at an IPv6 literal (nothing listens there), a no-proxy list
// naming the silent target, a resolver set up for minutes of patience. The target is looked up
// through the pool and fails at the pool's bound (2 s, far inside the request's 20 s) as a
// resolve; libcurl starts no lookup of the name on the literal's account, so nothing is left to
// wait for, and the next request is served at once. The same through http_proxy, https_proxy,
// all_proxy and a proxy given in the request.
TEST(HttpRoutes, ABypassedIpv6LiteralProxyLeavesNoLookupOfASilentHostToWaitFor) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a name server on port 53 and a resolv.conf of the "
                                         "child's own need root";
    ServerProcess echo = httpEchoServer();
    ASSERT_TRUE(echo.ready());
    testsupport::OwnNames names({});
    ASSERT_TRUE(names.ok());
    const std::string failed = inChildSeeing(names, [&](Checks& check) {
        tLookupBounds bounds;
        bounds.deadline = std::chrono::seconds(2);
        tLookupPool pool(bounds);
        constexpr int requestSeconds = 20;
        const std::string literal = "http://[::1]:3128";
        const std::string noProxy = "invalid-test,127.0.0.1";
        const std::string local = at("http", "127.0.0.1", echo.port());
        struct Row {
            const char* variable; // null: the request's own proxy
            const char* url;
        };
        for (const Row& row : {Row{"http_proxy", "http://f1.invalid-test/"},
                               Row{"https_proxy", "https://f2.invalid-test/"},
                               Row{"all_proxy", "http://f3.invalid-test/"},
                               Row{nullptr, "http://f4.invalid-test/"}}) {
            withoutProxyVariables();
            const LibcurlLookups started;
            const HttpLookups lookups{tLookupShare::fresh(row.url), &pool, started.observer()};
            auto request = [&](const std::string& url) {
                if (row.variable == nullptr) {
                    const RequestResult result =
                        requestVia(url, "http://[::1]", 3128, noProxy, requestSeconds, lookups);
                    return result.curlCode != 0 ? result.curlCode : result.responseCode;
                }
                httpclient client(false, lookups);
                client.setUrl(tString(url.c_str()));
                client.setTimeout(requestSeconds);
                client.getString();
                return client.statusCode;
            };
            if (row.variable != nullptr) {
                ::setenv(row.variable, literal.c_str(), 1);
                ::setenv("no_proxy", noProxy.c_str(), 1);
            }
            const auto start = Clock::now();
            const int code = request(row.url);
            const double took = secondsSince(start);
            const auto next = Clock::now();
            const int served = request(local);
            const double nextTook = secondsSince(next);
            std::printf("%s: %d after %.2f s, the next request %d after %.2f s\n",
                        row.variable != nullptr ? row.variable : "the request's proxy", code, took,
                        served, nextTook);
            std::fflush(stdout);
            check(code == 6, "the silent host: 6 at the pool's bound, far inside the deadline");
            check(took < requestSeconds + 2, "within the request's deadline and 2 s");
            check(*started.letStart == 0, "libcurl let start no lookup of its own");
            check(served == 200 && nextTook < 5, "the next request served right after");
        }
    });
    EXPECT_EQ(failed, "");
}

// An office proxy whose name does not resolve away from the office: every host its no-proxy
// list covers (by address, localhost, a name of the hosts file; a list, or "*") is still
// reached, the proxy never looked up; a host the list does not cover goes to the proxy and
// fails as its name does (5).
TEST(HttpRoutes, AProxyNameThatDoesNotResolveFailsNoRequestThatBypassesIt) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a name server on port 53 and a resolv.conf of the "
                                         "child's own need root";
    ServerProcess echo = httpEchoServer();
    ASSERT_TRUE(echo.ready());
    testsupport::OwnNames names({"intranet.test"});
    ASSERT_TRUE(names.ok());
    const std::string failed = inChildSeeing(names, [&](Checks& check) {
        tLookupBounds bounds;
        bounds.deadline = std::chrono::seconds(2);
        tLookupPool pool(bounds);
        const std::string proxy = "http://proxy.invalid-test:3128";
        for (const std::string noProxy : {"127.0.0.1,localhost,intranet.test", "*"}) {
            for (const char* host : {"127.0.0.1", "localhost", "intranet.test"}) {
                const std::string url = at("http", host, echo.port());
                const HttpLookups lookups{tLookupShare::fresh(url), &pool};
                withoutProxyVariables();
                ::setenv("http_proxy", proxy.c_str(), 1);
                ::setenv("no_proxy", noProxy.c_str(), 1);
                const httpclient byEnvironment = get(url, 20, pool, lookups.share);
                check(byEnvironment.statusCode == 200 &&
                          contains(byEnvironment.body, "GET /echo HTTP/1.1"),
                      "the environment's proxy bypassed: 200");
                withoutProxyVariables();
                const RequestResult byRequest =
                    requestVia(url, "proxy.invalid-test", 3128, noProxy, 20, lookups);
                check(byRequest.responseCode == 200, "the request's proxy bypassed: 200");
            }
        }
        const RequestResult covered =
            requestVia(at("http", "localhost", echo.port()), "proxy.invalid-test", 3128,
                       "127.0.0.1", 20, HttpLookups{tLookupShare::fresh("other"), &pool});
        check(covered.curlCode == 5 && covered.errorText == "Couldn't resolve proxy name",
              "a host the list does not cover: the proxy's name fails it (5)");
    });
    EXPECT_EQ(failed, "");
}

// Every way a transfer may go, with the lookups libcurl asks to start counted: it is let read
// the way's IPv6 literal and is never refused one, so it looks up no name itself. Where the
// pool refuses a name of the hosts file that libcurl's own lookup would find, the request
// answers 6, never 200.
TEST(HttpRoutes, EachWayLetsLibcurlReadItsLiteralsAndLookUpNoName) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a hosts file of the child's own needs root";
    ServerProcess echo = httpEchoServer({"--ipv6"});
    ASSERT_TRUE(echo.ready());
    const int closed = testsupport::freeLoopbackPort();
    testsupport::OwnNames names({"ondrel-http.test", "proxy.test"});
    ASSERT_TRUE(names.ok());
    const std::string failed = inChildSeeing(names, [&](Checks& check) {
        withoutProxyVariables();
        tLookupPool serving;
        tLookupBounds none;
        none.slots = 0;
        tLookupPool refusing(none);
        const int port = echo.port();
        const std::string byName = at("http", "ondrel-http.test", port);
        const std::string elsewhere = "http://elsewhere.invalid-test/x";
        struct Row {
            const char* what;
            std::string url;
            std::string proxy;
            int proxyPort;
            std::string noProxy;
            tLookupPool* pool;
            int code; // libcurl's, or the HTTP status
            const char* answer;
            int literals;
        };
        const std::vector<Row> rows = {
            {"directly by name", byName, "", 0, "", &serving, 200, "Host: ondrel-http.test", 0},
            {"directly by address", at("http", "127.0.0.1", port), "", 0, "", &refusing, 200,
             "GET /echo", 0},
            {"directly to localhost", at("http", "localhost", port), "", 0, "", &refusing, 200,
             "GET /echo", 0},
            {"directly to [::1]", at("http", "[::1]", port), "", 0, "", &refusing, 200,
             "Host: [::1]", 1},
            {"through a proxy by address", elsewhere, "127.0.0.1", port, "", &refusing, 200,
             "PROXIED GET", 0},
            {"through a proxy at [::1]", elsewhere, "http://[::1]", port, "", &refusing, 200,
             "PROXIED GET", 1},
            {"through a proxy by name", elsewhere, "proxy.test", port, "", &serving, 200,
             "PROXIED GET", 0},
            {"through a proxy at [::1], the target a name refused", byName, "http://[::1]", port,
             "", &refusing, 200, "PROXIED GET", 1},
            {"a proxy at [::1] bypassed, the target a name refused", byName, "http://[::1]", 3128,
             "ondrel-http.test", &refusing, 6, "", 0},
            {"a proxy by name bypassed, the target a name refused", byName, "proxy.test", port,
             "ondrel-http.test", &refusing, 6, "", 0},
            {"through socks5h at [::1], nothing listening", byName, "socks5h://[::1]", closed, "",
             &refusing, 7, "", 1},
            {"through socks5, the target a name refused", byName, "socks5://127.0.0.1", closed, "",
             &refusing, 6, "", 0},
        };
        for (const Row& row : rows) {
            const LibcurlLookups started;
            const RequestResult result = requestVia(
                row.url, row.proxy, row.proxyPort, row.noProxy, 20,
                HttpLookups{tLookupShare::fresh(row.what), row.pool, started.observer()});
            const int code = result.curlCode != 0 ? result.curlCode : result.responseCode;
            if (code != row.code || !contains(result.body, row.answer) ||
                *started.letStart != row.literals || *started.refused != 0) {
                std::printf("%s: %d (%s), libcurl let start %d, refused %d\n%s\n", row.what, code,
                            result.errorText.c_str(), *started.letStart, *started.refused,
                            result.body.c_str());
                std::fflush(stdout);
                check(false, row.what);
            }
        }
    });
    EXPECT_EQ(failed, "");
}

// What libcurl answers for a transfer to url over route whose hosts were made for it but never
// looked up, so that every lookup it needs is one it starts itself; with the lookups it asked
// for counted.
int performUnhanded(const std::string& url, const ProxyRoute& route, const LibcurlLookups& counted,
                    long timeoutMs = 20000, const std::string& pointedAt = "") {
    TransferHosts hosts(url, route, HttpLookups{{}, nullptr, counted.observer()});
    CURL* curl = curl_easy_init();
    hosts.handTo(curl);
    curl_easy_setopt(curl, CURLOPT_URL, (pointedAt.empty() ? url : pointedAt).c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code;
}

// Should libcurl look for a host it was not handed (a name it would form otherwise than the
// lookups did), its lookup is refused, whatever IPv6 literal the way may still read: a literal
// proxy that is bypassed gives no allowance, and a SOCKS proxy's target literal none for the
// proxy's own name. The way's own literal is still read.
TEST(HttpRoutes, ALookupLibcurlStartsForAHostItWasNotHandedIsRefused) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a hosts file of the child's own needs root";
    ServerProcess echo = httpEchoServer({"--ipv6"});
    ASSERT_TRUE(echo.ready());
    const int closed = testsupport::freeLoopbackPort();
    testsupport::OwnNames names({"ondrel-http.test", "proxy.test"});
    ASSERT_TRUE(names.ok());
    const std::string failed = inChildSeeing(names, [&](Checks& check) {
        withoutProxyVariables();
        const int port = echo.port();
        const LibcurlLookups bypassed;
        const int direct = performUnhanded(at("http", "ondrel-http.test", port),
                                           {"http://[::1]:3128", 0, "ondrel-http.test"}, bypassed);
        check(direct == CURLE_COULDNT_RESOLVE_HOST && *bypassed.letStart == 0,
              "a name beside a bypassed literal proxy: refused (6)");
        const LibcurlLookups socks;
        const int throughSocks =
            performUnhanded(at("http", "[::1]", port),
                            {"socks5://proxy.test:" + std::to_string(closed), 0, ""}, socks);
        check(throughSocks == CURLE_COULDNT_RESOLVE_PROXY && *socks.letStart == 0,
              "a SOCKS proxy's name before its literal target: refused (5)");
        const LibcurlLookups literal;
        const int toLiteral = performUnhanded(at("http", "[::1]", port), {}, literal);
        check(toLiteral == CURLE_OK && *literal.letStart == 1, "the way's literal: read");
    });
    EXPECT_EQ(failed, "");
}

// The resolver-start callback is not told for which host libcurl asks: a name looked for in
// the stead of the way's literal would be let start. Its lookup, on a silent name server, then
// outlives the transfer, and the handle's cleanup does not wait for it: the transfer of 1 s ends
// within 3 s, not when the resolver gives up minutes later.
TEST(HttpRoutes, ALookupLibcurlWasLetStartIsNotWaitedForPastTheTransfer) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a name server on port 53 and a resolv.conf of the "
                                         "child's own need root";
    testsupport::OwnNames names({});
    ASSERT_TRUE(names.ok());
    const std::string failed = inChildSeeing(names, [&](Checks& check) {
        withoutProxyVariables();
        const LibcurlLookups started;
        const auto start = Clock::now();
        const int code =
            performUnhanded("http://[::1]:9/", {}, started, 1000, "http://f1.invalid-test/");
        const double took = secondsSince(start);
        std::printf("libcurl's own lookup let start: %d after %.2f s\n", code, took);
        std::fflush(stdout);
        check(*started.letStart == 1, "the literal's allowance taken");
        check(code == CURLE_OPERATION_TIMEDOUT, "the transfer's time-out: 28");
        check(took < 3, "over within 3 s");
    });
    EXPECT_EQ(failed, "");
    EXPECT_TRUE(names.server().queried(0)) << "libcurl's lookup never asked the name server";
}

// An address without a port is looked up under its scheme's (80, 443), the name libcurl then
// looks for: in a network of the child's own, where nothing listens, the connect fails (7).
TEST(HttpRoutes, AnAddressWithoutAPortIsHandedWithItsSchemesPort) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a hosts file and a network of the child's own need root";
    testsupport::OwnNames names({"ondrel-http.test"});
    ASSERT_TRUE(names.ok());
    const std::string failed = inChildSeeing(names, [&](Checks& check) {
        withoutProxyVariables();
        check(::unshare(CLONE_NEWNET) == 0, "a network of the child's own");
        tLookupPool pool;
        for (const char* url : {"http://ondrel-http.test/", "https://ondrel-http.test/"}) {
            const httpclient client = get(url, 20, pool, tLookupShare::fresh(url));
            check(client.statusCode == 7 && client.statusDesc == "Couldn't connect to server", url);
        }
    });
    EXPECT_EQ(failed, "");
}

// Through an HTTP proxy, given in the request or by the environment without a no-proxy list,
// the proxy resolves the target: the name server is never asked for it.
TEST(HttpRoutes, ThroughAnHttpProxyTheTargetIsNeverLookedUp) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a name server on port 53 and a resolv.conf of the "
                                         "child's own need root";
    ServerProcess echo = httpEchoServer();
    ASSERT_TRUE(echo.ready());
    testsupport::OwnNames names({});
    ASSERT_TRUE(names.ok());
    const std::string failed = inChildSeeing(names, [&](Checks& check) {
        withoutProxyVariables();
        tLookupPool pool;
        const RequestResult given = requestVia("http://quiet.invalid-test/x", "127.0.0.1",
                                               echo.port(), "", 20, HttpLookups{{}, &pool});
        check(given.responseCode == 200 && contains(given.body, "PROXIED GET"),
              "the request's proxy: 200");
        ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(echo.port())).c_str(), 1);
        const httpclient byEnvironment =
            get("http://quiet2.invalid-test/x", 20, pool, tLookupShare::fresh("env"));
        check(byEnvironment.statusCode == 200 && contains(byEnvironment.body, "PROXIED GET"),
              "the environment's proxy: 200");
    });
    EXPECT_EQ(failed, "");
    EXPECT_FALSE(names.server().queried(0)) << "the target was looked up";
}

// Which proxy a request takes: the environment's as libcurl takes it (http_proxy, all_proxy,
// ALL_PROXY, never HTTP_PROXY, which a CGI program's environment fills from a request's
// "Proxy:" header; https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY for https; no_proxy or
// NO_PROXY bypassing it; a variable set empty passed over for the next), and a proxy given in
// the request alone, with its own no-proxy list: the environment's list does not bypass it, and
// the environment's proxy does not come back for a host it bypasses. Through the proxy an http
// request is sent to it, an https one tunnelled through it (CONNECT).
TEST(HttpRoutes, TheEnvironmentsProxyIsTheOneLibcurlWouldTake) {
    testsupport::TempDir pkiDir;
    testsupport::TestPKI pki;
    ASSERT_TRUE(pki.make(pkiDir.path()));
    ServerProcess echo = httpEchoServer();
    ServerProcess tls = httpEchoServer({"--tls", pki.serverCert, pki.serverKey});
    ASSERT_TRUE(echo.ready());
    ASSERT_TRUE(tls.ready());
    const std::string proxy = "http://127.0.0.1:" + std::to_string(echo.port());
    const std::string plainUrl = at("http", "127.0.0.1", echo.port());
    const std::string secureUrl = at("https", "127.0.0.1", tls.port());
    RequestSslOptions ssl;
    ssl.caFile = pki.caCert;
    enum Target { Plain, Secure };
    struct Row {
        std::vector<std::string> environment; // name=value
        std::string requestsProxy;            // host, empty: none
        std::string requestsNoProxy;
        bool proxied;
        Target target = Plain;
    };
    const std::vector<Row> rows = {
        {{"http_proxy=" + proxy}, "", "", true},
        {{"HTTP_PROXY=" + proxy}, "", "", false},
        {{"all_proxy=" + proxy}, "", "", true},
        {{"ALL_PROXY=" + proxy}, "", "", true},
        {{"http_proxy=" + proxy, "no_proxy=127.0.0.1"}, "", "", false},
        {{"http_proxy=" + proxy, "NO_PROXY=127.0.0.1"}, "", "", false},
        {{"no_proxy=*"}, "127.0.0.1", "", true},
        {{"http_proxy=" + proxy}, "http://[::1]:9", "127.0.0.1", false},
        {{"http_proxy=", "all_proxy=" + proxy}, "", "", true},
        {{"http_proxy=" + proxy, "no_proxy=", "NO_PROXY=127.0.0.1"}, "", "", false},
        {{"http_proxy=", "HTTP_PROXY=" + proxy}, "", "", false},
        {{"https_proxy=" + proxy}, "", "", true, Secure},
        {{"https_proxy=", "HTTPS_PROXY=" + proxy}, "", "", true, Secure},
        {{"http_proxy=" + proxy}, "", "", false, Secure},
    };
    for (const Row& row : rows) {
        const bool secure = row.target == Secure;
        const std::string url = secure ? secureUrl : plainUrl;
        testsupport::TempDir dir;
        const std::string seen = dir.file("seen");
        const int status = testsupport::statusInChild(
            [&] {
                withoutProxyVariables();
                for (const std::string& entry : row.environment) {
                    const std::size_t equals = entry.find('=');
                    ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
                }
                const RequestResult result =
                    requestVia(url, row.requestsProxy, echo.port(), row.requestsNoProxy, 20, {},
                               secure ? &ssl : nullptr);
                testsupport::writeFile(seen, result.headers + result.body);
                return result.responseCode == 200 ? 0 : 1;
            },
            false);
        const std::string received = testsupport::readFile(seen);
        const std::string what =
            testing::PrintToString(row.environment) + " " + row.requestsProxy + " " + url;
        EXPECT_EQ(status, 0) << what << "\n" << received;
        // The tunnel's answer reaches the client among the header lines, before the target's.
        const std::string throughProxy =
            secure ? "Proxied: CONNECT 127.0.0.1:" + std::to_string(tls.port())
                   : "PROXIED GET " + url;
        EXPECT_EQ(contains(received, throughProxy), row.proxied) << what << "\n" << received;
        if (secure) {
            EXPECT_TRUE(contains(received, "GET /echo HTTP/1.1")) << what << "\n" << received;
        }
    }
}

// A name server on port 53 of a loopback address of its own that answers every A query with
// 127.0.0.1 (and any other with no address) after a delay, for names beginning with "slow";
// other names it never answers.
class SlowNameServer {
public:
    explicit SlowNameServer(std::chrono::milliseconds delay) : delay(delay) {
        fd = testsupport::bindLoopbackNameServer(54, 17, text);
        if (fd >= 0)
            thread = std::thread([this] { serve(); });
    }
    ~SlowNameServer() {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(fd);
    }
    bool ok() const { return fd >= 0; }
    const std::string& address() const { return text; }

private:
    struct Due {
        Clock::time_point when;
        std::string reply;
        sockaddr_in to;
    };
    static std::string answer(const std::string& query) {
        std::size_t at = 12;
        while (at < query.size() && query[at] != 0)
            at += 1 + static_cast<unsigned char>(query[at]);
        if (query.size() < 18 || at + 5 > query.size() || query.compare(13, 4, "slow") != 0)
            return "";
        const bool a = query[at + 1] == 0 && query[at + 2] == 1;
        std::string reply = query.substr(0, at + 5);
        reply[2] = static_cast<char>(0x80 | (query[2] & 0x01)); // an answer; recursion asked
        reply[3] = static_cast<char>(0x80);                     // recursion offered, no error
        reply.replace(6, 6, std::string{0, static_cast<char>(a ? 1 : 0), 0, 0, 0, 0});
        if (a)
            reply += std::string{'\xc0', '\x0c', 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
        return reply;
    }
    void serve() {
        std::vector<Due> due;
        while (!stop) {
            const auto now = Clock::now();
            for (auto it = due.begin(); it != due.end();) {
                if (it->when > now) {
                    ++it;
                    continue;
                }
                ::sendto(fd, it->reply.data(), it->reply.size(), 0,
                         reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
                it = due.erase(it);
            }
            pollfd watched{fd, POLLIN, 0};
            if (::poll(&watched, 1, 20) != 1)
                continue;
            char buffer[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            const std::string reply =
                n > 0 ? answer(std::string(buffer, static_cast<std::size_t>(n))) : "";
            if (!reply.empty())
                due.push_back({Clock::now() + delay, reply, from});
        }
    }

    std::chrono::milliseconds delay;
    int fd = -1;
    std::string text;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// One deadline for a request: a lookup answered after 4 s leaves the transfer 2 s of the
// request's 6 (to a server that never answers: 28 at about 6 s, not 10), and a lookup the name
// server never answers waits the request's 1 s, not the pool's bound of 60 s (nor the 10 s of
// kLookupLimitMs).
TEST(HttpRoutes, TheRequestsDeadlineBoundsItsLookupsAndItsTransferTogether) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a name server on port 53 and a resolv.conf of the "
                                         "child's own need root";
    testsupport::TempDir dir;
    LoopbackListener silent;
    ASSERT_TRUE(silent.ok());
    const int status = testsupport::statusInChild(
        [&] {
            ::alarm(100);
            // Started in the child: a thread of the parent's at the fork could hold a lock the
            // child then waits for (the sanitizers' allocator's).
            SlowNameServer slow(std::chrono::milliseconds(4000));
            testsupport::writeFile(dir.file("resolv.conf"),
                                   "nameserver " + slow.address() +
                                       "\noptions timeout:20 attempts:1\n");
            if (!slow.ok() || !testsupport::seeAsResolvConf(dir.file("resolv.conf")))
                return 10;
            withoutProxyVariables();
            tLookupBounds bounds;
            bounds.deadline = std::chrono::seconds(60);
            tLookupPool pool(bounds);
            auto start = Clock::now();
            const httpclient slowName =
                get("http://slow-name.test:" + std::to_string(silent.port()) + "/", 6, pool,
                    tLookupShare::fresh("slow"));
            const double slowTook = secondsSince(start);
            start = Clock::now();
            const httpclient silentName =
                get("http://never.test/", 1, pool, tLookupShare::fresh("silent"));
            const double silentTook = secondsSince(start);
            std::printf("slow name: %d after %.2f s; silent name: %d after %.2f s\n",
                        slowName.statusCode, slowTook, silentName.statusCode, silentTook);
            std::fflush(stdout);
            if (slowName.statusCode != 28 || slowTook >= 8)
                return 11;
            if (silentName.statusCode != 28 || silentTook >= 3)
                return 12;
            return 0;
        },
        false);
    EXPECT_EQ(status, 0)
        << "10: no name server or resolv.conf of its own; 11: the transfer had more than "
           "the lookup left; 12: the lookup waited past the request";
    const int reached = silent.accept(0);
    EXPECT_GE(reached, 0) << "the slow name was never answered: no transfer began";
    if (reached >= 0)
        ::close(reached);
}

// A SOCKS proxy double that takes one SOCKS5 request on listener and refuses it: the address
// type and the address it was asked for ("4 ::1", "3 name"), or "" when none came.
std::string socks5Request(LoopbackListener& listener) {
    const int peer = listener.accept(30000);
    if (peer < 0)
        return "";
    std::string asked;
    const std::string greeting = testsupport::readBytes(peer, 2);
    const std::string methods =
        greeting.size() == 2 ? testsupport::readBytes(peer, static_cast<unsigned char>(greeting[1]))
                             : "";
    if (greeting.size() == 2 && greeting[0] == 5 && !methods.empty() &&
        ::send(peer, "\x05\x00", 2, MSG_NOSIGNAL) == 2) {
        const std::string head = testsupport::readBytes(peer, 4);
        if (head.size() == 4 && head[3] == 4) {
            const std::string address = testsupport::readBytes(peer, 18);
            char text[INET6_ADDRSTRLEN] = "";
            if (address.size() == 18)
                ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
            asked = "4 " + std::string(text);
        } else if (head.size() == 4 && head[3] == 3) {
            const std::string length = testsupport::readBytes(peer, 1);
            const std::string name =
                length.empty()
                    ? ""
                    : testsupport::readBytes(peer, static_cast<unsigned char>(length[0]));
            asked = "3 " + name;
        } else if (head.size() == 4) {
            asked = std::to_string(head[3]);
        }
        ::send(peer, "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10, MSG_NOSIGNAL);
    }
    ::close(peer);
    return asked;
}

// Through SOCKS4 and SOCKS5, which are handed the target's address, the target is looked up
// (a silent name: 6 at the pool's bound, before the proxy is tried); through socks4a, socks5h
// and an HTTP proxy it is not (the proxy, where nothing listens: 7 at once). An IPv6-literal
// target is read by libcurl once it is connected to a SOCKS5 proxy, and the proxy is asked for
// that address.
TEST(HttpRoutes, ThroughSocksTheTargetIsLookedUpOnlyWhereTheProxyTakesAnAddress) {
    if (::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "a name server on port 53 and a resolv.conf of the "
                                         "child's own need root";
    const int closed = testsupport::freeLoopbackPort();
    LoopbackListener socks;
    ASSERT_TRUE(socks.ok());
    testsupport::OwnNames names({});
    ASSERT_TRUE(names.ok());
    const std::string failed = inChildSeeing(names, [&](Checks& check) {
        withoutProxyVariables();
        tLookupBounds bounds;
        bounds.deadline = std::chrono::seconds(2);
        tLookupPool pool(bounds);
        const std::string proxy = "127.0.0.1:" + std::to_string(closed);
        for (const auto& [scheme, code] : std::vector<std::pair<std::string, int>>{{"socks5", 6},
                                                                                   {"socks4", 6},
                                                                                   {"socks", 6},
                                                                                   {"socks5h", 7},
                                                                                   {"socks4a", 7},
                                                                                   {"http", 7}}) {
            const RequestResult result =
                requestVia("http://quiet.invalid-test/", scheme + "://" + proxy, 0, "", 20,
                           HttpLookups{tLookupShare::fresh(scheme), &pool});
            check(result.curlCode == code, (scheme + ": " + std::to_string(code)).c_str());
        }
        // The double's thread is the child's: one of the parent's at the fork could hold a lock
        // the child then waits for (the sanitizers' allocator's).
        std::string asked;
        std::thread proxyDouble([&] { asked = socks5Request(socks); });
        const LibcurlLookups started;
        const RequestResult literal = requestVia(
            "http://[::1]:8080/", "socks5://127.0.0.1:" + std::to_string(socks.port()), 0, "", 20,
            HttpLookups{tLookupShare::fresh("literal"), &pool, started.observer()});
        proxyDouble.join();
        check(literal.curlCode == CURLE_PROXY && *started.letStart == 1 && *started.refused == 0,
              "socks5 to [::1]: the literal read once connected, the proxy refuses (97)");
        check(asked == "4 ::1", "the SOCKS5 proxy asked for the address ::1");
    });
    EXPECT_EQ(failed, "");
}

} // namespace
