// HTTP(S) requests and the security-module messages over the wire against the real binary:
// HTTPCGET and HTTPCPOST against python3's file server and the echo server on 127.0.0.1,
// HTTPSGET and HTTPSPOST against a TLS echo server with throwaway certificates and the CA
// bundle "cacert.pem" beside the copied binary, the trace in the local log, and the
// security-module answers with the module finalised when the terminal quits.
#include "agentprocess.h"
#include "agentsupport.h"
#include "serverprocess.h"
#include "testpki.h"
#include "utils/base64.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using agenttest::AgentProcess;
using agenttest::sendMessage;
using testsupport::ServerProcess;
using testsupport::WsClient;
using wireframes::Frame;
using wireframes::Reply;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The reply of HTTPCGET and HTTPCPOST.
struct PlainReply {
    std::string headers;
    std::string body;
    std::int32_t status = 0;
    std::string desc;
};

// The reply of HTTPSGET and HTTPSPOST.
struct SslReply {
    bool ok = false;
    std::string body;
    std::string headers;
};

// One agent in console mode, one client connected to it.
class HttpWire : public ::testing::Test {
protected:
    void startAgent(bool localLog) {
        ASSERT_TRUE(agent.startConsole(localLog)) << agent.output();
        testsupport::WsClientOptions options;
        options.timeoutMs = 30000;
        ASSERT_TRUE(client.connect(agent.port, options)) << client.lastError();
    }

    static Frame& headerTexts(Frame& frame, const std::vector<std::string>& lines) {
        frame.u32(static_cast<std::uint32_t>(lines.size()));
        for (const std::string& line : lines)
            frame.text(line);
        return frame;
    }
    static Frame& headerVariants(Frame& frame, const std::vector<std::string>& lines) {
        frame.u32(static_cast<std::uint32_t>(lines.size()));
        for (const std::string& line : lines)
            frame.u8('C').text(line);
        return frame;
    }

    PlainReply plain(Reply reply) {
        PlainReply got;
        got.headers = reply.text();
        got.body = reply.text();
        got.status = reply.i32();
        got.desc = reply.text();
        EXPECT_TRUE(reply.complete()) << wireframes::hex(reply.bytes());
        return got;
    }
    SslReply ssl(Reply reply) {
        SslReply got;
        got.ok = reply.u8() != 0;
        got.body = reply.text();
        got.headers = reply.text();
        EXPECT_TRUE(reply.complete()) << wireframes::hex(reply.bytes());
        return got;
    }

    PlainReply get(const std::string& url, const std::string& query = "", int timeout = 10,
                   const std::vector<std::string>& headers = {}, const char* session = "S1") {
        Frame request =
            wireframes::message(HTTPCGET, 1, session).text(url).text(query).i32(timeout);
        return plain(sendMessage(client, headerTexts(request, headers), HTTPCGET));
    }
    PlainReply post(const std::string& url, const std::string& body, int timeout = 10,
                    const std::vector<std::string>& headers = {}) {
        Frame request = wireframes::message(HTTPCPOST).text(url).text(body).i32(timeout);
        return plain(sendMessage(client, headerTexts(request, headers), HTTPCPOST));
    }

    struct Tls {
        std::string certificate, key, password;
        std::vector<std::string> headers;
    };
    SslReply httpsGet(const std::string& url, const std::string& query = "", const Tls& tls = {},
                      const char* session = "S1") {
        Frame request = wireframes::message(HTTPSGET, 1, session)
                            .text(url)
                            .text(tls.certificate)
                            .text(tls.key)
                            .text(tls.password)
                            .text(query)
                            .i32(10);
        return ssl(sendMessage(client, headerVariants(request, tls.headers), HTTPSGET));
    }
    SslReply httpsPost(const std::string& url, const std::string& body, const Tls& tls = {}) {
        Frame request = wireframes::message(HTTPSPOST)
                            .text(url)
                            .text(tls.certificate)
                            .text(tls.key)
                            .text(tls.password)
                            .text("")
                            .text(body)
                            .i32(10);
        return ssl(sendMessage(client, headerVariants(request, tls.headers), HTTPSPOST));
    }
    void setPass(const std::string& user, const std::string& password, const char* session = "S1") {
        Reply reply = sendMessage(
            client, wireframes::message(HTTPSETPASS, 1, session).text(user).text(password),
            HTTPSETPASS);
        EXPECT_TRUE(reply.complete());
    }
    std::pair<std::int32_t, std::string> lastStatus(const char* session = "S1") {
        Reply reply =
            sendMessage(client, wireframes::message(HTTPGETSTATUS, 1, session), HTTPGETSTATUS);
        const std::int32_t code = reply.i32();
        std::string desc = reply.text();
        EXPECT_TRUE(reply.complete());
        return {code, desc};
    }

    // The agent's HTTP trace switch, set by the web application's profile write (the key in
    // any letter case).
    void switchTraceOn(const char* key) {
        EXPECT_TRUE(agenttest::sendForBool(client,
                                           wireframes::message(WRITEPROFILESTR)
                                               .text("CONFIG")
                                               .text(key)
                                               .text("1")
                                               .text(agent.file("unused.ini")),
                                           WRITEPROFILESTR));
    }

    // A GET of the echo server's /headers, which answers with these response headers.
    void answering(const ServerProcess& server,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
        std::string query;
        for (const auto& [name, value] : headers)
            query +=
                (query.empty() ? "" : "&") + percentEncoded(name) + "=" + percentEncoded(value);
        EXPECT_EQ(get(base(server) + "/headers", query).status, 200);
    }
    static std::string percentEncoded(const std::string& text) {
        std::string out;
        for (const unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                out += static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    }

    // The echo server (tests/support/httpecho.py) on a free port, plain or with TLS.
    static std::unique_ptr<ServerProcess> echoServer(std::vector<std::string> extra = {}) {
        const int port = testsupport::freeLoopbackPort();
        std::vector<std::string> argv = {"python3", testsupport::httpEchoScript(), "--port",
                                         std::to_string(port)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<ServerProcess>(argv, port);
    }
    static std::string base(const ServerProcess& server, const char* scheme = "http",
                            const char* host = "127.0.0.1") {
        return std::string(scheme) + "://" + host + ":" + std::to_string(server.port());
    }

    AgentProcess agent;
    WsClient client;
};

// A listening socket on 127.0.0.1 that accepts nothing, to see whether anyone connected.
class Watch {
public:
    Watch() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
             ::listen(fd, 4) == 0 &&
             ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port = ntohs(address.sin_port);
    }
    ~Watch() { ::close(fd); }
    bool connected() const {
        struct pollfd p = {fd, POLLIN, 0};
        return ::poll(&p, 1, 100) > 0;
    }
    bool ok;
    int port = 0;

private:
    int fd;
};

TEST_F(HttpWire, PlainRequestsAgainstAFileServer) {
    testsupport::TempDir site;
    testsupport::writeFile(site.file("hello.txt"), "hello from the file server\n");
    const int port = testsupport::freeLoopbackPort();
    ServerProcess files({"python3", "-m", "http.server", std::to_string(port), "--bind",
                         "127.0.0.1", "--directory", site.path()},
                        port);
    ASSERT_TRUE(files.ready()) << files.output();
    startAgent(false);

    PlainReply found = get(base(files) + "/hello.txt");
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.desc, "OK");
    EXPECT_EQ(found.body, "hello from the file server\n");
    EXPECT_EQ(found.headers.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << found.headers;
    EXPECT_TRUE(contains(found.headers, "Content-Length: 27\r\n")) << found.headers;

    // Without a scheme the address gets "http://"; a 404 is an answer with its body.
    PlainReply missing = get("127.0.0.1:" + std::to_string(port) + "/missing.txt");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.desc, "Http Error");
    EXPECT_TRUE(contains(missing.body, "File not found")) << missing.body;
    EXPECT_EQ(missing.headers.rfind("HTTP/1.0 404", 0), 0u) << missing.headers;

    // The file server has no POST: its 501 is the answer.
    PlainReply posted = post(base(files) + "/hello.txt", "a=1");
    EXPECT_EQ(posted.status, 501);
    EXPECT_EQ(posted.desc, "Http Error");
}

TEST_F(HttpWire, PlainRequestsCarryTheirQueryHeadersAndBody) {
    auto echo = echoServer();
    ASSERT_TRUE(echo->ready());
    startAgent(false);

    PlainReply got = get(base(*echo) + "/echo", "id=7&name=x", 10, {"X-Trace-Id|abc|def"});
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(contains(got.body, "GET /echo?id=7&name=x HTTP/1.1\n")) << got.body;
    EXPECT_TRUE(contains(got.body, "X-Trace-Id: abc|def\n")) << got.body;
    EXPECT_TRUE(contains(got.body, "User-Agent: libcurl-agent/1.0\n")) << got.body;

    // HTTPCPOST takes its address as it is: no query field, the body as sent.
    PlainReply posted = post(base(*echo) + "/echo?from=post", "a=1&b=2", 10,
                             {"Content-Type|application/x-www-form-urlencoded"});
    EXPECT_EQ(posted.status, 200);
    EXPECT_TRUE(contains(posted.body, "POST /echo?from=post HTTP/1.1\n")) << posted.body;
    EXPECT_TRUE(contains(posted.body, "Content-Type: application/x-www-form-urlencoded\n"))
        << posted.body;
    EXPECT_TRUE(contains(posted.body, "\n\na=1&b=2")) << posted.body;
}

TEST_F(HttpWire, RefusedRequestsMakeNoConnection) {
    Watch watch;
    ASSERT_TRUE(watch.ok);
    startAgent(false);
    const std::string url = "http://127.0.0.1:" + std::to_string(watch.port) + "/x";

    // A line end in an item would end its header and start one the client never named.
    for (const PlainReply& refused :
         {get(url, "", 10, {"Accept: text/html"}), post(url, "body", 10, {"Good|1", "Bad"}),
          get(url, "", 10, {"X-Note|n\r\nAuthorization: Bearer injected"}),
          post(url, "body", 10, {"Good|1", "X-Note\n|n"})}) {
        EXPECT_EQ(refused.status, -30);
        EXPECT_EQ(refused.desc, "Reguest head Fail");
        EXPECT_EQ(refused.body, "");
        EXPECT_EQ(refused.headers, "");
    }
    for (const char* blank : {"", "   "}) {
        PlainReply none = get(blank);
        EXPECT_EQ(none.status, 404) << '"' << blank << '"';
        EXPECT_EQ(none.desc, "Url Not found");
        EXPECT_EQ(none.body, "");
    }
    EXPECT_FALSE(watch.connected()) << "a refused request reached the server";
}

TEST_F(HttpWire, FailedTransfersAnswerLibcurlsCodeAndText) {
    auto echo = echoServer();
    ASSERT_TRUE(echo->ready());
    startAgent(false);

    PlainReply refused = get("http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()));
    EXPECT_EQ(refused.status, 7);
    EXPECT_EQ(refused.desc, "Couldn't connect to server");
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(refused.headers, "");

    const auto start = std::chrono::steady_clock::now();
    PlainReply late = get(base(*echo) + "/slow", "s=8", 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(late.status, 28);
    EXPECT_EQ(late.desc, "Timeout was reached");
    EXPECT_LT(seconds, 6.0) << "the time-out of 1 s did not hold";

    // "http://" in the query adds no scheme; a file address is refused by scheme.
    PlainReply file = get("file:///etc/passwd", "x=http://");
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.desc, "Unsupported protocol");
    EXPECT_EQ(file.body, "");
    EXPECT_EQ(file.headers, "");

    // A redirect to a file is answered as it came, never followed.
    PlainReply moved = get(base(*echo) + "/redirect", "to=file:///etc/passwd");
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.desc, "Http Error");
    EXPECT_EQ(moved.body, "moved");
    EXPECT_TRUE(contains(moved.headers, "Location: file:///etc/passwd\r\n")) << moved.headers;
}

// A TLS echo server with a certificate of the test CA for localhost and 127.0.0.1.
class HttpsWire : public HttpWire {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki.make(keys.path()));
        tls = echoServer({"--tls", pki.serverCert, pki.serverKey, "--client-ca", pki.caCert});
        ASSERT_TRUE(tls->ready()) << tls->output();
    }
    void trust(const std::string& ca) {
        std::filesystem::copy_file(ca, agent.file("cacert.pem"),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    testsupport::TempDir keys;
    testsupport::TestPKI pki;
    std::unique_ptr<ServerProcess> tls;
};

TEST_F(HttpsWire, RequestsTrustTheBundleBesideTheBinary) {
    trust(pki.caCert);
    startAgent(false);
    EXPECT_EQ(lastStatus(), std::make_pair(0, std::string()));

    SslReply got = httpsGet(base(*tls, "https", "localhost") + "/echo", "q=1",
                            {"", "", "", {"X-Plain: as it stands"}});
    EXPECT_TRUE(got.ok);
    EXPECT_TRUE(contains(got.body, "GET /echo?q=1 HTTP/1.1\n")) << got.body;
    EXPECT_TRUE(contains(got.body, "X-Plain: as it stands\n")) << got.body;
    EXPECT_EQ(got.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.headers;
    EXPECT_EQ(lastStatus(), std::make_pair(200, std::string("OK")));

    SslReply posted = httpsPost(base(*tls, "https") + "/echo", "payload=1");
    EXPECT_TRUE(posted.ok);
    EXPECT_TRUE(contains(posted.body, "POST /echo HTTP/1.1\n")) << posted.body;
    EXPECT_TRUE(contains(posted.body, "\n\npayload=1")) << posted.body;

    // A server error is a completed transfer.
    SslReply error = httpsPost(base(*tls, "https") + "/status/500", "x");
    EXPECT_TRUE(error.ok);
    EXPECT_EQ(error.body, "status 500");
    EXPECT_EQ(lastStatus(), std::make_pair(500, std::string("Http Error")));

    // The client certificate and key of the message reach the server.
    SslReply client =
        httpsGet(base(*tls, "https") + "/echo", "", {pki.clientCert, pki.clientKey, "", {}});
    EXPECT_TRUE(client.ok);
    EXPECT_TRUE(contains(client.body, "client certificate: Test Client\n")) << client.body;

    // Plain requests trust the system's store, not the bundle, and leave the last HTTPS status
    // as it is.
    EXPECT_EQ(get(base(*tls, "https") + "/echo").status, 60);
    EXPECT_EQ(lastStatus().first, 200);
}

TEST_F(HttpsWire, ItemsHoldingALineEndAreRefusedBeforeAnyConnection) {
    Watch watch;
    ASSERT_TRUE(watch.ok);
    // With a bundle to trust, a request that were not refused would connect.
    trust(pki.caCert);
    startAgent(false);
    // The HTTPS messages take their items as they stand, but not one holding a line end.
    const std::string url = "https://127.0.0.1:" + std::to_string(watch.port) + "/x";
    const std::vector<std::function<SslReply()>> requests = {
        [&] {
            return httpsGet(url, "", {"", "", "", {"X-Note: n\r\nAuthorization: Bearer x"}});
        },
        [&] {
            return httpsPost(url, "body", {"", "", "", {"X-Good: 1", "X-Note: n\r"}});
        },
    };
    for (const auto& request : requests) {
        const SslReply refused = request();
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.body, "");
        EXPECT_EQ(refused.headers, "");
        EXPECT_EQ(lastStatus(), std::make_pair(-30, std::string("Reguest head Fail")));
    }
    EXPECT_FALSE(watch.connected()) << "a refused request reached the server";
    // The same item without its line end is sent.
    EXPECT_TRUE(httpsGet(base(*tls, "https") + "/echo", "", {"", "", "", {"X-Note: n"}}).ok);
}

TEST_F(HttpsWire, ServersNotVouchedForByTheBundleAreRefused) {
    startAgent(false);
    const std::string url = base(*tls, "https", "localhost") + "/echo";

    SslReply noBundle = httpsGet(url);
    EXPECT_FALSE(noBundle.ok);
    EXPECT_EQ(noBundle.body, "");
    EXPECT_EQ(lastStatus().first, 77);

    trust(pki.otherCaCert);
    EXPECT_FALSE(httpsGet(url).ok);
    EXPECT_EQ(lastStatus().first, 60);

    // The right CA, but a certificate for another name.
    trust(pki.caCert);
    auto wrongName = echoServer({"--tls", pki.wrongNameCert, pki.wrongNameKey});
    ASSERT_TRUE(wrongName->ready());
    EXPECT_FALSE(httpsGet(base(*wrongName, "https", "localhost") + "/echo").ok);
    EXPECT_EQ(lastStatus().first, 60);
    EXPECT_TRUE(httpsGet(url).ok);
}

TEST_F(HttpsWire, CredentialsArePerTerminalAndNeedAUser) {
    trust(pki.caCert);
    startAgent(false);
    const std::string url = base(*tls, "https") + "/echo";

    setPass("", "no-user-secret");
    SslReply none = httpsGet(url);
    EXPECT_FALSE(contains(none.body, "Authorization")) << none.body;

    setPass("alice", "s3cret");
    SslReply basic = httpsGet(url);
    EXPECT_TRUE(contains(basic.body, "Authorization: Basic " +
                                         utils::base64::encode(std::string("alice:s3cret")) + "\n"))
        << basic.body;

    // Another session and thread: a terminal of its own, without credentials or status.
    EXPECT_EQ(lastStatus("S2"), std::make_pair(0, std::string()));
    SslReply other = httpsGet(url, "", {}, "S2");
    EXPECT_TRUE(other.ok);
    EXPECT_FALSE(contains(other.body, "Authorization")) << other.body;
}

TEST_F(HttpsWire, TraceShowsBothBlocksWithoutSecretsAndNeverAPlainPost) {
    trust(pki.caCert);
    auto echo = echoServer();
    ASSERT_TRUE(echo->ready());
    startAgent(true);
    switchTraceOn("LogHttpFuncs");

    // Answers that do not echo the request: a body is traced as it is.
    get("http://user:url-secret@127.0.0.1:" + std::to_string(echo->port()) + "/status/200", "id=7",
        10,
        {"Authorization|Bearer bearer-secret", "Cookie|session=cookie-secret", "X-Seen|unlisted",
         "Accept|text/visible"});
    setPass("alice", "basic-secret");
    SslReply cookie = httpsGet(base(*tls, "https") + "/cookie", "", {"", "", "key-secret", {}});
    EXPECT_TRUE(cookie.ok);
    post(base(*echo) + "/echo", "plain-post-body");
    // A traced request after the POST: once its block is in the log, a block of the POST would
    // be there too.
    get(base(*echo) + "/status/202");
    ASSERT_TRUE(agent.waitForLog("Response Status Code 202"));

    const std::string log = agent.log();
    EXPECT_TRUE(agenttest::inOrder(
        log, {"LogHttpFuncs Connecting", "Method tHttpClient::Get", "httpMethod GET", "X-Seen:***",
              "Accept:text/visible", "argsUrl id=***", "LogHttpFuncs Received",
              "Response Status Code 200", "LogHttpFuncs Connecting", "/cookie",
              "LogHttpFuncs Received", "Set-Cookie: ***", "Response Body:\n(10 bytes)"}));
    for (const char* secret : {"bearer-secret", "cookie-secret", "url-secret", "basic-secret",
                               "key-secret", "plain-post-body", "tHttpClient::Quote", "unlisted"})
        EXPECT_FALSE(contains(log, secret)) << secret << " in the local log:\n" << log;
    EXPECT_FALSE(contains(agent.output(), "bearer-secret"));
}

TEST_F(HttpsWire, TraceTableNoSecretReachesLogOrConsole) {
    trust(pki.caCert);
    auto echo = echoServer();
    ASSERT_TRUE(echo->ready());
    startAgent(true);
    switchTraceOn("LogHttpFuncs");
    const std::string https = base(*tls, "https");
    // One row per carrier of a secret: what the request is, and the secret it carries.
    const std::vector<std::pair<std::string, std::function<void()>>> rows = {
        {"query-secret", [&] { get(base(*echo) + "/echo", "access_token=query-secret&sig=1"); }},
        {"api-key-secret",
         [&] { get(base(*echo) + "/echo", "", 10, {"X-Api-Key|api-key-secret"}); }},
        {"auth-token-secret",
         [&] {
             httpsGet(https + "/echo", "", {"", "", "", {"X-Auth-Token: auth-token-secret"}});
         }},
        {"post-body-secret", [&] { httpsPost(https + "/echo", "password=post-body-secret"); }},
        {"cookie-secret", [&] { httpsGet(https + "/cookie"); }},
        {"bearer-secret",
         [&] { get(base(*echo) + "/echo", "", 10, {"Authorization|Bearer bearer-secret"}); }},
        {"setpass-secret",
         [&] {
             setPass("alice", "setpass-secret");
             httpsGet(https + "/echo");
             setPass("", "");
         }},
        // Secrets in the answer: addresses in headers, and a header no name rule would catch.
        {"location-secret",
         [&] {
             answering(*echo, {{"Location", "https://app.example/cb?code=location-secret"}});
         }},
        {"content-location-secret",
         [&] {
             answering(*echo, {{"Content-Location", "/cb#access_token=content-location-secret"}});
         }},
        {"x-pass-secret",
         [&] {
             answering(*echo, {{"X-Pass", "x-pass-secret"}});
         }},
        {"location-parameter-secret",
         [&] {
             answering(*echo, {{"Location",
                                "https://app.example/app;jsessionid=location-parameter-secret"}});
         }},
        {"refresh-secret",
         [&] {
             answering(*echo, {{"Refresh", "5; url=https://u:refresh-secret@app.example/next?"
                                           "token=refresh-secret#refresh-secret"}});
         }},
        {"link-secret",
         [&] {
             answering(*echo, {{"Link", "<https://app.example/a?sig=link-secret>; rel=\"next\", "
                                        "</b#link-secret>; rel=prev"}});
         }},
        // Secrets in the request: the fragment (never sent), a path parameter (its segments
        // are shown), headers of no telling name, the password of an address holding "?", and
        // a header item holding a line end.
        {"request-fragment-secret",
         [&] { get(base(*echo) + "/echo#access_token=request-fragment-secret"); }},
        {"path-parameter-secret",
         [&] { get(base(*echo) + "/echo/kept;jsessionid=path-parameter-secret/end"); }},
        {"passwd-secret", [&] { get(base(*echo) + "/echo", "", 10, {"X-Passwd|passwd-secret"}); }},
        {"api-pass-secret",
         [&] {
             httpsGet(https + "/echo", "", {"", "", "", {"X-Api-Pass: api-pass-secret"}});
         }},
        {"userinfo-secret",
         [&] {
             get("http://alice:userinfo-secret?rest@127.0.0.1:" + std::to_string(echo->port()) +
                 "/echo");
         }},
        {"crlf-secret",
         [&] {
             get(base(*echo) + "/echo", "", 10, {"X-Note|n\r\nAuthorization: Bearer crlf-secret"});
         }},
    };
    for (const auto& [secret, request] : rows) {
        request();
        // Each request's received block is in the log before the next request is made.
        get(base(*echo) + "/status/203");
        ASSERT_TRUE(agent.waitForLog("Response Status Code 203")) << secret;
    }
    const std::string log = agent.log();
    const std::string console = agent.output();
    EXPECT_TRUE(contains(log, "argsUrl access_token=***&sig=***\n")) << log;
    EXPECT_TRUE(contains(log, "argsPost (25 bytes)\n")) << log;
    // What stays of each carrier: the shape, without the secret.
    for (const char* shape :
         {"\r\nLocation: https://app.example/cb?code=***\r\n", "\r\nContent-Location: /cb#***\r\n",
          "\r\nX-Pass: ***\r\n", "\r\nLocation: https://app.example/app;jsessionid=***\r\n",
          "/echo/kept;jsessionid=***/end\nhttpMethod GET\n",
          "\r\nRefresh: 5; url=https://***@app.example/next?token=***#***\r\n",
          "\r\nLink: <https://app.example/a?sig=***>; rel=\"next\", </b#***>; rel=prev\r\n",
          "/echo#***\nhttpMethod GET\n", "    X-Passwd:***\n", "    X-Api-Pass: ***\n",
          "url http://***\n", "    X-Note:***\n"})
        EXPECT_TRUE(contains(log, shape)) << shape << " not in the local log:\n" << log;
    for (const auto& [secret, request] : rows) {
        EXPECT_FALSE(contains(log, secret)) << secret << " in the local log:\n" << log;
        EXPECT_FALSE(contains(console, secret)) << secret << " on the console:\n" << console;
    }
    EXPECT_FALSE(contains(log, utils::base64::encode(std::string("alice:setpass-secret"))));
}

TEST_F(HttpWire, CredentialsAndCertificatesGoOnlyOverTls) {
    auto echo = echoServer();
    ASSERT_TRUE(echo->ready());
    startAgent(false);
    setPass("alice", "plain-secret");
    const std::string port = std::to_string(echo->port());
    // Typed http, and http made by the address rule: both answered, neither with credentials.
    for (const std::string& url :
         {"http://127.0.0.1:" + port + "/echo", "HTTP://127.0.0.1:" + port + "/echo",
          "127.0.0.1:" + port + "/echo"}) {
        SslReply got = httpsPost(url, "a=1");
        EXPECT_TRUE(got.ok) << url;
        EXPECT_TRUE(contains(got.body, "POST /echo HTTP/1.1\n")) << got.body;
        EXPECT_FALSE(contains(got.body, "Authorization")) << url << ":\n" << got.body;
        EXPECT_FALSE(contains(got.body, utils::base64::encode(std::string("alice:plain-secret"))));
    }
}

TEST_F(HttpWire, ATricklingServerHoldsARequestNoLongerThanItsTimeOut) {
    auto echo = echoServer();
    ASSERT_TRUE(echo->ready());
    startAgent(false);
    const auto started = std::chrono::steady_clock::now();
    PlainReply held = get(base(*echo) + "/trickle", "every=0.5", 5);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(held.status, 28) << held.desc; // libcurl's time-out
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::seconds(9));
    // The worker is free again: the next request is answered at once.
    EXPECT_EQ(get(base(*echo) + "/status/200").status, 200);
}

TEST_F(HttpWire, NoTraceWhileTheLocalLogIsOff) {
    auto echo = echoServer();
    ASSERT_TRUE(echo->ready());
    startAgent(false);
    switchTraceOn("LOGHTTPFUNCS");
    EXPECT_EQ(get(base(*echo) + "/echo").status, 200);
    EXPECT_FALSE(contains(agent.output(), "LogHttpFuncs")) << agent.output();
}

TEST_F(HttpWire, SecurityModuleAnswersAndTheModuleEndsWithItsTerminal) {
    testsupport::TempDir dir;
    const std::string destination = dir.file("exported.pem");
    startAgent(false);

    EXPECT_EQ(agenttest::sendForInt(
                  client, wireframes::message(HSMINITIALIZE).text("/no/module.so"), HSMINITIALIZE),
              0);
    for (const auto& [list, id] :
         {std::pair(wireframes::message(HSMSLOTLIST), HSMSLOTLIST),
          std::pair(wireframes::message(HSMOBJLIST).i32(1).text("module-secret"), HSMOBJLIST)}) {
        Reply reply = sendMessage(client, list, id);
        EXPECT_EQ(reply.i32(), 0);
        EXPECT_TRUE(reply.complete()) << wireframes::hex(reply.bytes());
    }
    for (std::uint16_t id : {HSMMODULUS, HSMEXPONENT}) {
        Reply reply = sendMessage(client, wireframes::message(id).text("key").text("pin"), id);
        EXPECT_EQ(reply.u8(), 0);
        EXPECT_EQ(reply.text(), "");
        EXPECT_TRUE(reply.complete());
    }
    Reply sign = sendMessage(
        client, wireframes::message(HSMPRIVSIGN).text("data").text("key").text("pin").i32(4),
        HSMPRIVSIGN);
    EXPECT_EQ(sign.text(), "");
    EXPECT_EQ(sign.text(), "");
    EXPECT_TRUE(sign.complete());
    for (const char* signature : {"c2lnbmF0dXJl\r\n", "%%% not base64"}) {
        Reply verify = sendMessage(
            client,
            wireframes::message(HSMPRIVVERY).text("key").text("data").i32(4).text(signature),
            HSMPRIVVERY);
        EXPECT_EQ(verify.u8(), 0);
        EXPECT_EQ(verify.text(), "");
        EXPECT_TRUE(verify.complete());
    }
    EXPECT_FALSE(agenttest::sendForBool(
        client, wireframes::message(HSMGETCERTFILE).text("key").text("pin").text(destination),
        HSMGETCERTFILE));
    EXPECT_FALSE(agenttest::sendForBool(
        client, wireframes::message(HSMGETKEYFILE).text("slot").text(destination).text("pin"),
        HSMGETKEYFILE));
    EXPECT_FALSE(std::filesystem::exists(destination));

    // The TLS client options and the proxy settings answer with the reply head alone.
    Frame options = wireframes::message(HTTPSSLCLIENT).i32(0).i32(0).i32(3).text("pass-secret");
    options.text("").text("").i32(0).i32(0).i32(0).i32(0).text("");
    EXPECT_TRUE(sendMessage(client, options, HTTPSSLCLIENT).complete());
    Frame options2 = wireframes::message(HTTPSSLCLIENT2).i32(0).i32(0).i32(-1).text("");
    options2.text("").text("").i32(0).i32(0).i32(0).i32(0).text("").u8(1);
    EXPECT_TRUE(sendMessage(client, options2, HTTPSSLCLIENT2).complete());
    EXPECT_TRUE(sendMessage(client,
                            wireframes::message(SETPROXY).text("proxy").i32(3128).text("u").text(
                                "proxy-secret"),
                            SETPROXY)
                    .complete());
    EXPECT_TRUE(
        sendMessage(client, wireframes::message(SETNOPROXYFOR).text("localhost"), SETNOPROXYFOR)
            .complete());

    // A terminal that finalised its module prints nothing when it quits; one that did not,
    // finalises it then.
    EXPECT_EQ(agenttest::sendForInt(client, wireframes::message(HSMINITIALIZE, 1, "S2").text("m"),
                                    HSMINITIALIZE),
              0);
    EXPECT_EQ(agenttest::sendForInt(client, wireframes::message(HSMFINALIZE, 1, "S2"), HSMFINALIZE),
              0);
    EXPECT_TRUE(sendMessage(client, wireframes::message(QUIT, 1, "S2"), QUIT).complete());
    EXPECT_TRUE(sendMessage(client, wireframes::message(QUIT), QUIT).complete());
    ASSERT_TRUE(agent.waitForOutput("HSMFinalize returned 0\n"));
    agent.type("quit\n");
    EXPECT_EQ(agent.waitExit(), 0);
    const std::string output = agent.output();
    EXPECT_EQ(output.find("HSMFinalize returned"), output.rfind("HSMFinalize returned"))
        << "finalised more than once:\n"
        << output;
    for (const char* secret : {"pass-secret", "proxy-secret", "module-secret"})
        EXPECT_FALSE(contains(output, secret)) << secret;
}

} // namespace
