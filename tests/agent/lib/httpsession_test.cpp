#include "httpsession.h"

#include "serverprocess.h"
#include "testpki.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::ServerProcess;
using testsupport::TempDir;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

tStringList lines(std::initializer_list<const char*> texts) {
    tStringList list;
    for (const char* text : texts)
        list.AddString(text);
    return list;
}

void addText(tVariantList& list, const char* text) {
    auto* item = new tVariant();
    item->ValueType('C');
    item->AsString() = text;
    list.Add(item);
}

void addNumber(tVariantList& list, double number) {
    auto* item = new tVariant();
    item->ValueType('N');
    item->AsNumber() = number;
    list.Add(item);
}

// Every trace block of the requests, in order.
struct TraceLog {
    HttpTrace trace() {
        HttpTrace t;
        t.on = true;
        t.sink = [this](const std::string& block) { blocks.push_back(block); };
        return t;
    }
    std::string all() const {
        std::string text;
        for (const std::string& block : blocks)
            text += block;
        return text;
    }
    std::vector<std::string> blocks;
};

class HttpSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki.make(dir.path()));
        tls = std::make_unique<ServerProcess>(
            echoArguments({"--tls", pki.serverCert, pki.serverKey}), tlsPort);
        ASSERT_TRUE(plain.ready());
        ASSERT_TRUE(tls->ready());
        session.setCABundle(pki.caCert);
    }

    std::vector<std::string> echoArguments(std::vector<std::string> extra) {
        tlsPort = testsupport::freeLoopbackPort();
        std::vector<std::string> argv = {"python3", testsupport::httpEchoScript(), "--port",
                                         std::to_string(tlsPort)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    static ServerProcess echo() { return testsupport::httpEchoServer(); }

    std::string plainBase() const { return "http://127.0.0.1:" + std::to_string(plain.port()); }
    std::string tlsBase() const { return "https://127.0.0.1:" + std::to_string(tls->port()); }

    TempDir dir;
    testsupport::TestPKI pki;
    ServerProcess plain = echo();
    int tlsPort = 0;
    std::unique_ptr<ServerProcess> tls;
    HttpSession session{HttpLookups{}};
    tString none;
    tVariantList noHeaders;
};

TEST_F(HttpSessionTest, PlainGetAddsTheQueryAndPostSendsTheBody) {
    HttpPlainReply got = httpPlainGet(tString((plainBase() + "/echo").c_str()), tString("id=7"), 10,
                                      lines({"X-One|1"}), HttpTrace{}, HttpLookups{});
    EXPECT_EQ(got.statusCode, 200);
    EXPECT_EQ(got.statusDesc, "OK");
    EXPECT_TRUE(contains(got.body, "GET /echo?id=7 HTTP/1.1\n")) << got.body;
    EXPECT_TRUE(contains(got.body, "X-One: 1\n")) << got.body;
    EXPECT_EQ(got.headers.rfind("HTTP/1.1 200", 0), 0u);

    HttpPlainReply posted = httpPlainPost(tString((plainBase() + "/echo").c_str()),
                                          tString("a=1&b=2"), 10, lines({}), HttpLookups{});
    EXPECT_TRUE(contains(posted.body, "POST /echo HTTP/1.1\n")) << posted.body;
    EXPECT_TRUE(contains(posted.body, "\n\na=1&b=2")) << posted.body;

    HttpPlainReply refused =
        httpPlainGet(tString(""), tString(""), 10, lines({}), HttpTrace{}, HttpLookups{});
    EXPECT_EQ(refused.statusCode, 404);
    EXPECT_EQ(refused.statusDesc, "Url Not found");
    HttpPlainReply badHeader = httpPlainPost(tString((plainBase() + "/echo").c_str()), tString(""),
                                             10, lines({"no bar"}), HttpLookups{});
    EXPECT_EQ(badHeader.statusCode, -30);
    EXPECT_EQ(badHeader.body, "");
}

TEST_F(HttpSessionTest, HttpsRequestsKeepTheLastStatus) {
    EXPECT_EQ(session.lastStatusCode(), 0);
    EXPECT_EQ(session.lastStatusDesc(), "");

    HttpSession::Reply ok = session.httpsGet(tString((tlsBase() + "/echo").c_str()), none, none,
                                             none, tString("x=1"), 10, noHeaders, HttpTrace{});
    EXPECT_TRUE(ok.ok);
    EXPECT_TRUE(contains(ok.body, "GET /echo?x=1 HTTP/1.1\n")) << ok.body;
    EXPECT_EQ(session.lastStatusCode(), 200);
    EXPECT_EQ(session.lastStatusDesc(), "OK");

    HttpSession::Reply error =
        session.httpsPost(tString((tlsBase() + "/status/500").c_str()), none, none, none, none,
                          tString("body"), 10, noHeaders, HttpTrace{});
    EXPECT_TRUE(error.ok) << "a completed transfer, whatever its status";
    EXPECT_EQ(error.body, "status 500");
    EXPECT_EQ(session.lastStatusCode(), 500);
    EXPECT_EQ(session.lastStatusDesc(), "Http Error");

    // An empty address with a query is not refused as empty: it fails in libcurl.
    HttpSession::Reply bad =
        session.httpsGet(none, none, none, none, tString("q=1"), 10, noHeaders, HttpTrace{});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(session.lastStatusCode(), 3);
    EXPECT_EQ(session.lastStatusDesc(), "URL using bad/illegal format or missing URL");

    // Plain-mode requests leave the last status alone.
    httpPlainGet(tString((plainBase() + "/status/404").c_str()), none, 10, lines({}), HttpTrace{},
                 HttpLookups{});
    EXPECT_EQ(session.lastStatusCode(), 3);

    // Without the CA bundle nothing is trusted.
    HttpSession other{HttpLookups{}};
    other.setCABundle(dir.file("cacert.pem"));
    HttpSession::Reply untrusted = other.httpsGet(tString((tlsBase() + "/echo").c_str()), none,
                                                  none, none, none, 10, noHeaders, HttpTrace{});
    EXPECT_FALSE(untrusted.ok);
    EXPECT_EQ(other.lastStatusCode(), 77);
}

TEST_F(HttpSessionTest, LaterRequestsOfASessionResumeItsTlsSession) {
    const tString echo((tlsBase() + "/echo").c_str());
    HttpSession::Reply first =
        session.httpsGet(echo, none, none, none, none, 10, noHeaders, HttpTrace{});
    ASSERT_TRUE(first.ok);
    EXPECT_FALSE(contains(first.body, "TLS session resumed")) << first.body;
    HttpSession::Reply second =
        session.httpsPost(echo, none, none, none, none, tString("x"), 10, noHeaders, HttpTrace{});
    EXPECT_TRUE(contains(second.body, "TLS session resumed")) << second.body;

    // Another terminal's session starts without them.
    HttpSession other{HttpLookups{}};
    other.setCABundle(pki.caCert);
    HttpSession::Reply fresh =
        other.httpsGet(echo, none, none, none, none, 10, noHeaders, HttpTrace{});
    ASSERT_TRUE(fresh.ok);
    EXPECT_FALSE(contains(fresh.body, "TLS session resumed")) << fresh.body;
}

TEST_F(HttpSessionTest, OnlyTextItemsAreHeadersAndCredentialsNeedAUser) {
    tVariantList items;
    addText(items, "X-Text: yes");
    addNumber(items, 42);
    addText(items, "X-Second: also");
    session.setCredentials(tString("user"), tString("pass"));
    HttpSession::Reply reply = session.httpsGet(tString((tlsBase() + "/echo").c_str()), none, none,
                                                none, none, 10, items, HttpTrace{});
    EXPECT_TRUE(contains(reply.body, "X-Text: yes\n")) << reply.body;
    EXPECT_TRUE(contains(reply.body, "X-Second: also\n")) << reply.body;
    EXPECT_TRUE(contains(reply.body, "X-Text: yes\nX-Second: also\n"))
        << "the number between them is no header:\n"
        << reply.body;
    EXPECT_TRUE(contains(reply.body, "Authorization: Basic dXNlcjpwYXNz\n")) << reply.body;

    session.setCredentials(tString(""), tString("pass"));
    reply = session.httpsGet(tString((tlsBase() + "/echo").c_str()), none, none, none, none, 10,
                             noHeaders, HttpTrace{});
    EXPECT_FALSE(contains(reply.body, "Authorization")) << reply.body;
}

TEST_F(HttpSessionTest, AnItemHoldingALineEndRefusesTheRequest) {
    session.httpsGet(tString((tlsBase() + "/echo").c_str()), none, none, none, none, 10, noHeaders,
                     HttpTrace{});
    ASSERT_EQ(session.lastStatusCode(), 200);
    tVariantList items;
    addText(items, "X-Good: 1");
    addText(items, "X-Note: n\r\nAuthorization: Bearer injected");
    TraceLog log;
    HttpSession::Reply reply =
        session.httpsPost(tString((tlsBase() + "/echo").c_str()), none, none, none, none,
                          tString("body"), 10, items, log.trace());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.headers, "");
    EXPECT_EQ(session.lastStatusCode(), -30);
    EXPECT_EQ(session.lastStatusDesc(), "Reguest head Fail");
    ASSERT_EQ(log.blocks.size(), 1u) << "refused before any transfer: no received block";
    EXPECT_TRUE(contains(log.blocks[0], "    X-Note: ***\n")) << log.blocks[0];
    EXPECT_FALSE(contains(log.blocks[0], "injected")) << log.blocks[0];
}

TEST_F(HttpSessionTest, ProxySettingsAreStored) {
    EXPECT_FALSE(session.proxy().enabled);
    session.setProxy(tString("proxy.example"), 3128, tString("pu"), tString("pp"));
    session.setNoProxyFor(tString("localhost,127.0.0.1"));
    EXPECT_TRUE(session.proxy().enabled);
    EXPECT_EQ(session.proxy().server, "proxy.example");
    EXPECT_EQ(session.proxy().port, 3128);
    EXPECT_EQ(session.proxy().user, "pu");
    EXPECT_EQ(session.proxy().password, "pp");
    EXPECT_EQ(session.proxy().noProxyList, "localhost,127.0.0.1");
    // Stored, not applied: the request still goes straight to the server.
    HttpSession::Reply reply = session.httpsGet(tString((tlsBase() + "/echo").c_str()), none, none,
                                                none, none, 10, noHeaders, HttpTrace{});
    EXPECT_TRUE(reply.ok);
    session.setProxy(tString(""), 0, tString(""), tString(""));
    EXPECT_FALSE(session.proxy().enabled);
}

TEST_F(HttpSessionTest, TraceShowsBothBlocksWithoutSecrets) {
    tVariantList items;
    addText(items, "Authorization: Bearer bearer-token-123");
    addText(items, "Cookie: sid=cookie-value-456");
    addText(items, "Proxy-Authorization: Basic proxy-secret-789");
    addText(items, "X-Unlisted: not-shown-either");
    addText(items, "Accept: text/plain");
    session.setCredentials(tString("http-user"), tString("http-password"));
    TraceLog log;
    std::string address =
        "https://url-user:url-pass@127.0.0.1:" + std::to_string(tls->port()) + "/cookie";
    HttpSession::Reply reply =
        session.httpsPost(tString(address.c_str()), none, none, tString("key-password"),
                          tString("q=1"), tString("posted=body"), 10, items, log.trace());
    ASSERT_TRUE(reply.ok);
    ASSERT_EQ(log.blocks.size(), 2u);
    const std::string& connecting = log.blocks[0];
    const std::string& received = log.blocks[1];
    EXPECT_TRUE(contains(connecting, "- LogHttpFuncs Connecting --------\n")) << connecting;
    EXPECT_TRUE(contains(connecting, "Method tHttpClient::Quote\n")) << connecting;
    EXPECT_TRUE(contains(connecting, "url https://***@127.0.0.1:")) << connecting;
    EXPECT_TRUE(contains(connecting, "httpMethod POST\n")) << connecting;
    EXPECT_TRUE(contains(connecting, "headers\n    Authorization: ***\n    Cookie: ***\n"
                                     "    Proxy-Authorization: ***\n    X-Unlisted: ***\n"
                                     "    Accept: text/plain\n"))
        << connecting;
    EXPECT_TRUE(contains(connecting, "argsUrl q=***\n")) << connecting;
    EXPECT_TRUE(contains(connecting, "argsPost (11 bytes)\n")) << connecting;
    EXPECT_TRUE(contains(received, "- LogHttpFuncs Received --------\n")) << received;
    EXPECT_TRUE(contains(received, "Response Status Code 200\n")) << received;
    EXPECT_TRUE(contains(received, "Response Status Desc: Success\n\n")) << received;
    EXPECT_TRUE(contains(received, "Set-Cookie: ***\r\n")) << received;
    EXPECT_TRUE(contains(received, "Response Body:\n(10 bytes)\n")) << received;
    std::string all = log.all();
    for (const char* secret :
         {"bearer-token-123", "cookie-value-456", "proxy-secret-789", "url-pass", "url-user",
          "cookie-secret", "http-password", "key-password", "not-shown-either"})
        EXPECT_FALSE(contains(all, secret)) << secret << " in\n" << all;
}

TEST_F(HttpSessionTest, TraceOfGetsAndRefusals) {
    TraceLog log;
    httpPlainGet(tString((plainBase() + "/echo").c_str()), none, 10, lines({}), log.trace(),
                 HttpLookups{});
    ASSERT_EQ(log.blocks.size(), 2u);
    EXPECT_TRUE(contains(log.blocks[0], "Method tHttpClient::Get\n"));
    EXPECT_TRUE(contains(log.blocks[0], "argsUrl \n")) << "an address without a query";
    EXPECT_FALSE(contains(log.blocks[0], "argsPost"));
    EXPECT_FALSE(contains(log.blocks[0], "headers\n"));

    TraceLog refused;
    httpPlainGet(tString((plainBase() + "/echo").c_str()), none, 10, lines({"bad header"}),
                 refused.trace(), HttpLookups{});
    ASSERT_EQ(refused.blocks.size(), 1u) << "refused before any transfer: no received block";
    EXPECT_TRUE(contains(refused.blocks[0], "LogHttpFuncs Connecting"));

    TraceLog failed;
    httpPlainGet(
        tString(("http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort())).c_str()),
        none, 10, lines({}), failed.trace(), HttpLookups{});
    ASSERT_EQ(failed.blocks.size(), 2u);
    EXPECT_TRUE(contains(failed.blocks[1], "Response Status Code 7\n"));
    EXPECT_TRUE(contains(failed.blocks[1], "Response Status Desc: Received Nothing\n"));

    TraceLog off;
    HttpTrace quiet = off.trace();
    quiet.on = false;
    httpPlainGet(tString((plainBase() + "/echo").c_str()), none, 10, lines({}), quiet,
                 HttpLookups{});
    EXPECT_TRUE(off.blocks.empty());
}

} // namespace
