/*
 * Exercises the TLS socket layer, tSSLSocketAPI as server and tSSLSocketClientAPI as client, on
 * loopback against openssl s_server and s_client processes and against each other. Exposed derives
 * from either class to read protected state: the context, the connection, the time-out flag and
 * the verify result. The TLSSockets fixture builds a test PKI in a temporary directory and resets
 * the process-wide SSL option block before and after each test. serveWith puts a certificate
 * record into that block for sockets created after it. TLSPair adds a bound listener and a helper
 * that connects a client while a second thread accepts it. Most tests run a table of cases in a
 * loop and tag each failure with the case's what text.
 */
#include "sslsocketapi.h"
#include "sslsocketclientapi.h"

#include "certificateaccessdefault.h"
#include "sslcontext.h"
#include "systexts.h"

#include "serverprocess.h"
#include "testpki.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::ServerProcess;
using testsupport::TempDir;

// The protected state the tests look at.
template <class Base> class Exposed : public Base {
public:
    using Base::Base;
    // True while the socket holds an SSL context. Initialize creates one, and the options test
    // expects Close to release it.
    bool hasContext() const { return this->sslCtx != nullptr; }
    bool hasConnection() const { return this->sslConn != nullptr; }
    bool waitTimedOut() const { return this->timedOut; }
    // Gives -1 when no connection object exists. This differs from X509_V_OK (0), so a case that
    // expects a verify code fails if the socket never got as far as creating a connection.
    long verifyResult() const { return this->sslConn ? SSL_get_verify_result(this->sslConn) : -1; }
    // Sets the protected optionsCopied flag. In the cases below, AcceptSslWT then performs the
    // handshake together with the accept; without the flag it returns a socket that is connected
    // but has no handshake yet.
    void copyOptionsToAccepted() { this->optionsCopied = true; }
};
using Client = Exposed<tSSLSocketClientAPI>;
using Server = Exposed<tSSLSocketAPI>;

// Copies the socket's last error text into a std::string so expectations can compare it with
// literals.
std::string lastErrorText(tSocketBase& socket) {
    tString text;
    socket.GetLastErrorStr(text);
    return text.c_str();
}

// Starts openssl s_server on a free loopback port with the given certificate and key. -www makes
// it answer an HTTP GET with a status page, and any extra arguments (such as -Verify) go after the
// fixed ones. Callers check ready() before connecting.
ServerProcess tlsServer(const std::string& cert, const std::string& key,
                        const std::vector<std::string>& extra = {}) {
    // Drawn before the process starts, because the server needs the port in its -accept argument.
    int port = testsupport::freeLoopbackPort();
    std::vector<std::string> argv = {
        "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
        "-cert",   cert,       "-key",    key,
        "-www",    "-quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return ServerProcess(argv, port);
}

// Everything the peer sends until it closes or two seconds pass without data.
std::string receiveAll(tSocketBase& socket) {
    std::string all;
    char buffer[4096];
    // Receive with a time-out of 2 returns 0 or less on end of stream, on a time-out or on an
    // error, and any of these ends the loop.
    for (int n; (n = socket.Receive(buffer, sizeof buffer, 0, 2)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    return all;
}

class TLSSockets : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears whatever an earlier test left in the process-wide block, since the sockets
        // created here copy that block.
        cleanSSLOptions();
        ASSERT_TRUE(pki.make(dir.path()));
        serverBundle = dir.file("server-and-ca.pem");
        // The bundle holds the server certificate followed by the test CA. Serving from it lets
        // the server verify client certificates issued by that CA, which the trustClientCA cases
        // rely on.
        testsupport::writeFile(serverBundle, testsupport::readFile(pki.serverCert) +
                                                 testsupport::readFile(pki.caCert));
    }
    void TearDown() override {
        // Clears both the process-wide block and OpenSSL's per-thread error queue, so
        // ERR_peek_error checks in later tests start from an empty queue.
        cleanSSLOptions();
        ERR_clear_error();
    }

    // The record every accepted socket takes from the process-wide block.
    void serveWith(const std::string& certificateFile) {
        // Sockets take this block when they are constructed, so callers must run this before
        // creating the listener that should use it.
        SSLOptions* defaults = SSLOptionsDefault();
        // The block owns its record. Deleting the old one first keeps repeated calls inside a case
        // loop from leaking.
        delete defaults->certificateConfig;
        defaults->certificateConfig = new CertificateAccessConfig();
        // The DEFAULT type is the access type these tests use; SetUpOutcomesAndFailureTexts shows
        // an unknown type failing with "Access Factory".
        defaults->certificateConfig->common = {{"type", "DEFAULT"}};
        defaults->certificateConfig->server = {{"cert.filename", certificateFile},
                                               {"key.filename", pki.serverKey}};
    }

    TempDir dir;
    testsupport::TestPKI pki;
    std::string serverBundle; // the server certificate, then the test CA
};

// ---------------------------------------------------------------------------------------------
// The client verifies its server (against openssl s_server)

TEST_F(TLSSockets, ClientVerifiesTheServer) {
    // A second self-signed certificate whose name is wrong.example, made at run time. It checks
    // that acceptSelfSigned still applies the host name check.
    std::string otherSelfSigned = dir.file("wrongself.crt");
    std::string otherSelfSignedKey = dir.file("wrongself.key");
    ASSERT_EQ(testsupport::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256"
                               " -nodes -days 2 -subj /CN=wrong.example"
                               " -addext subjectAltName=DNS:wrong.example -keyout '" +
                               otherSelfSignedKey + "' -out '" + otherSelfSigned +
                               "' >/dev/null 2>&1"),
              0);
    ServerProcess signedServer = tlsServer(pki.serverCert, pki.serverKey);
    ServerProcess selfSigned = tlsServer(pki.selfSignedCert, pki.selfSignedKey);
    ServerProcess wrongName = tlsServer(pki.wrongNameCert, pki.wrongNameKey);
    ServerProcess wrongSelfSigned = tlsServer(otherSelfSigned, otherSelfSignedKey);
    // All four servers must be listening before any case connects.
    for (ServerProcess* server : {&signedServer, &selfSigned, &wrongName, &wrongSelfSigned})
        ASSERT_TRUE(server->ready());

    // One source serves every socket, as it may across reconnections: each new context must
    // get the CA certificates again.
    CertificateAccessDefault source;
    // Maps handed to SetCertificateAccess: testCA names the CA that signed the servers'
    // certificates, and otherCA names an unrelated one.
    CertificateConfigMap testCA{{"cert.filename", pki.caCert}};
    CertificateConfigMap otherCA{{"cert.filename", pki.otherCaCert}};
    // NONE skips SetCertificateAccess, so the client verifies against the system store alone.
    enum CA { NONE, TEST_CA, OTHER_CA };
    struct Case {
        const char* what;
        int port;
        const char* host;
        CA ca;
        bool acceptSelfSigned;
        // Passed to SetCliCertVerify. The second case shows that level CLIENT_CERT_VERIFY_NONE
        // does not turn off server verification.
        int cliCertVerify;
        bool connects;
        // Expected from SSL_get_verify_result whether or not the connect succeeds. status is what
        // GetPeerCertificate should return and is only checked when the case connects, so -1 there
        // is never compared.
        long verifyResult;
        int status;
    };
    const int s = signedServer.port(), self = selfSigned.port(), wrong = wrongName.port(),
              wrongSelf = wrongSelfSigned.port();
    // Admitting a self-signed server still leaves its verify result at
    // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT; only the status turns into
    // PEER_CERTIFICATE_SELF_SIGNED. acceptSelfSigned excuses neither an unknown issuing CA nor a
    // wrong name.
    const std::vector<Case> cases = {
        {"system store alone refuses a throwaway CA", s, "localhost", NONE, false, 0, false,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, -1},
        {"client-certificate level 0 does not switch checking off", s, "localhost", NONE, false,
         CLIENT_CERT_VERIFY_NONE, false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, -1},
        {"the configured CA is trusted", s, "localhost", TEST_CA, false, 0, true, X509_V_OK,
         PEER_CERTIFICATE_OK},
        {"again, in a new socket", s, "localhost", TEST_CA, false, 0, true, X509_V_OK,
         PEER_CERTIFICATE_OK},
        {"an address goes through the IP check", s, "127.0.0.1", TEST_CA, false, 0, true, X509_V_OK,
         PEER_CERTIFICATE_OK},
        {"wrong host name", wrong, "localhost", TEST_CA, false, 0, false,
         X509_V_ERR_HOSTNAME_MISMATCH, -1},
        {"wrong address", wrong, "127.0.0.1", TEST_CA, false, 0, false,
         X509_V_ERR_IP_ADDRESS_MISMATCH, -1},
        {"another CA", s, "localhost", OTHER_CA, false, 0, false,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, -1},
        {"acceptSelfSigned does not excuse an unknown CA", s, "localhost", NONE, true, 0, false,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, -1},
        {"self-signed refused by default", self, "localhost", NONE, false, 0, false,
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, -1},
        {"self-signed admitted on request", self, "localhost", NONE, true, 0, true,
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, PEER_CERTIFICATE_SELF_SIGNED},
        {"self-signed admitted by address", self, "127.0.0.1", NONE, true, 0, true,
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, PEER_CERTIFICATE_SELF_SIGNED},
        {"self-signed with a wrong name", wrongSelf, "localhost", NONE, true, 0, false,
         X509_V_ERR_HOSTNAME_MISMATCH, -1},
    };
    for (const Case& c : cases) {
        // Each case builds a new client and so a new context, while the same source serves all of
        // them.
        Client client(c.host, static_cast<unsigned short>(c.port), SOCKET_STREAM);
        client.SetCliCertVerify(static_cast<enClientCertVerify>(c.cliCertVerify));
        client.SetOption(SSL_OPTION_ACCEPT_SELF_SIGNED, c.acceptSelfSigned ? 1 : 0);
        if (c.ca != NONE)
            client.SetCertificateAccess(&source, c.ca == TEST_CA ? &testCA : &otherCA);
        client.SetEnableGetPeerCertificate(true);
        // Stdout is captured so each case can expect that connecting prints nothing, on failure as
        // well as on success.
        testing::internal::CaptureStdout();
        bool connected = client.Connect(5);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        EXPECT_EQ(connected, c.connects) << c.what;
        // IsOnError must mirror the connect result exactly, so a refused verification is recorded
        // as an error state.
        EXPECT_EQ(client.IsOnError(), !c.connects) << c.what;
        EXPECT_EQ(client.verifyResult(), c.verifyResult) << c.what;
        if (!connected)
            continue;
        EXPECT_EQ(client.GetPeerCertificate(), c.status) << c.what;
        // Every server that a case can reach successfully presents a certificate whose CN is
        // localhost, so the subject check holds in each connecting case.
        auto* parser = static_cast<X509Parser*>(client.GetPeerCertificateParser());
        ASSERT_NE(parser, nullptr) << c.what;
        EXPECT_EQ(parser->GetSubjectTable().at("CN"), "localhost") << c.what;
    }
    // The test CA path was handed over in five cases yet appears in the source's registeredCAs
    // exactly once.
    EXPECT_EQ(source.registeredCAs.count(pki.caCert), 1u);
}

// The client's CA and certificate come only from a certificate record set with SetOption, never
// from SetCertificateAccess. The server can only be verified if the record provides the CA.
TEST_F(TLSSockets, ClientCertificateAndCAFromTheRecord) {
    // -Verify 1 makes s_server demand a client certificate and check it against the test CA. The
    // second server asks for none.
    ServerProcess asks =
        tlsServer(pki.serverCert, pki.serverKey, {"-Verify", "1", "-CAfile", pki.caCert});
    ServerProcess asksNothing = tlsServer(pki.serverCert, pki.serverKey);
    ASSERT_TRUE(asks.ready());
    ASSERT_TRUE(asksNothing.ready());
    std::string clientBundle = dir.file("client-and-ca.pem");
    testsupport::writeFile(clientBundle, testsupport::readFile(pki.clientCert) +
                                             testsupport::readFile(pki.caCert));
    struct Case {
        const char* what;
        int port;
        CertificateConfigMap client;
        CertificateConfigMap secondClient;
        // Whether the s_server status page shows the client's subject, which it prints when a
        // client certificate was presented.
        bool presentsCertificate;
    };
    const std::vector<Case> cases = {
        {"the client map's file holds the CA after the certificate",
         asks.port(),
         {{"cert.filename", clientBundle}, {"key.filename", pki.clientKey}},
         {},
         true},
        // The second map's certificate takes the first one's place (and the key no longer
        // fits it), so no client certificate goes out; the map's CA verifies the server.
        {"the CA in the second client map",
         asksNothing.port(),
         {{"cert.filename", pki.clientCert}, {"key.filename", pki.clientKey}},
         {{"cert.filename", pki.caCert}},
         false},
    };
    for (const Case& c : cases) {
        CertificateAccessConfig config;
        config.common = {{"type", "DEFAULT"}};
        config.client = c.client;
        config.secondClient = c.secondClient;
        Client client("localhost", static_cast<unsigned short>(c.port), SOCKET_STREAM);
        client.SetOption(SSL_OPTION_CERTIFICATE_CONFIG, &config);
        // The verify result is streamed on failure so a refused handshake shows its reason.
        ASSERT_TRUE(client.Connect(5)) << c.what << ": " << client.verifyResult();
        // An HTTP/1.0 request makes s_server -www send its page and close, and that close is what
        // ends receiveAll.
        std::string request = "GET / HTTP/1.0\r\n\r\n";
        EXPECT_EQ(client.Send(request.data(), static_cast<unsigned>(request.size()), 0),
                  static_cast<int>(request.size()));
        std::string page = receiveAll(client);
        EXPECT_NE(page.find("HTTP/1.0 200"), std::string::npos) << c.what;
        EXPECT_EQ(page.find("Subject: CN=Test Client") != std::string::npos, c.presentsCertificate)
            << c.what;
        // The received-byte counter must equal the decrypted page length.
        EXPECT_EQ(client.BytesRecv(), page.size());
    }
}

// ---------------------------------------------------------------------------------------------
// The server keeps the client-certificate levels (against openssl s_client)

TEST_F(TLSSockets, ServerKeepsTheClientCertificateLevels) {
    // Three accept paths. ACCEPT_WT waits for a pending connection, then accepts and handshakes.
    // ACCEPT_SSL_WT sets optionsCopied so AcceptSslWT handshakes as well. HANDSHAKE_SSL_WT accepts
    // with AcceptSslWT and then calls the listener's HandShakeSslWT separately.
    enum How { ACCEPT_WT, ACCEPT_SSL_WT, HANDSHAKE_SSL_WT };
    struct Case {
        const char* what;
        How how;
        // level is cast to enClientCertVerify. peerCheck turns on peer-certificate retrieval,
        // trustClientCA serves from the bundle that includes the CA, and clientCertificate makes
        // s_client present one.
        int level;
        bool peerCheck;
        bool trustClientCA;
        bool clientCertificate;
        bool handshake;
        int status;
    };
    // Level 3 rejects a client certificate that cannot be verified and, in the ACCEPT_WT case, a
    // missing one. Level 2 and peer checking at level 0 let an unverified certificate through with
    // PEER_CERTIFICATE_NOT_VERIFIED. Peer checking without any client certificate reports
    // PEER_CERTIFICATE_NONE.
    const std::vector<Case> cases = {
        {"level 0 asks for nothing", HANDSHAKE_SSL_WT, 0, false, false, true, true,
         PEER_CERTIFICATE_NOT_ENABLED},
        {"peer checking asks even at level 0, failure visible", HANDSHAKE_SSL_WT, 0, true, false,
         true, true, PEER_CERTIFICATE_NOT_VERIFIED},
        {"level 2 lets an unverified one through, visibly", HANDSHAKE_SSL_WT, 2, true, false, true,
         true, PEER_CERTIFICATE_NOT_VERIFIED},
        {"level 3 refuses it", HANDSHAKE_SSL_WT, 3, false, false, true, false, -1},
        {"level 3 with the client's CA trusted", HANDSHAKE_SSL_WT, 3, true, true, true, true,
         PEER_CERTIFICATE_OK},
        {"a listener's level 3 reaches the accepted socket", ACCEPT_WT, 3, false, true, false,
         false, -1},
        {"level 1 with the CA trusted", ACCEPT_WT, 1, true, true, true, true, PEER_CERTIFICATE_OK},
        {"peer checking without a client certificate", ACCEPT_WT, 0, true, true, false, true,
         PEER_CERTIFICATE_NONE},
        {"options copied: the handshake comes with the accept", ACCEPT_SSL_WT, 2, true, true, true,
         true, PEER_CERTIFICATE_OK},
        {"options copied, level 2, untrusted", ACCEPT_SSL_WT, 2, true, false, true, true,
         PEER_CERTIFICATE_NOT_VERIFIED},
    };
    for (const Case& c : cases) {
        // Runs before the listener is constructed because the listener copies the process-wide
        // block at that point.
        serveWith(c.trustClientCA ? serverBundle : pki.serverCert);
        int port = testsupport::freeLoopbackPort();
        Server listener("127.0.0.1", static_cast<unsigned short>(port), SOCKET_STREAM);
        ASSERT_TRUE(listener.Bind()) << c.what;
        ASSERT_TRUE(listener.Listen(4)) << c.what;
        // Levels are set on the listener only. The accepted sockets must inherit them, as the "a
        // listener's level 3 reaches the accepted socket" case checks.
        listener.SetCliCertVerify(static_cast<enClientCertVerify>(c.level));
        listener.SetEnableGetPeerCertificate(c.peerCheck);
        if (c.how == ACCEPT_SSL_WT)
            listener.copyOptionsToAccepted();
        // -ign_eof keeps s_client connected after its standard input ends, so the server side
        // decides when the connection ends.
        std::vector<std::string> argv = {"openssl", "s_client", "-connect",
                                         "127.0.0.1:" + std::to_string(port), "-ign_eof"};
        if (c.clientCertificate)
            argv.insert(argv.end(), {"-cert", pki.clientCert, "-key", pki.clientKey});
        ServerProcess client(argv, 0);

        testing::internal::CaptureStdout();
        std::unique_ptr<tSSLSocketAPI> accepted;
        bool handshake = false;
        switch (c.how) {
        case ACCEPT_WT:
            // A pending connection is awaited first so that AcceptWT with a time-out of 0 finds
            // it.
            ASSERT_TRUE(listener.WaitForReceive(10, 0)) << c.what;
            accepted.reset(listener.AcceptWT(0));
            handshake = accepted != nullptr;
            break;
        case ACCEPT_SSL_WT:
            accepted.reset(listener.AcceptSslWT(10));
            handshake = accepted != nullptr;
            break;
        case HANDSHAKE_SSL_WT:
            accepted.reset(listener.AcceptSslWT(10));
            ASSERT_NE(accepted, nullptr) << c.what;
            handshake = listener.HandShakeSslWT(accepted.get());
            break;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        EXPECT_EQ(handshake, c.handshake) << c.what;
        if (handshake) {
            EXPECT_EQ(accepted->GetPeerCertificateStatusCode(), c.status) << c.what;
            // A certificate parser is only expected when the peer certificate verified as OK.
            EXPECT_EQ(accepted->GetPeerCertificateParser() != nullptr,
                      c.status == PEER_CERTIFICATE_OK)
                << c.what;
        }
        // Freeing the accepted socket closes the connection, so s_client exits and is waited for
        // before the next case starts its own.
        accepted.reset();
        client.wait(5000);
    }
}

// ---------------------------------------------------------------------------------------------
// Data between a server and a client socket of this layer

class TLSPair : public TLSSockets {
protected:
    void SetUp() override {
        TLSSockets::SetUp();
        // The listener is built after the record is set, so the sockets it accepts have a server
        // certificate.
        serveWith(pki.serverCert);
        port = testsupport::freeLoopbackPort();
        listener =
            std::make_unique<Server>("127.0.0.1", static_cast<unsigned short>(port), SOCKET_STREAM);
        ASSERT_TRUE(listener->Bind());
        ASSERT_TRUE(listener->Listen(4));
    }

    // Connects a client trusting the test CA (by address) and accepts it.
    void connect(tSSLSocketAPI& client, const std::function<bool()>& connectCall) {
        // Accepting runs on its own thread because the client's Connect performs the handshake and
        // needs the server side to accept and answer at the same time. In one thread, Connect
        // would wait for a server that never responds.
        std::thread acceptor([this] {
            if (listener->WaitForReceive(10, 0))
                server.reset(listener->AcceptWT(0));
        });
        // Each test fills caMap's cert.filename with the test CA before calling connect, so the
        // client trusts the server's certificate.
        client.SetCertificateAccess(&caSource, &caMap);
        EXPECT_TRUE(connectCall());
        acceptor.join();
        // A non-null server after the join means both the accept and the server-side handshake
        // succeeded within the wait.
        ASSERT_NE(server, nullptr);
    }
    void connect(Client& client) {
        connect(client, [&client] { return client.Connect(5); });
    }

    void serverSends(const std::string& bytes) {
        // const_cast is needed only because Send's buffer parameter is non-const.
        ASSERT_EQ(
            server->Send(const_cast<char*>(bytes.data()), static_cast<unsigned>(bytes.size()), 0),
            static_cast<int>(bytes.size()));
    }

    int port = 0;
    std::unique_ptr<Server> listener;
    std::unique_ptr<tSSLSocketAPI> server;
    CertificateAccessDefault caSource;
    CertificateConfigMap caMap{{"cert.filename", ""}};
};

TEST_F(TLSPair, LinesAsTheSocketReaderStoresThem) {
    caMap["cert.filename"] = pki.caCert;
    Client client("127.0.0.1", static_cast<unsigned short>(port), SOCKET_STREAM);
    connect(client);
    struct Case {
        const char* what;
        std::string sent;
        // size is the buffer length passed to ReceiveLine, count its return value, and line the
        // bytes it stored before the NUL.
        int size;
        int count;
        std::string line;
        std::string rest; // what a plain Receive gives next
    };
    // Traces: with size 4 and "abcdef\n", three bytes fit before the NUL at index 3, so "abc"
    // returns and "def\n" stays buffered. With size 3 and "a\rX", 'a' and '\r' fill indices 0 and
    // 1 and index 2 must hold the NUL, so the call stops before reading the X. Size 1 leaves room
    // only for the NUL and consumes nothing.
    const std::vector<Case> cases = {
        {"CR LF ends the line", "ab\r\nc", 16, 4, "ab\r\n", "c"},
        {"LF alone ends it", "ab\nc", 16, 3, "ab\n", "c"},
        {"CR followed by another byte goes on", "ab\rc\nd", 16, 5, "ab\rc\n", "d"},
        {"size 1 reads nothing", "xyz", 1, 0, "", "xyz"},
        {"room for one byte at the CR keeps the NUL", "a\rX", 3, 2, "a\r", "X"},
        {"a full buffer stops the line", "abcdef\n", 4, 3, "abc", "def\n"},
    };
    for (const Case& c : cases) {
        serverSends(c.sent);
        // One byte beyond size, and every byte starts as '#', so a zero at index size-1 can only
        // come from ReceiveLine.
        std::vector<char> buffer(static_cast<size_t>(c.size) + 1, '#');
        int count = client.ReceiveLine(buffer.data(), c.size, 2);
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(count)), c.line) << c.what;
        // Every case expects the last byte within size to be NUL, including a short line that ends
        // well before it.
        EXPECT_EQ(buffer[static_cast<size_t>(c.size) - 1], 0) << c.what << ": NUL kept";
        char rest[64];
        // A plain Receive right after shows which bytes ReceiveLine left buffered.
        int n = client.Receive(rest, sizeof rest, 0, 2);
        EXPECT_EQ(std::string(rest, static_cast<size_t>(n > 0 ? n : 0)), c.rest) << c.what;
    }
    // A line that never ends gives what came once the wait runs out.
    serverSends("ab");
    char buffer[16];
    // No line end arrives. After the one-unit wait, the call returns the two bytes received so
    // far, followed by a NUL.
    EXPECT_EQ(client.ReceiveLine(buffer, sizeof buffer, 1), 2);
    EXPECT_STREQ(buffer, "ab");
}

TEST_F(TLSPair, ReceiveWaitsSendsAndCounts) {
    caMap["cert.filename"] = pki.caCert;
    Client client("127.0.0.1", static_cast<unsigned short>(port), SOCKET_STREAM);
    connect(client);
    // ServerText reports the host given at construction.
    EXPECT_EQ(client.ServerText(), "127.0.0.1");
    EXPECT_TRUE(client.HasSocket());
    EXPECT_TRUE(client.isConnectionSecure());

    char byte;
    // A time-out of 0 with nothing buffered returns 0 and raises the time-out flag without marking
    // an error.
    EXPECT_EQ(client.Receive(&byte, 1, 0, 0), 0) << "nothing buffered: one poll";
    EXPECT_TRUE(client.waitTimedOut());
    EXPECT_FALSE(client.IsOnError());
    // A zero-length Send returns 0.
    EXPECT_EQ(client.Send(&byte, 0, 0), 0);

    // A megabyte each way, in whatever pieces TLS makes of it.
    std::string block = testsupport::randomBytes(1 << 20, 7);
    // The echo thread reads until it holds the whole block and only then sends it back. It must
    // read while the main thread is still sending, or the connection's buffers would fill and the
    // megabyte Send would stall.
    std::thread echo([&] {
        std::string got;
        char buffer[16384];
        while (got.size() < block.size()) {
            int n = server->Receive(buffer, sizeof buffer, 0, 5);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        server->Send(got.data(), static_cast<unsigned>(got.size()), 0);
    });
    EXPECT_EQ(client.Send(block.data(), static_cast<unsigned>(block.size()), 0),
              static_cast<int>(block.size()));
    std::string back;
    char buffer[16384];
    while (back.size() < block.size()) {
        int n = client.Receive(buffer, sizeof buffer, 0, 5);
        if (n <= 0)
            break;
        back.append(buffer, static_cast<size_t>(n));
    }
    echo.join();
    // Compared as a single boolean so that a mismatch does not print two megabytes of data.
    EXPECT_TRUE(back == block);
    // The counters track application bytes, not TLS record bytes, so each equals the block size
    // exactly.
    EXPECT_EQ(client.BytesSend(), block.size());
    EXPECT_EQ(client.BytesRecv(), block.size());
    EXPECT_EQ(server->BytesRecv(), block.size());
}

TEST_F(TLSPair, APartialRecordEndsInTheTimeOut) {
    caMap["cert.filename"] = pki.caCert;
    Client client("127.0.0.1", static_cast<unsigned short>(port), SOCKET_STREAM);
    connect(client);
    // A record header that promises bytes which never come, written past TLS: the socket is
    // readable, but no record can be completed.
    const unsigned char header[] = {0x17, 0x03, 0x03, 0x00, 0x40};
    // Writing through the server's raw descriptor bypasses its TLS layer. MSG_NOSIGNAL keeps a
    // failed write from raising SIGPIPE in the test.
    ASSERT_EQ(::send(server->Handle(), header, sizeof header, MSG_NOSIGNAL), 5);
    char buffer[16];
    auto start = std::chrono::steady_clock::now();
    // With a readable socket but an incomplete record, the call returns 0 once its time-out of 1
    // expires. It is treated as a time-out, not as an error.
    EXPECT_EQ(client.Receive(buffer, sizeof buffer, 0, 1), 0);
    EXPECT_TRUE(client.waitTimedOut());
    EXPECT_FALSE(client.IsOnError());
    // Bounded by the call's own time-out, not by the peer: a hang would stop here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(TLSPair, APeerThatWentAwayEndsReadsAndWritesWithoutASignal) {
    caMap["cert.filename"] = pki.caCert;
    Client client("127.0.0.1", static_cast<unsigned short>(port), SOCKET_STREAM);
    connect(client);
    server->Reset(); // an abortive close: the connection is reset
    // Writing on a reset connection raises SIGPIPE unless it is held back; the test process
    // would end here.
    std::string block(64 * 1024, 'x');
    int last = 1;
    // The first sends can still land in kernel buffers before the reset reaches the client, so up
    // to 20 blocks of 64 KiB are sent until one fails.
    for (int i = 0; i < 20 && last > 0; ++i)
        last = client.Send(block.data(), static_cast<unsigned>(block.size()), 0);
    EXPECT_LE(last, 0);
    EXPECT_TRUE(client.IsOnError());
    char buffer[16];
    // Once the error is recorded, Receive returns 0 and the socket stays in error. The time-out
    // flag stays down because the wait did not run out.
    EXPECT_EQ(client.Receive(buffer, sizeof buffer, 0, 2), 0);
    EXPECT_TRUE(client.IsOnError());
    EXPECT_FALSE(client.waitTimedOut());
}

TEST_F(TLSPair, TakesOverAConnectedSocket) {
    caMap["cert.filename"] = pki.caCert;
    tSocket plain("127.0.0.1", static_cast<unsigned short>(port), SOCKET_STREAM);
    ASSERT_TRUE(plain.Connect(5));
    Client client;
    // Connect with a connected plain socket takes over its descriptor and runs the handshake on
    // it. The plain socket is left with handle -1.
    connect(client, [&] { return client.Connect(&plain); });
    EXPECT_EQ(plain.Handle(), -1);
    EXPECT_EQ(client.ServerText(), "127.0.0.1") << "the name the server proves: its address";
    serverSends("hello\n");
    char line[16];
    EXPECT_EQ(client.ReceiveLine(line, sizeof line, 2), 6);
    Client none;
    // A null socket to take over is refused and recorded as an error.
    EXPECT_FALSE(none.Connect(static_cast<tSocketBase*>(nullptr)));
    EXPECT_TRUE(none.IsOnError());
}

TEST_F(TLSPair, ShutDownAndCloseWithoutTLS) {
    // A plain TCP client that never starts TLS.
    tSocket plain("127.0.0.1", static_cast<unsigned short>(port), SOCKET_STREAM);
    ASSERT_TRUE(plain.Connect(5));
    // Without optionsCopied, AcceptSslWT returns the connected socket before any handshake. It has
    // neither a context nor a connection, so its cipher list is empty and Send returns -1.
    std::unique_ptr<tSSLSocketAPI> accepted(listener->AcceptSslWT(5));
    ASSERT_NE(accepted, nullptr) << "no optionsCopied: connected, no handshake yet";
    EXPECT_EQ(accepted->GetAvailableCipherList(), "") << "no context";
    char byte = 'x';
    EXPECT_EQ(accepted->Send(&byte, 1, 0), -1) << "no connection";
    // ShutDown(SHUT_WR) still works on the bare descriptor, so the plain peer reads end of stream
    // (0).
    EXPECT_TRUE(accepted->ShutDown(SHUT_WR));
    char got;
    EXPECT_EQ(plain.Receive(&got, 1, 0, 2), 0) << "the peer sees the end";
    // After Close the handle is -1 and the socket reports itself in error.
    EXPECT_TRUE(accepted->Close());
    EXPECT_EQ(accepted->Handle(), -1);
    EXPECT_TRUE(accepted->IsOnError());
}

// ---------------------------------------------------------------------------------------------
// An accepted socket refused on the way is closed and freed, once

// The descriptors this process holds.
int openDescriptors() {
    int count = 0;
    // The iterator's own descriptor for the directory also appears in the listing. It does so on
    // every call, so two counts stay comparable.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Whether the peer of fd ends the connection (end of stream or reset) within two seconds,
// whatever it sends before.
bool peerCloses(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        // Polls in 100 ms slices until the deadline. Data the peer sends first, such as a TLS
        // alert, is read and discarded.
        pollfd watched{fd, POLLIN, 0};
        if (poll(&watched, 1, 100) <= 0)
            continue;
        char buffer[512];
        // Zero (end of stream) or a negative result (such as a reset) both count as the peer
        // ending the connection.
        if (recv(fd, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
    return false;
}

TEST_F(TLSSockets, AcceptedSocketRefusedOnTheWayIsClosedAndFreed) {
    // Where the refusal happens: the accept itself, the accepted socket's set-up, or its
    // handshake.
    enum Exit { ACCEPT_FAILS, SET_UP_FAILS, HANDSHAKE_FAILS };
    struct Case {
        const char* what;
        bool acceptSslWT; // AcceptSslWT with the handshake, else AcceptWT
        Exit exit;
        // Null for cases where the test does not compare a text. The two set-up texts differ
        // between the AcceptWT and AcceptSslWT paths.
        const char* failure; // the listener's last error text, when one is recorded
    };
    const std::vector<Case> cases = {
        {"AcceptWT, the accept fails", false, ACCEPT_FAILS, nullptr},
        {"AcceptWT, the set-up fails", false, SET_UP_FAILS,
         "tSSLSocketAPI::AcceptWT - ret->Initialize"},
        {"AcceptWT, the handshake fails", false, HANDSHAKE_FAILS, nullptr},
        {"AcceptSslWT, the accept fails", true, ACCEPT_FAILS, nullptr},
        {"AcceptSslWT, the set-up fails", true, SET_UP_FAILS,
         "tSSLSocketAPI::AcceptWT - newSock->Initialize"},
        {"AcceptSslWT, the handshake fails", true, HANDSHAKE_FAILS, nullptr},
    };
    for (const Case& c : cases) {
        // Only HANDSHAKE_FAILS restores a server certificate. With it the set-up succeeds, and the
        // HTTP bytes the peer sends then break the handshake.
        cleanSSLOptions(); // no certificate record: the accepted socket's set-up fails
        if (c.exit == HANDSHAKE_FAILS)
            serveWith(pki.serverCert);
        // Drawn first: the port's claim holds a descriptor of this process until it ends.
        int port = testsupport::freeLoopbackPort();
        // Counted before the listener and peer exist. The listener is closed and the peer
        // descriptor released before the final count, so equality means the refused socket's
        // descriptor was released too.
        const int descriptorsBefore = openDescriptors();
        Server listener("127.0.0.1", static_cast<unsigned short>(port), SOCKET_STREAM);
        ASSERT_TRUE(listener.Bind()) << c.what;
        ASSERT_TRUE(listener.Listen(4)) << c.what;
        if (c.acceptSslWT)
            listener.copyOptionsToAccepted();

        int peer = -1;
        if (c.exit == ACCEPT_FAILS) {
            listener.Close(); // its accept fails at once (EBADF)
        } else {
            // A raw client socket, so the test controls exactly what bytes go to the server.
            peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
                << c.what;
            // Not a TLS record: the server's handshake fails at once.
            const char hello[] = "GET / HTTP/1.0\r\n\r\n";
            ASSERT_EQ(send(peer, hello, sizeof hello - 1, MSG_NOSIGNAL),
                      static_cast<ssize_t>(sizeof hello - 1))
                << c.what;
            // Waits until the connection is pending, so the accept with a time-out of 0 below
            // finds it.
            ASSERT_TRUE(listener.WaitForReceive(5, 0)) << c.what;
        }

        testing::internal::CaptureStdout();
        tSSLSocketAPI* accepted = c.acceptSslWT ? listener.AcceptSslWT(0) : listener.AcceptWT(0);
        // Output is captured and discarded; this test only checks that the refused socket is
        // released.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(accepted, nullptr) << c.what;
        // A no-op on null. If a case wrongly returns a socket, it is still freed, so the
        // descriptor count tests only the refusal path.
        delete accepted;
        if (c.exit == ACCEPT_FAILS) {
            // The closed listener's accept fails with EBADF, and that value is what the listener
            // records.
            EXPECT_EQ(listener.GetLastError(), EBADF) << c.what;
        }
        if (c.failure) {
            EXPECT_EQ(lastErrorText(listener), c.failure) << c.what;
        }
        if (peer >= 0) {
            // The refused socket is gone with its descriptor: its peer sees the end.
            EXPECT_TRUE(peerCloses(peer)) << c.what;
            close(peer);
        }
        // Closed again here so the final count excludes the listener in every case, including
        // ACCEPT_FAILS, where it was already closed.
        listener.Close();
        EXPECT_EQ(openDescriptors(), descriptorsBefore) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Failures recorded, nothing printed

TEST_F(TLSSockets, ConnectFailuresAreRecordedAndBounded) {
    testing::internal::CaptureStdout();
    // The port was just freed and nothing listens on it, so the TCP connect is refused with
    // ECONNREFUSED.
    int freePort = testsupport::freeLoopbackPort();
    Client refused("127.0.0.1", static_cast<unsigned short>(freePort), SOCKET_STREAM);
    EXPECT_FALSE(refused.Connect(2));
    EXPECT_EQ(refused.GetLastError(), ECONNREFUSED);
    EXPECT_TRUE(refused.IsOnError());
    // A failed connect leaves the client without a socket.
    EXPECT_FALSE(refused.HasSocket());

    // A listener that never answers the handshake: the connect's seconds bound it.
    testsupport::LoopbackListener silent;
    ASSERT_TRUE(silent.ok());
    Client client("127.0.0.1", static_cast<unsigned short>(silent.port()), SOCKET_STREAM);
    auto start = std::chrono::steady_clock::now();
    // The TCP connect succeeds but the handshake gets no answer. The time-out of 1 must end the
    // call well within the 20-second bound.
    EXPECT_FALSE(client.Connect(1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(client.IsOnError());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TLSSockets, SetUpOutcomesAndFailureTexts) {
    const CertificateConfigMap defaultType{{"type", "DEFAULT"}};
    const CertificateConfigMap unknownType{{"type", "NO-SUCH-TYPE"}};
    const CertificateConfigMap server{{"cert.filename", pki.serverCert},
                                      {"key.filename", pki.serverKey}};
    const CertificateConfigMap wrongKey{{"cert.filename", pki.serverCert},
                                        {"key.filename", pki.clientKey}};
    const CertificateConfigMap client{{"cert.filename", pki.clientCert},
                                      {"key.filename", pki.clientKey}};
    const CertificateConfigMap missing{{"cert.filename", dir.file("missing.crt")}};
    const CertificateConfigMap none;
    // record decides whether the CertificateAccessConfig built from the five maps is set on the
    // socket. access, when not null, goes to SetCertificateAccess together with the shared source.
    struct Case {
        const char* what;
        bool clientRole;
        bool record;
        CertificateConfigMap common, server, secondServer, client, secondClient;
        const CertificateConfigMap* access; // handed to SetCertificateAccess (client role)
        const char* failure;                // null: Initialize succeeds
    };
    CertificateAccessDefault source;
    // A client with no record still initializes, and a client record holding only a server map
    // succeeds. A server needs a server map, a type the factory knows, readable files and a second
    // key that fits its certificate. Each failure has its own text.
    const std::vector<Case> cases = {
        {"server without a record", false, false, none, none, none, none, none, nullptr,
         "Config NULL"},
        {"server record without a server map", false, true, defaultType, none, none, client, none,
         nullptr, "Config NULL"},
        {"server record of an unknown type", false, true, unknownType, server, none, none, none,
         nullptr, "Access Factory"},
        {"server certificate missing", false, true, defaultType, missing, none, none, none, nullptr,
         "Register Server Certificate"},
        {"second server key does not fit", false, true, defaultType, server, wrongKey, none, none,
         nullptr, "Register Second Server Certificate"},
        {"server", false, true, defaultType, server, none, none, none, nullptr, nullptr},
        {"client without a record: no certificate, still verifying", true, false, none, none, none,
         none, none, nullptr, nullptr},
        {"client record with an empty client map", true, true, defaultType, server, none, none,
         none, nullptr, nullptr},
        {"client record of an unknown type", true, true, unknownType, none, none, client, none,
         nullptr, "access (bFromWS)"},
        {"client certificate of a source missing", true, false, none, none, none, none, none,
         &missing, "Register Certificate"},
        {"second client certificate missing", true, true, defaultType, none, none, client, missing,
         nullptr, "Register Second Certificate"},
        {"client with its certificate", true, true, defaultType, none, none, client, none, nullptr,
         nullptr},
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        std::unique_ptr<tSSLSocketAPI> socket;
        if (c.clientRole)
            socket = std::make_unique<tSSLSocketClientAPI>("127.0.0.1", 443, SOCKET_STREAM);
        else
            socket = std::make_unique<tSSLSocketAPI>("127.0.0.1", 443, SOCKET_STREAM);
        CertificateAccessConfig config;
        config.common = c.common;
        config.server = c.server;
        config.secondServer = c.secondServer;
        config.client = c.client;
        config.secondClient = c.secondClient;
        if (c.record)
            socket->SetOption(SSL_OPTION_CERTIFICATE_CONFIG, &config);
        // Copied into a local map that outlives the SetCertificateAccess call and Initialize.
        CertificateConfigMap accessMap = c.access ? *c.access : none;
        if (c.access)
            socket->SetCertificateAccess(&source, &accessMap);
        bool initialized = socket->Initialize(true);
        EXPECT_EQ(initialized, c.failure == nullptr) << c.what;
        EXPECT_EQ(socket->IsOnError(), !initialized) << c.what;
        // An empty cipher list stands for having no context, so a failed Initialize must not leave
        // one behind.
        EXPECT_EQ(socket->GetAvailableCipherList().empty(), !initialized)
            << c.what << ": a failure keeps no context";
        if (c.failure) {
            // Set-up failures are recorded as -1 plus a text rather than an errno value.
            EXPECT_EQ(socket->GetLastError(), -1) << c.what;
            EXPECT_EQ(lastErrorText(*socket), c.failure) << c.what;
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TLSSockets, LastErrorTexts) {
    serveWith(pki.serverCert);
    Server socket("127.0.0.1", 0, SOCKET_STREAM);
    ASSERT_TRUE(socket.Initialize(true));
    std::string certificate = pki.serverCert, wrongKey = pki.clientKey;
    // After a successful Initialize, loading a key that does not fit the certificate fails and
    // records -1 with some text.
    EXPECT_FALSE(socket.SetCertificateFiles(certificate.data(), wrongKey.data()));
    EXPECT_EQ(socket.GetLastError(), -1);
    EXPECT_FALSE(lastErrorText(socket).empty());
    // An errno value keeps the system's text, whatever operation recorded it.
    socket.SetLastError(ECONNRESET, "anything");
    EXPECT_EQ(lastErrorText(socket), GetOSerrnoStr(ECONNRESET));
}

// ---------------------------------------------------------------------------------------------
// Options and set-up

TEST_F(TLSSockets, OptionsAreFixedOnceTheContextExists) {
    serveWith(pki.serverCert);
    Server socket("127.0.0.1", 0, SOCKET_STREAM);
    socket.SetOption(SSL_OPTION_PASS_PHRASE, "phrase");
    // The checks below pin down what SetOption stores before a context exists. An empty or null
    // pass phrase clears it. A certificate slot of 9 is ignored while key slot 3 is stored. A
    // session cache size of 7 reads back as 3. An unknown code of 25 does nothing, and the SSLv2
    // flag stays 0.
    EXPECT_STREQ(socket.Options().passPhrase, "phrase");
    socket.SetOption(SSL_OPTION_PASS_PHRASE, "");
    EXPECT_EQ(socket.Options().passPhrase, nullptr) << "an empty text clears";
    socket.SetOption(SSL_OPTION_PASS_PHRASE, "phrase");
    socket.SetOption(SSL_OPTION_PASS_PHRASE, static_cast<const char*>(nullptr));
    EXPECT_EQ(socket.Options().passPhrase, nullptr) << "so does null";
    socket.SetOption(SSL_OPTION_CERTIFICATE_FILE, 9, "ignored");
    socket.SetOption(SSL_OPTION_KEY_FILE, 3, "client2.key");
    EXPECT_STREQ(socket.Options().keyFiles[3], "client2.key");
    socket.SetOption(SSL_OPTION_SESSION_CACHE_SIZE, 7);
    EXPECT_EQ(socket.Options().sessionCacheSize, 3);
    socket.SetOption(static_cast<SSLOptionCode>(25), 1);
    socket.SetOption(SSL_OPTION_SSLV2, 1);
    EXPECT_EQ(socket.Options().sslV2, 0);
    // The record the socket holds, handed back to it: copied before the old one goes.
    socket.SetOption(SSL_OPTION_CERTIFICATE_CONFIG, socket.Options().certificateConfig);
    ASSERT_NE(socket.Options().certificateConfig, nullptr);
    EXPECT_EQ(socket.Options().certificateConfig->server.at("cert.filename"), pki.serverCert);

    // Once a context and connection exist, the SetOption calls that follow leave the block
    // unchanged. Verbose stays 1, the cipher list stays "ALL", the pass phrase stays cleared, and
    // COPY_DEFAULT changes nothing.
    ASSERT_TRUE(socket.Initialize(true));
    EXPECT_TRUE(socket.hasContext());
    EXPECT_TRUE(socket.hasConnection());
    socket.SetOption(SSL_OPTION_VERBOSE, 0);
    socket.SetOption(SSL_OPTION_CIPHER_LIST, "NULL");
    socket.SetOption(SSL_OPTION_PASS_PHRASE, "other");
    socket.SetOption(SSL_OPTION_COPY_DEFAULT);
    EXPECT_EQ(socket.Options().verbose, 1);
    EXPECT_STREQ(socket.Options().cipherList, "ALL");
    EXPECT_EQ(socket.Options().passPhrase, nullptr);
    // setProtocol writes the block all the same; the context keeps what it had.
    SSLOptions only13{};
    only13.tlsV1_3 = 1;
    // setProtocol rewrites the block's protocol flags even with a context present. Given a block
    // with only TLS 1.3 set, it leaves TLS 1.2 at 0.
    socket.setProtocol(only13);
    EXPECT_EQ(socket.Options().tlsV1_2, 0);
    EXPECT_EQ(socket.Options().tlsV1_3, 1);
    // Closing releases the context: options can change again.
    socket.Close();
    EXPECT_FALSE(socket.hasContext());
    socket.SetOption(SSL_OPTION_VERBOSE, 0);
    EXPECT_EQ(socket.Options().verbose, 0);
}

TEST_F(TLSSockets, NewSocketsCopyTheProcessWideBlock) {
    // Created before the defaults change, so it keeps what cleanSSLOptions left in the block: no
    // SSLv3, no pass phrase and no record.
    Server before("127.0.0.1", 0, SOCKET_STREAM);
    setSSLOptionsDefault(-1, 1, -1, -1, -1, "secret", "client.crt", "client.key", 1, 0, 1, 1, 1,
                         "ca.pem", 1);
    CertificateAccessConfig config;
    config.client = {{"cert.filename", "c.pem"}};
    // The record is assigned straight into the process-wide block; sockets created from here on
    // get their own copies.
    SSLOptionsDefault()->certificateConfig = new CertificateAccessConfig(config);
    Server after("127.0.0.1", 0, SOCKET_STREAM);

    EXPECT_EQ(before.Options().sslV3, 0);
    EXPECT_EQ(before.Options().passPhrase, nullptr);
    EXPECT_EQ(before.Options().certificateConfig, nullptr);
    const SSLOptions& o = after.Options();
    EXPECT_EQ(o.sslV3, 1);
    EXPECT_EQ(o.tlsV1_2, 1);
    EXPECT_EQ(o.hsm, 1);
    EXPECT_EQ(o.verbose, 0);
    EXPECT_EQ(o.bugWorkarounds, 1);
    EXPECT_EQ(o.messageTrace, 1);
    EXPECT_EQ(o.tryProtocols, 1);
    EXPECT_STREQ(o.passPhrase, "secret");
    // The pointer differs from the block's, so the socket holds its own copy of the string.
    EXPECT_NE(o.passPhrase, SSLOptionsDefault()->passPhrase) << "a copy, not shared";
    EXPECT_STREQ(o.certificateFiles[SSL_SLOT_CLIENT], "client.crt");
    EXPECT_STREQ(o.keyFiles[SSL_SLOT_CLIENT], "client.key");
    EXPECT_STREQ(o.certificateFiles[SSL_SLOT_SECOND_CLIENT], "ca.pem");
    EXPECT_STREQ(o.cipherList, "ALL");
    ASSERT_NE(o.certificateConfig, nullptr);
    // The record is copied too, not shared with the process-wide block.
    EXPECT_NE(o.certificateConfig, SSLOptionsDefault()->certificateConfig);
    EXPECT_EQ(o.certificateConfig->client.at("cert.filename"), "c.pem");

    // SetOptions leaves the message trace and the record.
    Server copy("127.0.0.1", 0, SOCKET_STREAM);
    copy.SetOption(SSL_OPTION_MESSAGE_TRACE, 0);
    copy.SetOption(SSL_OPTION_CERTIFICATE_CONFIG, static_cast<CertificateAccessConfig*>(nullptr));
    copy.SetOption(SSL_OPTION_PASS_PHRASE, "mine");
    // SetOptions takes the pass phrase from the given block but keeps this socket's message trace
    // and its null record.
    copy.SetOptions(&after.Options());
    EXPECT_EQ(copy.Options().messageTrace, 0);
    EXPECT_EQ(copy.Options().certificateConfig, nullptr);
    EXPECT_STREQ(copy.Options().passPhrase, "secret");
}

TEST_F(TLSSockets, InfoStateAndCiphersOfASocket) {
    Server fresh("127.0.0.1", 8443, SOCKET_STREAM);
    tString text;
    // A socket without a context reports its port, no SSL versions, and TLS 1.2 and 1.3.
    EXPECT_TRUE(fresh.GetInfoState(text));
    EXPECT_STREQ(text.c_str(), "  Listening port 8443.\n"
                               "  SSL Protocol version -> \n"
                               "  TLS Protocol version -> 1.2 1.3 \n");
    EXPECT_EQ(fresh.GetAvailableCipherList(), "");
    // Returns the TLS 1.3 suites the given list does not name. The CCM_8 suite, which the list
    // does name, is left out of the result.
    EXPECT_EQ(tSSLSocketAPI::GetTLS1_3CiphersMissingInList("ALL:TLS_AES_128_CCM_8_SHA256"),
              "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
              "TLS_AES_128_CCM_SHA256");

    serveWith(pki.serverCert);
    // Both roles, once initialized, offer ECDHE suites and a TLS 1.3 suite and no anonymous or
    // NULL suites, while the stored list still reads "ALL".
    for (bool client : {false, true}) {
        std::unique_ptr<tSSLSocketAPI> socket;
        if (client)
            socket = std::make_unique<tSSLSocketClientAPI>("127.0.0.1", 8443, SOCKET_STREAM);
        else
            socket = std::make_unique<tSSLSocketAPI>("127.0.0.1", 8443, SOCKET_STREAM);
        ASSERT_TRUE(socket->Initialize(true)) << client;
        std::string offered = socket->GetAvailableCipherList();
        EXPECT_NE(offered.find("ECDHE-"), std::string::npos) << offered;
        EXPECT_NE(offered.find("TLS_AES_256_GCM_SHA384"), std::string::npos) << offered;
        for (const char* anonymous : {"ADH-", "AECDH-", "NULL"})
            EXPECT_EQ(offered.find(anonymous), std::string::npos) << anonymous << " in " << offered;
        EXPECT_STREQ(socket->Options().cipherList, "ALL") << "the stored list stays";
    }
    // The server set-up records what it used: the built-in DH group; the CA file was read.
    Server server("127.0.0.1", 8443, SOCKET_STREAM);
    char missing[] = "/nonexistent/dh.pem";
    // A DH file that does not exist. Initialize still succeeds, and the info state records the
    // built-in group.
    server.SetOption(SSL_OPTION_DH_FILE, missing);
    ASSERT_TRUE(server.Initialize(true));
    tString state;
    server.GetInfoState(state);
    EXPECT_NE(std::string(state.c_str()).find("Using default DH parameters."), std::string::npos);
    // No CA path line appears in the info state.
    EXPECT_EQ(std::string(state.c_str()).find("CA path"), std::string::npos);
    EXPECT_EQ(server.get_dh512(), nullptr);
    // get_dh2048 returns a 2048-bit key that the caller must free, while get_dh512 returns null.
    EVP_PKEY* group = server.get_dh2048();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(group), 2048);
    EVP_PKEY_free(group);
}

TEST_F(TLSSockets, ClientKeysAndCertificatesFromFiles) {
    std::string encrypted = dir.file("encrypted.key");
    // Writes an AES-256 encrypted copy of the client key protected by the pass phrase "phrase".
    ASSERT_EQ(testsupport::run("openssl pkey -in '" + pki.clientKey +
                               "' -aes256 -passout pass:phrase -out '" + encrypted + "'"),
              0);
    Client client;
    // A null file name returns null without reading standard input.
    EXPECT_EQ(client.load_cert(nullptr, nullptr, nullptr), nullptr) << "standard input untouched";
    X509* certificate = client.load_cert(nullptr, nullptr, pki.clientCert.c_str());
    ASSERT_NE(certificate, nullptr);
    X509_free(certificate);
    // A key file is not a certificate, so loading it as one returns null, as does a missing file.
    EXPECT_EQ(client.load_cert(nullptr, nullptr, pki.clientKey.c_str()), nullptr);
    EXPECT_EQ(client.load_cert(nullptr, nullptr, dir.file("missing").c_str()), nullptr);

    // load_key with a null file returns null even when a pass phrase is given.
    EXPECT_EQ(client.load_key(nullptr, nullptr, "phrase"), nullptr);
    EVP_PKEY* key = client.load_key(nullptr, pki.clientKey.c_str(), nullptr);
    ASSERT_NE(key, nullptr);
    EVP_PKEY_free(key);
    // An encrypted key with no pass phrase fails at once instead of prompting on a terminal; a
    // wrong phrase fails too.
    EXPECT_EQ(client.load_key(nullptr, encrypted.c_str(), nullptr), nullptr)
        << "no pass phrase: nothing asks on the terminal";
    EXPECT_EQ(client.load_key(nullptr, encrypted.c_str(), "wrong"), nullptr);
    key = client.load_key(nullptr, encrypted.c_str(), "phrase");
    ASSERT_NE(key, nullptr);
    EVP_PKEY_free(key);
    // None of the failed loads above may leave an entry on OpenSSL's error queue.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(TLSSockets, DatagramsGoPlain) {
    testsupport::LoopbackUdpPeer peer;
    // A datagram socket sends and receives its data without TLS.
    tSSLSocketAPI socket("127.0.0.1", static_cast<unsigned short>(peer.port()), SOCKET_DATAGRAM);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<uint16_t>(peer.port()));
    destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char hello[] = "hello";
    EXPECT_EQ(socket.SendTo(&destination, hello, 5), 5);
    EXPECT_EQ(peer.receive(), "hello");
    ASSERT_TRUE(peer.reply("back"));
    ASSERT_TRUE(socket.WaitForReceive(5, 0));
    sockaddr_in source{};
    char buffer[16] = {};
    // ReceiveFrom returns the byte count and fills in the sender's address, whose port must be the
    // peer's.
    EXPECT_EQ(socket.ReceiveFrom(&source, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "back");
    EXPECT_EQ(ntohs(source.sin_port), peer.port());
    EXPECT_FALSE(socket.IsOnError());
}

} // namespace
