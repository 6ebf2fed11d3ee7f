#include "descriptors.h"
#include "httpclient.h"

#include "serverprocess.h"
#include "testpki.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using testsupport::httpEchoServer;
using testsupport::ServerProcess;
using testsupport::TempDir;

std::string base(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

tStringList lines(std::initializer_list<const char*> texts) {
    tStringList list;
    for (const char* text : texts)
        list.AddString(text);
    return list;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(HttpClientSetUp, AddressGetsAScheme) {
    struct Case {
        const char* given;
        const char* url;
    };
    const Case cases[] = {
        {"server/path", "http://server/path"},
        {"HTTPS://Server", "HTTPS://Server"},
        {"Http://Server/A", "Http://Server/A"},
        {"server/?next=http://other", "server/?next=http://other"},
        {"file:///etc/passwd?x=http://", "file:///etc/passwd?x=http://"},
        {"ftp://host/file", "http://ftp://host/file"},
    };
    for (const Case& c : cases) {
        httpclient client(false);
        client.setUrl(tString(c.given));
        EXPECT_EQ(client.url, c.url) << c.given;
        EXPECT_EQ(client.errorCode, 0) << c.given;
    }
    for (const char* blank : {"", "   "}) {
        httpclient client(true);
        client.url = "kept";
        client.setUrl(tString(blank));
        EXPECT_EQ(client.errorCode, 50);
        EXPECT_EQ(client.statusCode, 404);
        EXPECT_EQ(client.statusDesc, "Url Not found");
        EXPECT_EQ(client.url, "kept");
    }
}

TEST(HttpClientSetUp, TimeoutInMillisecondsWithoutWrapping) {
    httpclient client(false);
    EXPECT_EQ(client.timeout, 10000);
    const std::vector<std::pair<int, int32_t>> cases = {
        {30, 30000},          {0, 0},       {-5, 0}, {2147483, 2147483000}, {2147484, INT32_MAX},
        {INT_MAX, INT32_MAX}, {INT_MIN, 0},
    };
    for (const auto& [seconds, milliseconds] : cases) {
        client.setTimeout(seconds);
        EXPECT_EQ(client.timeout, milliseconds) << seconds;
    }
}

TEST(HttpClientSetUp, HeaderLines) {
    httpclient plain(false);
    plain.setHeader(lines({"Accept|text/html", "A|b|c"}));
    EXPECT_EQ(plain.headers, (std::vector<std::string>{"Accept:text/html", "A:b|c"}));
    EXPECT_EQ(plain.errorCode, 0);
    plain.setHeader(lines({"Accept: text/html"}));
    EXPECT_EQ(plain.errorCode, 50);
    EXPECT_EQ(plain.statusCode, -30);
    EXPECT_EQ(plain.statusDesc, "Reguest head Fail");
    EXPECT_EQ(plain.headers.back(), "Accept: text/html");

    httpclient ssl(true);
    ssl.setHeader(lines({"Accept: text/html", "X|y"}));
    EXPECT_EQ(ssl.headers, (std::vector<std::string>{"Accept: text/html", "X|y"}));
    EXPECT_EQ(ssl.errorCode, 0);

    // A line end anywhere in an item would start a header of its own: refused in either mode.
    const std::vector<std::pair<bool, const char*>> injected = {
        {false, "X-Note|n\r\nAuthorization: Bearer t"},
        {false, "X-Note\n|n"},
        {false, "X-Note|n\r"},
        {true, "X-Note: n\r\nAuthorization: Bearer t"},
        {true, "X-Note: n\n"},
        {true, "X\r: n"},
    };
    for (const auto& [sslMode, item] : injected) {
        httpclient client(sslMode);
        client.setHeader(lines({"Accept|text/html", item}));
        EXPECT_EQ(client.errorCode, 50) << item;
        EXPECT_EQ(client.statusCode, -30) << item;
        EXPECT_EQ(client.statusDesc, "Reguest head Fail") << item;
    }
}

class HttpClientPlain : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::writeFile(dir.file("index.txt"), "hello from the file server\n");
        int port = testsupport::freeLoopbackPort();
        files = std::make_unique<ServerProcess>(
            std::vector<std::string>{"python3", "-m", "http.server", std::to_string(port), "--bind",
                                     "127.0.0.1", "--directory", dir.path()},
            port);
        ASSERT_TRUE(files->ready());
        ASSERT_TRUE(echo.ready());
    }

    httpclient get(const std::string& address, std::initializer_list<const char*> headerLines = {},
                   int seconds = 10) {
        httpclient client(false);
        client.setUrl(tString(address.c_str()));
        client.setTimeout(seconds);
        client.setHeader(lines(headerLines));
        client.getString();
        return client;
    }

    TempDir dir;
    std::unique_ptr<ServerProcess> files;
    ServerProcess echo = httpEchoServer();
};

TEST_F(HttpClientPlain, FileServerAnswers200And404) {
    httpclient ok = get(base(files->port()) + "/index.txt");
    EXPECT_EQ(ok.errorCode, 0);
    EXPECT_EQ(ok.statusCode, 200);
    EXPECT_EQ(ok.statusDesc, "OK");
    EXPECT_EQ(ok.body, "hello from the file server\n");
    EXPECT_EQ(ok.responseHeaders.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << ok.responseHeaders;
    EXPECT_TRUE(contains(ok.responseHeaders, "Content-Length: 27\r\n"));

    httpclient missing = get(base(files->port()) + "/missing.txt");
    EXPECT_EQ(missing.errorCode, 0) << "an HTTP error status is a completed transfer";
    EXPECT_EQ(missing.statusCode, 404);
    EXPECT_EQ(missing.statusDesc, "Http Error");
    EXPECT_TRUE(contains(missing.body, "404")) << missing.body;
}

TEST_F(HttpClientPlain, HeaderLinesReachTheServer) {
    httpclient client = get(base(echo.port()) + "/echo", {"X-Test|hello", "X-Bar|a|b"});
    EXPECT_EQ(client.statusCode, 200);
    EXPECT_TRUE(contains(client.body, "GET /echo HTTP/1.1\n")) << client.body;
    EXPECT_TRUE(contains(client.body, "X-Test: hello\n")) << client.body;
    EXPECT_TRUE(contains(client.body, "X-Bar: a|b\n")) << client.body;
    EXPECT_TRUE(contains(client.body, "User-Agent: libcurl-agent/1.0\n")) << client.body;
}

TEST_F(HttpClientPlain, PostSendsTheTextUpToItsFirstNul) {
    httpclient client(false);
    client.setUrl(tString((base(echo.port()) + "/echo").c_str()));
    client.postString(tString("name=value&x=1\0hidden", static_cast<unsigned char>(0), 21));
    EXPECT_EQ(client.statusCode, 200);
    EXPECT_TRUE(contains(client.body, "POST /echo HTTP/1.1\n")) << client.body;
    EXPECT_TRUE(contains(client.body, "\n\nname=value&x=1")) << client.body;
    EXPECT_FALSE(contains(client.body, "hidden"));
}

TEST_F(HttpClientPlain, RefusedHeaderMakesNoConnection) {
    // The echo server would answer 200; the refusal keeps its own status.
    httpclient client = get(base(echo.port()) + "/echo", {"Accept: text/html"});
    EXPECT_EQ(client.errorCode, 50);
    EXPECT_EQ(client.statusCode, -30);
    EXPECT_EQ(client.body, "");
    EXPECT_EQ(client.responseHeaders, "");
}

TEST_F(HttpClientPlain, FailedTransfersGiveLibcurlsCodeAndText) {
    struct Case {
        const char* what;
        std::string address;
        int seconds;
        int code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"refused port", base(testsupport::freeLoopbackPort()) + "/", 10, 7,
         "Couldn't connect to server"},
        {"time-out", base(echo.port()) + "/slow?s=3", 1, 28, "Timeout was reached"},
        {"file scheme", "file:///etc/passwd?x=http://", 10, 1, "Unsupported protocol"},
        {"another scheme", "dict://127.0.0.1/?x=http://", 10, 1, "Unsupported protocol"},
    };
    for (const Case& c : cases) {
        httpclient client = get(c.address, {}, c.seconds);
        EXPECT_EQ(client.errorCode, c.code) << c.what;
        EXPECT_EQ(client.statusCode, c.code) << c.what;
        EXPECT_EQ(client.statusDesc, c.text) << c.what;
        EXPECT_EQ(client.body, "") << c.what;
        EXPECT_EQ(client.responseHeaders, "") << c.what;
    }
}

TEST(HttpClientSetUp, EveryTimeOutHasTheOverallBound) {
    EXPECT_EQ(httpRequestLimitMs(), 300000);
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0, 300000}, {-1, 300000}, {1000, 1000}, {300000, 300000}, {300001, 300000},
        {INT32_MAX, 300000},
    };
    for (const auto& [requested, bounded] : cases)
        EXPECT_EQ(boundedTimeoutMs(requested), bounded) << requested;
}

// The bound lowered for the test stands for the 5 minutes: a time-out of 0 against a server
// that trickles one byte every half second ends at the bound, as a time-out.
TEST_F(HttpClientPlain, ATricklingServerIsHeldNoLongerThanTheBound) {
    setHttpRequestLimitMsForTests(2000);
    const auto started = std::chrono::steady_clock::now();
    httpclient client = get(base(echo.port()) + "/trickle?every=0.5", {}, 0);
    const auto took = std::chrono::steady_clock::now() - started;
    setHttpRequestLimitMsForTests(0);
    EXPECT_EQ(client.errorCode, 28) << client.statusDesc;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(5));
}

// A transfer whose socket would take a descriptor of the reserve is not made.
TEST_F(HttpClientPlain, NoSocketFromTheDescriptorReserve) {
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    // Room for the test's own descriptors, and then only the reserve.
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe + kDescriptorReserve);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    httpclient refused = get(base(echo.port()) + "/status/200");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(refused.errorCode, 7) << refused.statusDesc;
    EXPECT_EQ(get(base(echo.port()) + "/status/200").statusCode, 200);
}

TEST_F(HttpClientPlain, RedirectsAreAnsweredNotFollowed) {
    for (const std::string& target :
         {std::string("file:///etc/passwd"), base(files->port()) + "/index.txt"}) {
        httpclient client = get(base(echo.port()) + "/redirect?to=" + target);
        EXPECT_EQ(client.errorCode, 0) << target;
        EXPECT_EQ(client.statusCode, 302) << target;
        EXPECT_EQ(client.statusDesc, "Http Error") << target;
        EXPECT_EQ(client.body, "moved") << target;
        EXPECT_TRUE(contains(client.responseHeaders, "Location: " + target + "\r\n")) << target;
    }
}

TEST_F(HttpClientPlain, BodyEndsAtItsFirstZeroByte) {
    httpclient client = get(base(echo.port()) + "/nul");
    EXPECT_EQ(client.statusCode, 200);
    EXPECT_EQ(client.body, "ab");
}

TEST_F(HttpClientPlain, RequestThroughAProxyDouble) {
    RequestOptions options;
    options.url = "http://target.invalid/path?q=1";
    options.timeout = 10000;
    RequestProxyOptions proxy;
    proxy.host = "127.0.0.1";
    proxy.port = echo.port();
    proxy.user = "proxy:user";
    proxy.password = "proxy-pass";
    RequestResult result = httpclient::Request(&options, &proxy, nullptr);
    EXPECT_EQ(result.curlCode, 0) << result.errorText;
    EXPECT_EQ(result.responseCode, 200);
    EXPECT_TRUE(contains(result.body, "PROXIED GET http://target.invalid/path?q=1 HTTP/1.1\n"))
        << result.body;
    // base64("proxy:user:proxy-pass"): the colon in the user name stays the user's.
    EXPECT_TRUE(contains(result.body, "Proxy-Authorization: Basic cHJveHk6dXNlcjpwcm94eS1wYXNz\n"))
        << result.body;

    // Hosts on the no-proxy list are reached directly; no host means no proxy.
    options.url = base(files->port()) + "/index.txt";
    proxy.noProxy = "127.0.0.1";
    result = httpclient::Request(&options, &proxy, nullptr);
    EXPECT_EQ(result.body, "hello from the file server\n");
    RequestProxyOptions none;
    none.port = echo.port();
    result = httpclient::Request(&options, &none, nullptr);
    EXPECT_EQ(result.body, "hello from the file server\n");

    // Without credentials no Proxy-Authorization is sent.
    RequestProxyOptions anonymous;
    anonymous.host = "127.0.0.1";
    anonymous.port = echo.port();
    options.url = "http://target.invalid/";
    result = httpclient::Request(&options, &anonymous, nullptr);
    EXPECT_TRUE(contains(result.body, "PROXIED GET")) << result.body;
    EXPECT_FALSE(contains(result.body, "Proxy-Authorization")) << result.body;
}

TEST(HttpClientBuffer, GrowsKeepsANulAndStopsAtItsLimit) {
    WriteBuffer buffer;
    buffer.limit = 10;
    char chunk[] = "abcdef";
    EXPECT_EQ(httpclient::WriteCallback(chunk, 1, 6, &buffer), 6u);
    EXPECT_EQ(httpclient::WriteCallback(chunk, 2, 2, &buffer), 4u);
    EXPECT_EQ(buffer.size, 10u);
    EXPECT_STREQ(buffer.data, "abcdefabcd");
    EXPECT_EQ(httpclient::WriteCallback(chunk, 1, 1, &buffer), 0u) << "past the limit";
    EXPECT_EQ(buffer.size, 10u) << "the bytes it had stay";
    EXPECT_EQ(httpclient::WriteCallback(chunk, SIZE_MAX, 2, &buffer), 0u) << "size overflow";
    EXPECT_EQ(httpclient::WriteCallback(chunk, 0, 0, &buffer), 0u);
    EXPECT_STREQ(buffer.data, "abcdefabcd");
    free(buffer.data);
}

TEST(HttpClientBuffer, LargeBodyArrivesWhole) {
    ServerProcess echo = httpEchoServer();
    ASSERT_TRUE(echo.ready());
    RequestOptions options;
    options.url = base(echo.port()) + "/big?n=3000000";
    options.timeout = 30000;
    RequestResult result = httpclient::Request(&options, nullptr, nullptr);
    EXPECT_EQ(result.responseCode, 200);
    EXPECT_EQ(result.body, std::string(3000000, 'x'));
}

class HttpClientTLS : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pki.make(dir.path())); }

    httpclient get(const ServerProcess& server, const std::string& caBundle,
                   const std::string& host = "127.0.0.1") {
        httpclient client(true);
        client.setCABundle(caBundle);
        client.setUrl(
            tString(("https://" + host + ":" + std::to_string(server.port()) + "/echo").c_str()));
        client.getString();
        return client;
    }

    TempDir dir;
    testsupport::TestPKI pki;
};

TEST_F(HttpClientTLS, ServerVerifiedAgainstTheBundle) {
    ServerProcess server = httpEchoServer({"--tls", pki.serverCert, pki.serverKey});
    ASSERT_TRUE(server.ready());
    httpclient ok = get(server, pki.caCert);
    EXPECT_EQ(ok.errorCode, 0) << ok.statusDesc;
    EXPECT_EQ(ok.statusCode, 200);
    EXPECT_TRUE(contains(ok.body, "GET /echo HTTP/1.1")) << ok.body;
    httpclient byName = get(server, pki.caCert, "localhost");
    EXPECT_EQ(byName.statusCode, 200) << byName.statusDesc;

    httpclient missingBundle = get(server, dir.file("cacert.pem"));
    EXPECT_EQ(missingBundle.errorCode, 77);
    EXPECT_EQ(missingBundle.body, "");
    httpclient otherCA = get(server, pki.otherCaCert);
    EXPECT_EQ(otherCA.errorCode, 60);
}

TEST_F(HttpClientTLS, WrongHostNameIsRefused) {
    ServerProcess server = httpEchoServer({"--tls", pki.wrongNameCert, pki.wrongNameKey});
    ASSERT_TRUE(server.ready());
    httpclient client = get(server, pki.caCert);
    EXPECT_EQ(client.errorCode, 60);
    EXPECT_EQ(client.statusCode, 60);
}

TEST_F(HttpClientTLS, CredentialsOnlyWithAUser) {
    ServerProcess server = httpEchoServer({"--tls", pki.serverCert, pki.serverKey});
    ASSERT_TRUE(server.ready());
    httpclient client(true);
    client.setCABundle(pki.caCert);
    client.setUrl(
        tString(("https://127.0.0.1:" + std::to_string(server.port()) + "/echo").c_str()));
    client.setUser("user", "pass");
    client.getString();
    EXPECT_TRUE(contains(client.body, "Authorization: Basic dXNlcjpwYXNz\n")) << client.body;

    httpclient noUser(true);
    noUser.setCABundle(pki.caCert);
    noUser.setUrl(
        tString(("https://127.0.0.1:" + std::to_string(server.port()) + "/echo").c_str()));
    noUser.setUser("", "pass");
    noUser.getString();
    EXPECT_EQ(noUser.statusCode, 200);
    EXPECT_FALSE(contains(noUser.body, "Authorization")) << noUser.body;

    // Plain mode sends no credentials, even when set.
    ServerProcess plainServer = httpEchoServer();
    httpclient plain(false);
    plain.setUrl(tString((base(plainServer.port()) + "/echo").c_str()));
    plain.setUser("user", "pass");
    plain.getString();
    EXPECT_FALSE(contains(plain.body, "Authorization")) << plain.body;
}

TEST_F(HttpClientTLS, ClientCertificateFromRegularFilesOnly) {
    ServerProcess server =
        httpEchoServer({"--tls", pki.serverCert, pki.serverKey, "--client-ca", pki.caCert});
    ASSERT_TRUE(server.ready());
    std::string encryptedKey = dir.file("client-encrypted.key");
    ASSERT_EQ(testsupport::run("openssl pkey -in '" + pki.clientKey +
                               "' -aes256 -passout pass:key-pass -out '" + encryptedKey + "'"),
              0);
    std::string fifo = dir.file("fifo.pem");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string certificate, key, keyPassword;
        int code;
        bool presented;
    };
    const std::vector<Case> cases = {
        {"certificate and key", pki.clientCert, pki.clientKey, "", 0, true},
        {"encrypted key with its password", pki.clientCert, encryptedKey, "key-pass", 0, true},
        {"no certificate", "", "", "", 0, false},
        {"missing certificate file", dir.file("none.crt"), pki.clientKey, "", 58, false},
        {"a FIFO is not read", fifo, fifo, "", 58, false},
    };
    for (const Case& c : cases) {
        httpclient client(true);
        client.setCABundle(pki.caCert);
        client.setUrl(
            tString(("https://127.0.0.1:" + std::to_string(server.port()) + "/echo").c_str()));
        client.setCertificateSSL(c.certificate, c.key, c.keyPassword);
        client.getString();
        EXPECT_EQ(client.errorCode, c.code) << c.what << ": " << client.statusDesc;
        EXPECT_EQ(contains(client.body, "client certificate: Test Client\n"), c.presented)
            << c.what << ": " << client.body;
    }
}

} // namespace
