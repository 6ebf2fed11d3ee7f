// An HTTP request's name lookups go through the lookup pool, against the request's share: a
// name the pool refuses or cannot answer before its deadline fails as a resolve (6, or 5 for a
// proxy) and one the request's own deadline runs out on as a time-out (28), with no thread left
// beyond the pool's bounds; numeric hosts, localhost and [::1] need no slot; a name the pool
// resolves is reached (one outside ASCII under libcurl's conversion of it), by its name for
// TLS, and counts against its share; and libcurl starts no lookup of its own, also where the
// proxy may be bypassed. The rows with names run in a child that sees a resolv.conf and a
// hosts file of the test's own (root only).
#include "httpclient.h"

#include "requiredskip.h"
#include "serverprocess.h"
#include "testpki.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::httpEchoServer;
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
// request's share, refused when the pool is full; where a proxy may be bypassed for the
// target, libcurl does not look the target up itself.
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
        check(direct.curlCode == 6, "a bypassed proxy: libcurl's own lookup refused");
        options.url = "http://elsewhere.invalid-test/x";
        const RequestResult proxied = httpclient::Request(&options, &proxy, nullptr);
        check(proxied.curlCode == 0 &&
                  contains(proxied.body, "PROXIED GET http://elsewhere.invalid-test/x"),
              "through the proxy, the target's failed lookup stops nothing");
        gate->open();
        check(noLookupRunsWithin(pool, std::chrono::seconds(30)), "the lookups returned");
    });
    EXPECT_EQ(failed, "");
}

} // namespace
