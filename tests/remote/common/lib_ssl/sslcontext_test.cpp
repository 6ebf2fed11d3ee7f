/*
 * Tests the TLS context setup helpers against real OpenSSL objects. It covers how a numeric verify
 * level becomes OpenSSL verify flags, verify state kept per SSL handle, the pass-phrase callback,
 * built-in and file-loaded Diffie-Hellman parameters, and certificate, key and CA registration
 * through a CertificateAccessDefault source. It also checks the options, mode and cipher lists
 * that applyContextOptions puts on a context. The file-based tests share a fixture: before each
 * test it clears the process-wide option block, writes a test PKI into a temporary directory and
 * opens a fresh server context, and afterwards it frees the context and clears the block again.
 * Some checks run the openssl command-line tool to make encrypted keys and DH parameter files.
 */
#include "sslcontext.h"

#include "certificateaccessdefault.h"
#include "ssldiagnostics.h"

#include "testpki.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <string>

namespace {

using testsupport::TempDir;

TEST(TLSSetUp, VerifyLevels) {
    // With the first argument true, even level 0 yields SSL_VERIFY_PEER. With it false, levels 1
    // to 3 each pick their own flag set, and levels outside that range (0 and 4 here) turn
    // verification off.
    EXPECT_EQ(GetOpenSSLCLientVerifyLevel(true, 0), SSL_VERIFY_PEER);
    EXPECT_EQ(GetOpenSSLCLientVerifyLevel(false, 1), SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE);
    EXPECT_EQ(GetOpenSSLCLientVerifyLevel(false, 2), SSL_VERIFY_PEER);
    EXPECT_EQ(GetOpenSSLCLientVerifyLevel(false, 3),
              SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    EXPECT_EQ(GetOpenSSLCLientVerifyLevel(false, 0), SSL_VERIFY_NONE);
    EXPECT_EQ(GetOpenSSLCLientVerifyLevel(false, 4), SSL_VERIFY_NONE);
}

// Two handles from one context must keep separate verify states. Attaching again to the same
// handle replaces the earlier state instead of failing.
TEST(TLSSetUp, VerifyStateIsPerConnection) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* first = SSL_new(context);
    SSL* second = SSL_new(context);
    // A handle with nothing attached reads back as null, so a caller must check the result before
    // dereferencing it.
    EXPECT_EQ(verifyStateOf(first), nullptr);
    ASSERT_TRUE(attachVerifyState(first, SSLVerifyState{3, false, false}));
    ASSERT_TRUE(attachVerifyState(second, SSLVerifyState{1, true, true}));
    ASSERT_TRUE(attachVerifyState(first, SSLVerifyState{2, false, false})); // replaces
    // Level 2 and clientRole false come from the replacement; level 3 from the first attach is
    // gone.
    EXPECT_EQ(verifyStateOf(first)->level, 2);
    EXPECT_FALSE(verifyStateOf(first)->clientRole);
    EXPECT_EQ(verifyStateOf(second)->level, 1);
    EXPECT_TRUE(verifyStateOf(second)->acceptSelfSigned);
    // The handles are freed before the context they were made from.
    SSL_free(first);
    SSL_free(second);
    SSL_CTX_free(context);
}

// The size passed to the callback counts the terminating NUL. A 6-byte buffer therefore takes five
// characters and the call returns 5, while a 32-byte buffer takes the whole ten-character phrase
// and returns 10.
TEST(TLSSetUp, PasswordCallbackCutsWithTheNul) {
    PasswordRecord record{"0123456789", "key.pem"};
    char buffer[6];
    EXPECT_EQ(password_callback(buffer, sizeof buffer, 0, &record), 5);
    EXPECT_STREQ(buffer, "01234");
    char large[32];
    EXPECT_EQ(password_callback(large, sizeof large, 0, &record), 10);
    EXPECT_STREQ(large, "0123456789");
    // A record without a phrase, and a null record, both give length 0 instead of a copy.
    PasswordRecord none{nullptr, "key.pem"};
    EXPECT_EQ(password_callback(large, sizeof large, 0, &none), 0);
    EXPECT_EQ(password_callback(large, sizeof large, 0, nullptr), 0);
}

// The 512-bit getter is expected to return null. The 2048-bit one must return a DH key of 2048
// bits whose group parameter names ffdhe2048.
TEST(TLSSetUp, BuiltInDHGroups) {
    EXPECT_EQ(get_dh512(), nullptr);
    EVP_PKEY* group = get_dh2048();
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(EVP_PKEY_is_a(group, "DH"));
    EXPECT_EQ(EVP_PKEY_get_bits(group), 2048);
    char name[64] = {};
    size_t length = 0;
    // Return 1 means the group parameter was found and fit in the 64-byte buffer, with its length
    // written to length.
    ASSERT_EQ(EVP_PKEY_get_utf8_string_param(group, "group", name, sizeof name, &length), 1);
    EXPECT_STREQ(name, "ffdhe2048");
    EVP_PKEY_free(group);
}

// Gives each file test its own temporary directory holding a generated CA plus server and client
// certificates and keys, and a new server context. The option block is cleared in SetUp and
// TearDown, so no test sees another's settings.
class TLSSetUpFiles : public ::testing::Test {
protected:
    void SetUp() override {
        cleanSSLOptions();
        // ASSERT here stops the test when the PKI cannot be written, so the later steps never read
        // files that are absent.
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

// Three sources of DH parameters are tried in turn, and the tempDH and defaultDH flags record
// which one was used. Each call also clears the flag it does not set: defaultDH goes from 1 back
// to 0 once the source's file is used.
TEST_F(TLSSetUpFiles, DHParametersFromFileBuiltInOrSource) {
    SSLOptions options{};
    std::string noParameters = dir.file("empty.pem");
    testsupport::writeFile(noParameters, "nothing\n");
    std::string dh = dir.file("dh.pem");
    // The openssl tool writes parameters for the named ffdhe3072 group, and the command must exit
    // 0.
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
    // With dhFile null, the parameters come from the file the source finds under cert.filename.
    CertificateConfigMap map{{"cert.filename", dh}};
    EXPECT_TRUE(RegisterDHParameters(context, options, &source, &map));
    EXPECT_EQ(options.tempDH, 1);
    EXPECT_EQ(options.defaultDH, 0);

    // LoadDHParameters treats a file without parameters differently from RegisterDHParameters: it
    // falls back to the built-in group. A null path does the same.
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

// A certificate registers both with its own key and with no key entry. A key from the client pair,
// a missing certificate file, a null context or a null source each make registration fail.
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
    // The failed calls leave entries on OpenSSL's thread error queue; clearing it keeps them out
    // of later tests.
    ERR_clear_error();
}

// SetCertificateFiles returns null on success and a fixed failure text otherwise. The encrypted
// key shows that loading it depends on options.passPhrase.
TEST_F(TLSSetUpFiles, CertificateFilesAndTheirFailureTexts) {
    std::string encrypted = dir.file("encrypted.key");
    // Re-encrypts the server key with AES-256 under the pass phrase "phrase", and the command must
    // exit 0.
    ASSERT_EQ(testsupport::run("openssl pkey -in '" + pki.serverKey +
                               "' -aes256 -passout pass:phrase -out '" + encrypted + "'"),
              0);
    SSLOptions options{};
    // A null key path is accepted when only the certificate is given.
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
    // Null certificate and key paths install nothing and still count as success.
    EXPECT_EQ(SetCertificateFiles(context, options, nullptr, nullptr), nullptr);
}

// A source subclass counts ReadCACertificate calls to show that CAs are read once per context. A
// second registration on the same context reuses them, while a new context reads them again.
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
    // Even on the context that already holds CAs, a map naming a missing file makes registration
    // fail.
    EXPECT_FALSE(RegisterCertificateCA(context, &counting, &missing, true));
}

// With the default block, applyContextOptions must turn off SSLv3, TLS 1.0, TLS 1.1 and session
// tickets but leave TLS 1.2 and 1.3 on. It must also set auto-retry mode and quiet shutdown, and
// the TLS 1.3 suites must follow the cipher list.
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
    // With TLS 1.2 and 1.3 both enabled, only the list can be what empties the TLS 1.3 set.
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
        // In both branches the rejected list must leave nothing on OpenSSL's error queue.
        EXPECT_EQ(ERR_peek_error(), 0u);
        SSL_CTX_free(context);
    }
    cleanSSLOptions();
}

} // namespace
