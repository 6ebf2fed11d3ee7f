#include "sslcontext.h"

#include "certificateaccessdefault.h"
#include "ssldiagnostics.h"

#include "serverprocess.h"
#include "testpki.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::ServerProcess;
using testsupport::TempDir;

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // A handshake that stalls fails the test instead of holding it.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

ServerProcess tlsServer(const std::string& cert, const std::string& key) {
    int port = testsupport::freeLoopbackPort();
    return ServerProcess({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                          "-cert", cert, "-key", key, "-www", "-quiet"},
                         port);
}

struct Outcome {
    bool handshake = false;
    long verifyResult = -1;
    int status = -1;
};

// One client handshake as the client TLS socket sets it up.
Outcome connectAsClient(int port, const char* name, bool acceptSelfSigned,
                        CertificateAccess* source, CertificateConfigMap* caMap) {
    Outcome outcome;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    applyContextOptions(context, *SSLOptionsDefault());
    requireServerVerification(context);
    if (source)
        RegisterCertificateCA(context, source, caMap, true);
    SSL* connection = SSL_new(context);
    attachVerifyState(connection, SSLVerifyState{0, true, acceptSelfSigned});
    if (name)
        checkPeerName(connection, name);
    int fd = connectTo(port);
    SSL_set_fd(connection, fd);
    outcome.handshake = SSL_connect(connection) == 1;
    outcome.verifyResult = SSL_get_verify_result(connection);
    if (outcome.handshake) {
        X509* certificate = nullptr;
        X509Parser* parser = nullptr;
        outcome.status = checkPeerCertificate(connection, acceptSelfSigned, &certificate, &parser);
        if (parser) {
            EXPECT_EQ(parser->GetSubjectTable().at("CN"), "localhost");
            delete parser;
        }
        X509_free(certificate);
        SSL_shutdown(connection);
    }
    ERR_clear_error();
    SSL_free(connection);
    SSL_CTX_free(context);
    ::close(fd);
    return outcome;
}

class TLSVerification : public ::testing::Test {
protected:
    void SetUp() override {
        cleanSSLOptions();
        ASSERT_TRUE(pki.make(dir.path()));
    }
    void TearDown() override { cleanSSLOptions(); }

    TempDir dir;
    testsupport::TestPKI pki;
};

TEST_F(TLSVerification, ClientVerifiesTheServer) {
    ServerProcess signedServer = tlsServer(pki.serverCert, pki.serverKey);
    ServerProcess selfSigned = tlsServer(pki.selfSignedCert, pki.selfSignedKey);
    ASSERT_TRUE(signedServer.ready());
    ASSERT_TRUE(selfSigned.ready());

    // One source serves every context, as a client socket's does across reconnections: each
    // new context must get the CA certificates again.
    CertificateAccessDefault source;
    CertificateConfigMap testCA{{"cert.filename", pki.caCert}};
    CertificateConfigMap otherCA{{"cert.filename", pki.otherCaCert}};
    struct Case {
        const char* what;
        int port;
        const char* name;
        bool acceptSelfSigned;
        CertificateConfigMap* ca;
        bool handshake;
        long verifyResult;
        int status;
    };
    const int s = signedServer.port(), self = selfSigned.port();
    const std::vector<Case> cases = {
        {"system store alone refuses a throwaway CA", s, "localhost", false, nullptr, false,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, -1},
        {"the configured CA is trusted", s, "localhost", false, &testCA, true, X509_V_OK,
         PEER_CERTIFICATE_OK},
        {"again, in a new context", s, "localhost", false, &testCA, true, X509_V_OK,
         PEER_CERTIFICATE_OK},
        {"an address goes through the IP check", s, "127.0.0.1", false, &testCA, true, X509_V_OK,
         PEER_CERTIFICATE_OK},
        {"wrong host name", s, "wrong.example", false, &testCA, false, X509_V_ERR_HOSTNAME_MISMATCH,
         -1},
        {"wrong address", s, "127.0.0.2", false, &testCA, false, X509_V_ERR_IP_ADDRESS_MISMATCH,
         -1},
        {"another CA", s, "localhost", false, &otherCA, false,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, -1},
        {"acceptSelfSigned does not excuse an unknown CA", s, "localhost", true, nullptr, false,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, -1},
        {"self-signed refused by default", self, "localhost", false, nullptr, false,
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, -1},
        {"self-signed admitted on request", self, "localhost", true, nullptr, true,
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, PEER_CERTIFICATE_SELF_SIGNED},
        {"self-signed with a wrong name", self, "wrong.example", true, nullptr, false,
         X509_V_ERR_HOSTNAME_MISMATCH, -1},
    };
    for (const Case& c : cases) {
        Outcome outcome =
            connectAsClient(c.port, c.name, c.acceptSelfSigned, c.ca ? &source : nullptr, c.ca);
        EXPECT_EQ(outcome.handshake, c.handshake) << c.what;
        EXPECT_EQ(outcome.verifyResult, c.verifyResult) << c.what;
        EXPECT_EQ(outcome.status, c.status) << c.what;
    }
    EXPECT_EQ(source.registeredCAs.count(pki.caCert), 1u);
}

// One server handshake at the given client-certificate level, against openssl s_client
// presenting the test client certificate.
Outcome acceptAsServer(const testsupport::TestPKI& pki, int level, bool trustClientCA) {
    Outcome outcome;
    int port = testsupport::freeLoopbackPort();
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    ServerProcess client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                          "-cert", pki.clientCert, "-key", pki.clientKey},
                         0);
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) != 1) {
        ::close(listener);
        ADD_FAILURE() << "s_client did not connect";
        return outcome;
    }
    int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    applyContextOptions(context, *SSLOptionsDefault());
    CertificateAccessDefault source;
    CertificateConfigMap server{{"cert.filename", pki.serverCert}, {"key.filename", pki.serverKey}};
    EXPECT_TRUE(RegisterCertificateToUse(context, &source, &server));
    CertificateConfigMap ca{{"cert.filename", pki.caCert}};
    if (trustClientCA) {
        EXPECT_TRUE(RegisterCertificateCA(context, &source, &ca, true));
    }
    useClientVerification(context, GetOpenSSLCLientVerifyLevel(false, level));
    SSL* connection = SSL_new(context);
    attachVerifyState(connection, SSLVerifyState{level, false, false});
    SSL_set_fd(connection, fd);
    outcome.handshake = SSL_accept(connection) == 1;
    outcome.verifyResult = SSL_get_verify_result(connection);
    if (outcome.handshake) {
        outcome.status = checkPeerCertificate(connection, false, nullptr, nullptr);
        SSL_shutdown(connection);
    }
    ERR_clear_error();
    SSL_free(connection);
    SSL_CTX_free(context);
    ::close(fd);
    client.wait(5000);
    return outcome;
}

TEST_F(TLSVerification, ServerKeepsTheClientCertificateLevels) {
    struct Case {
        const char* what;
        int level;
        bool trustClientCA;
        bool handshake;
        int status;
    };
    const std::vector<Case> cases = {
        {"level 0 asks for no certificate", 0, false, true, PEER_CERTIFICATE_NONE},
        {"level 2 lets an unverified one through, visibly", 2, false, true,
         PEER_CERTIFICATE_NOT_VERIFIED},
        {"level 3 refuses it", 3, false, false, -1},
        {"level 3 with the client's CA trusted", 3, true, true, PEER_CERTIFICATE_OK},
    };
    for (const Case& c : cases) {
        Outcome outcome = acceptAsServer(pki, c.level, c.trustClientCA);
        EXPECT_EQ(outcome.handshake, c.handshake) << c.what;
        EXPECT_EQ(outcome.status, c.status) << c.what;
    }
}

TEST(TLSSetUp, VerifyLevels) {
    EXPECT_EQ(GetOpenSSLCLientVerifyLevel(true, 0), SSL_VERIFY_PEER);
    EXPECT_EQ(GetOpenSSLCLientVerifyLevel(false, 1), SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE);
    EXPECT_EQ(GetOpenSSLCLientVerifyLevel(false, 2), SSL_VERIFY_PEER);
    EXPECT_EQ(GetOpenSSLCLientVerifyLevel(false, 3),
              SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    EXPECT_EQ(GetOpenSSLCLientVerifyLevel(false, 0), SSL_VERIFY_NONE);
    EXPECT_EQ(GetOpenSSLCLientVerifyLevel(false, 4), SSL_VERIFY_NONE);
}

TEST(TLSSetUp, VerifyStateIsPerConnection) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* first = SSL_new(context);
    SSL* second = SSL_new(context);
    EXPECT_EQ(verifyStateOf(first), nullptr);
    ASSERT_TRUE(attachVerifyState(first, SSLVerifyState{3, false, false}));
    ASSERT_TRUE(attachVerifyState(second, SSLVerifyState{1, true, true}));
    ASSERT_TRUE(attachVerifyState(first, SSLVerifyState{2, false, false})); // replaces
    EXPECT_EQ(verifyStateOf(first)->level, 2);
    EXPECT_FALSE(verifyStateOf(first)->clientRole);
    EXPECT_EQ(verifyStateOf(second)->level, 1);
    EXPECT_TRUE(verifyStateOf(second)->acceptSelfSigned);
    SSL_free(first);
    SSL_free(second);
    SSL_CTX_free(context);
}

TEST(TLSSetUp, PasswordCallbackCutsWithTheNul) {
    PasswordRecord record{"0123456789", "key.pem"};
    char buffer[6];
    EXPECT_EQ(password_callback(buffer, sizeof buffer, 0, &record), 5);
    EXPECT_STREQ(buffer, "01234");
    char large[32];
    EXPECT_EQ(password_callback(large, sizeof large, 0, &record), 10);
    EXPECT_STREQ(large, "0123456789");
    PasswordRecord none{nullptr, "key.pem"};
    EXPECT_EQ(password_callback(large, sizeof large, 0, &none), 0);
    EXPECT_EQ(password_callback(large, sizeof large, 0, nullptr), 0);
}

TEST(TLSSetUp, BuiltInDHGroups) {
    EXPECT_EQ(get_dh512(), nullptr);
    EVP_PKEY* group = get_dh2048();
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(EVP_PKEY_is_a(group, "DH"));
    EXPECT_EQ(EVP_PKEY_get_bits(group), 2048);
    char name[64] = {};
    size_t length = 0;
    ASSERT_EQ(EVP_PKEY_get_utf8_string_param(group, "group", name, sizeof name, &length), 1);
    EXPECT_STREQ(name, "ffdhe2048");
    EVP_PKEY_free(group);
}

class TLSSetUpFiles : public ::testing::Test {
protected:
    void SetUp() override {
        cleanSSLOptions();
        ASSERT_TRUE(pki.make(dir.path()));
        context = SSL_CTX_new(TLS_server_method());
    }
    void TearDown() override {
        SSL_CTX_free(context);
        cleanSSLOptions();
    }

    TempDir dir;
    testsupport::TestPKI pki;
    SSL_CTX* context = nullptr;
    CertificateAccessDefault source;
};

TEST_F(TLSSetUpFiles, DHParametersFromFileBuiltInOrSource) {
    SSLOptions options{};
    std::string noParameters = dir.file("empty.pem");
    testsupport::writeFile(noParameters, "nothing\n");
    std::string dh = dir.file("dh.pem");
    ASSERT_EQ(testsupport::run("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe3072"
                               " -out '" +
                               dh + "' >/dev/null 2>&1"),
              0);

    // A file that opens but holds none: no parameters at all, flags unchanged.
    options.dhFile = noParameters.data();
    EXPECT_TRUE(RegisterDHParameters(context, options, &source, nullptr));
    EXPECT_EQ(options.tempDH, 0);
    EXPECT_EQ(options.defaultDH, 0);
    // A file that does not open: the built-in group.
    std::string missing = dir.file("missing.pem");
    options.dhFile = missing.data();
    EXPECT_TRUE(RegisterDHParameters(context, options, &source, nullptr));
    EXPECT_EQ(options.tempDH, 0);
    EXPECT_EQ(options.defaultDH, 1);
    // No file: the source's parameters.
    options.dhFile = nullptr;
    CertificateConfigMap map{{"cert.filename", dh}};
    EXPECT_TRUE(RegisterDHParameters(context, options, &source, &map));
    EXPECT_EQ(options.tempDH, 1);
    EXPECT_EQ(options.defaultDH, 0);

    SSLOptions loaded{};
    EXPECT_TRUE(LoadDHParameters(context, loaded, noParameters.c_str()));
    EXPECT_EQ(loaded.tempDH, 0) << "falls back to the built-in group";
    EXPECT_EQ(loaded.defaultDH, 1);
    EXPECT_TRUE(LoadDHParameters(context, loaded, dh.c_str()));
    EXPECT_EQ(loaded.tempDH, 1);
    EXPECT_EQ(loaded.defaultDH, 0);
    EXPECT_TRUE(LoadDHParameters(context, loaded, nullptr));
    EXPECT_EQ(loaded.defaultDH, 1);
}

TEST_F(TLSSetUpFiles, CertificateAndKeyFromASource) {
    CertificateConfigMap both{{"cert.filename", pki.serverCert}, {"key.filename", pki.serverKey}};
    EXPECT_TRUE(RegisterCertificateToUse(context, &source, &both));
    CertificateConfigMap certificateOnly{{"cert.filename", pki.serverCert}};
    EXPECT_TRUE(RegisterCertificateToUse(context, &source, &certificateOnly));
    CertificateConfigMap mismatch{{"cert.filename", pki.serverCert},
                                  {"key.filename", pki.clientKey}};
    EXPECT_FALSE(RegisterCertificateToUse(context, &source, &mismatch));
    CertificateConfigMap noCertificate{{"cert.filename", dir.file("missing.crt")}};
    EXPECT_FALSE(RegisterCertificateToUse(context, &source, &noCertificate));
    EXPECT_FALSE(RegisterCertificateToUse(nullptr, &source, &both));
    EXPECT_FALSE(RegisterCertificateToUse(context, nullptr, &both));
    ERR_clear_error();
}

TEST_F(TLSSetUpFiles, CertificateFilesAndTheirFailureTexts) {
    std::string encrypted = dir.file("encrypted.key");
    ASSERT_EQ(testsupport::run("openssl pkey -in '" + pki.serverKey +
                               "' -aes256 -passout pass:phrase -out '" + encrypted + "'"),
              0);
    SSLOptions options{};
    EXPECT_EQ(SetCertificateFiles(context, options, pki.serverCert.c_str(), nullptr), nullptr);
    EXPECT_EQ(SetCertificateFiles(context, options, pki.serverCert.c_str(), pki.serverKey.c_str()),
              nullptr);
    EXPECT_STREQ(SetCertificateFiles(context, options, dir.file("none.crt").c_str(), nullptr),
                 "Unable to get certificate");
    EXPECT_STREQ(SetCertificateFiles(context, options, pki.serverCert.c_str(), encrypted.c_str()),
                 "Unable to get private key")
        << "no pass phrase: nothing asks on the terminal";
    char phrase[] = "phrase";
    options.passPhrase = phrase;
    EXPECT_EQ(SetCertificateFiles(context, options, pki.serverCert.c_str(), encrypted.c_str()),
              nullptr);
    // OpenSSL 3 already refuses a key that does not match while installing it.
    EXPECT_NE(SetCertificateFiles(context, options, pki.serverCert.c_str(), pki.clientKey.c_str()),
              nullptr);
    EXPECT_EQ(SetCertificateFiles(context, options, nullptr, nullptr), nullptr);
}

TEST_F(TLSSetUpFiles, CAsRegisterOncePerContext) {
    struct Counting : CertificateAccessDefault {
        int reads = 0;
        bool ReadCACertificate(CertificateConfigMap* map, std::list<X509*>& out,
                               unsigned char verbose) override {
            ++reads;
            return CertificateAccessDefault::ReadCACertificate(map, out, verbose);
        }
    } counting;
    CertificateConfigMap ca{{"cert.filename", pki.caCert}};
    EXPECT_TRUE(RegisterCertificateCA(context, &counting, &ca, true));
    EXPECT_TRUE(RegisterCertificateCA(context, &counting, &ca, true));
    EXPECT_EQ(counting.reads, 1);
    SSL_CTX* another = SSL_CTX_new(TLS_server_method());
    EXPECT_TRUE(RegisterCertificateCA(another, &counting, &ca, true));
    EXPECT_EQ(counting.reads, 2) << "a new context registers them again";
    SSL_CTX_free(another);
    CertificateConfigMap missing{{"cert.filename", dir.file("missing.pem")}};
    EXPECT_FALSE(RegisterCertificateCA(context, &counting, &missing, true));
}

TEST(TLSSetUp, ContextOptionsFollowTheBlock) {
    cleanSSLOptions();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    applyContextOptions(context, *SSLOptionsDefault());
    uint64_t options = SSL_CTX_get_options(context);
    for (uint64_t off : {SSL_OP_NO_SSLv3, SSL_OP_NO_TLSv1, SSL_OP_NO_TLSv1_1, SSL_OP_NO_TICKET})
        EXPECT_TRUE(options & off) << off;
    EXPECT_FALSE(options & SSL_OP_NO_TLSv1_2);
    EXPECT_FALSE(options & SSL_OP_NO_TLSv1_3);
    EXPECT_TRUE(SSL_CTX_get_mode(context) & SSL_MODE_AUTO_RETRY);
    EXPECT_EQ(SSL_CTX_get_quiet_shutdown(context), 1);
    // "ALL" names no TLS 1.3 suite, so all five are offered, the CCM ones included.
    EXPECT_NE(availableCipherList(context).find("TLS_AES_128_CCM_8_SHA256"), std::string::npos);
    SSL_CTX_free(context);

    // A list naming every TLS 1.3 suite leaves none of them.
    SSLOptions named{};
    std::string list = "ALL:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                       "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_CCM_SHA256:"
                       "TLS_AES_128_CCM_8_SHA256";
    named.cipherList = list.data();
    named.tlsV1_2 = named.tlsV1_3 = 1;
    context = SSL_CTX_new(TLS_server_method());
    applyContextOptions(context, named);
    EXPECT_EQ(availableCipherList(context).find("TLS_"), std::string::npos);
    SSL_CTX_free(context);

    // A list OpenSSL rejects: with verbose on the TLS 1.3 suites stay OpenSSL's defaults
    // (no CCM), with verbose off they are set.
    std::string rejected = "NO-SUCH-CIPHER";
    for (int verbose : {1, 0}) {
        SSLOptions bad{};
        bad.cipherList = rejected.data();
        bad.verbose = verbose;
        context = SSL_CTX_new(TLS_server_method());
        applyContextOptions(context, bad);
        bool ccm = availableCipherList(context).find("TLS_AES_128_CCM_SHA256") != std::string::npos;
        EXPECT_EQ(ccm, verbose == 0) << verbose;
        EXPECT_EQ(ERR_peek_error(), 0u);
        SSL_CTX_free(context);
    }
    cleanSSLOptions();
}

} // namespace
