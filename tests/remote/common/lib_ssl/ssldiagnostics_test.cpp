/*
 * Tests the diagnostic helpers used around TLS connections. It covers names for SSL_ERROR_ codes,
 * emptying of OpenSSL's error queue by the error reporters, and the text of message-trace entries
 * for TLS, DTLS and SSL 2.0 records. It also covers the TLS 1.3 suites a cipher string leaves out,
 * the mapping from numeric digest codes to OpenSSL digests, and the summary text built from an
 * option block. Most checks compare exact strings, so any change to spacing or line endings in the
 * formatters fails here. The cipher check builds real contexts and clears the process-wide option
 * block around itself.
 */
#include "ssldiagnostics.h"

#include "sslcontext.h"
#include "vxbase.h"

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <string>
#include <vector>

namespace {

TEST(SSLDiagnostics, ErrorKindNames) {
    // Codes 0 through 6 map to their OpenSSL names. The unlisted codes checked here (7, 9 and -1)
    // all share one fallback text rather than giving null.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "SSL_ERROR_NONE"},
        {1, "SSL_ERROR_SSL"},
        {2, "SSL_ERROR_WANT_READ"},
        {3, "SSL_ERROR_WANT_WRITE"},
        {4, "SSL_ERROR_WANT_X509_LOOKUP"},
        {5, "SSL_ERROR_SYSCALL"},
        {6, "SSL_ERROR_ZERO_RETURN"},
        {7, "SSL error not listed"},
        {9, "SSL error not listed"},
        {-1, "SSL error not listed"},
    };
    for (const auto& [kind, name] : cases)
        EXPECT_EQ(sslErrorName(kind), name) << kind;
}

// Each reporter is given two queued SSL errors and must leave the queue empty. This holds for a
// null argument, for a full set of connection details and for the wrapper that takes a return
// value.
TEST(SSLDiagnostics, DrainsEmptyTheErrorQueue) {
    auto fill = [] {
        ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
        ERR_raise(ERR_LIB_SSL, SSL_R_BAD_VALUE);
    };
    fill();
    showErrors(nullptr);
    EXPECT_EQ(ERR_peek_error(), 0u);
    fill();
    tString server("127.0.0.1");
    showSSLError(SSL_ERROR_SSL, "SSL_connect", 42, &server, &server, 443);
    EXPECT_EQ(ERR_peek_error(), 0u);
    fill();
    // xShowSSLError hands back its second argument unchanged, here -7.
    EXPECT_EQ(xShowSSLError(nullptr, -7, nullptr), -7);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// One expected entry: direction flag, record version, content type, payload bytes and the exact
// text produced.
struct TraceCase {
    const char* what;
    int written, version, contentType;
    std::vector<unsigned char> bytes;
    std::string entry;
};

TEST(SSLDiagnostics, TraceEntries) {
    // Seventeen bytes force a second dump row. Length 17 prints as 0011, and the last byte, 10 in
    // hex, starts the new row.
    std::vector<unsigned char> seventeen(17);
    for (int i = 0; i < 17; ++i)
        seventeen[i] = static_cast<unsigned char>(i);
    const std::vector<TraceCase> cases = {
        {"received ServerHello",
         0,
         TLS1_3_VERSION,
         22,
         {2, 0, 0, 1, 3},
         "<<< TLS 1.3 Handshake [length 0005], ServerHello\n    02 00 00 01 03\n\r"},
        {"empty handshake", 1, TLS1_2_VERSION, 22, {}, ">>> TLS 1.2 Handshake [length 0000]???\n"},
        {"unknown handshake type",
         1,
         TLS1_2_VERSION,
         22,
         {4},
         ">>> TLS 1.2 Handshake [length 0001]???\n    04\n\r"},
        {"seventeen bytes", 1, TLS1_2_VERSION, 23, seventeen,
         ">>> TLS 1.2 ??? [length 0011]\n    00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
         "\n\r    10\n\r"},
        {"unknown version", 0, 0x7777, 22, {}, "<<< ??? [length 0000]\n"},
        {"fatal alert",
         0,
         TLS1_2_VERSION,
         21,
         {2, 48},
         "<<< TLS 1.2 Alert [length 0002], fatal unknown_ca\n    02 30\n\r"},
        {"warning close",
         1,
         TLS1_VERSION,
         21,
         {1, 0},
         ">>> TLS 1.0 Alert [length 0002], warning close_notify\n    01 00\n\r"},
        {"odd alert",
         1,
         TLS1_1_VERSION,
         21,
         {9, 200},
         ">>> TLS 1.1 Alert [length 0002], ??? ???\n    09 c8\n\r"},
        {"short alert",
         1,
         TLS1_2_VERSION,
         21,
         {2},
         ">>> TLS 1.2 Alert [length 0001], ???\n    02\n\r"},
        {"change cipher spec",
         1,
         SSL3_VERSION,
         20,
         {1},
         ">>> SSL 3.0 ChangeCipherSpec [length 0001]\n    01\n\r"},
        {"heartbeat",
         1,
         DTLS1_VERSION,
         24,
         {2},
         ">>> DTLS 1.0 ??? [length 0001], HeartbeatResponse\n    02\n\r"},
        {"ssl2 error",
         0,
         2,
         0,
         {0, 0, 4},
         "<<< SSL 2.0 [length 0003], ERROR: BAD-CERTIFICATE-ERROR\n    00 00 04\n\r"},
        {"ssl2 short error",
         0,
         2,
         0,
         {0, 1},
         "<<< SSL 2.0 [length 0002], ERROR: ???\n    00 01\n\r"},
        {"ssl2 hello", 1, 2, 0, {1}, ">>> SSL 2.0 [length 0001], CLIENT-HELLO\n    01\n\r"},
        {"ssl2 empty", 1, 2, 0, {}, ">>> SSL 2.0 [length 0000]???\n"},
    };
    for (const TraceCase& c : cases) {
        EXPECT_EQ(formatTLSTraceEntry(c.written, c.version, c.contentType, c.bytes.data(),
                                      c.bytes.size()),
                  c.entry)
            << c.what;
    }
}

// msg_cb must print the same entry text to stdout. Flushing before reading the capture ensures
// buffered output is included.
TEST(SSLDiagnostics, TraceGoesOutInOneWrite) {
    const unsigned char hello[] = {1, 0, 0, 0};
    testing::internal::CaptureStdout();
    msg_cb(1, TLS1_3_VERSION, 22, hello, sizeof hello, nullptr, nullptr);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              ">>> TLS 1.3 Handshake [length 0004], ClientHello\n    01 00 00 00\n\r");
}

// ALL names no TLS 1.3 suite, so all five come back, joined by colons in a fixed order. A list
// naming all five gives an empty string.
TEST(SSLDiagnostics, MissingTLS13Suites) {
    const std::string all = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                            "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_CCM_SHA256:"
                            "TLS_AES_128_CCM_8_SHA256";
    EXPECT_EQ(GetTLS1_3CiphersMissingInList("ALL"), all);
    EXPECT_EQ(GetTLS1_3CiphersMissingInList(all.c_str()), "");
    // Each full name is searched: the CCM_8 suite does not hide the CCM one.
    EXPECT_EQ(GetTLS1_3CiphersMissingInList("TLS_AES_128_CCM_8_SHA256"),
              "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
              "TLS_AES_128_CCM_SHA256");
}

// Codes 1 to 7 map to MD5, RIPEMD-160, SHA-1 and the four SHA-2 sizes, both as digest objects and
// as NIDs. Outside that range digestType returns null, while nidType throws a heap-allocated
// tAssertException that the catcher must delete.
TEST(SSLDiagnostics, DigestCodes) {
    const std::vector<std::pair<int, int>> cases = {
        {1, NID_md5},    {2, NID_ripemd160}, {3, NID_sha1},   {4, NID_sha224},
        {5, NID_sha256}, {6, NID_sha384},    {7, NID_sha512},
    };
    for (const auto& [code, nid] : cases) {
        ASSERT_NE(digestType(code), nullptr) << code;
        EXPECT_EQ(EVP_MD_get_type(digestType(code)), nid) << code;
        EXPECT_EQ(nidType(code), nid) << code;
    }
    for (int code : {0, 8, -1}) {
        EXPECT_EQ(digestType(code), nullptr) << code;
        try {
            nidType(code);
            ADD_FAILURE() << "no failure for " << code;
        } catch (tAssertException* e) {
            EXPECT_STREQ(e->message, "Invalid hash algorithm");
            delete e;
        }
    }
}

// The default block yields only a port line, an empty SSL version list and TLS 1.2 and 1.3. None
// of the optional switch lines appear.
TEST(SSLDiagnostics, InfoStateOfTheDefaults) {
    cleanSSLOptions();
    tString text;
    appendTLSInfoState(text, *SSLOptionsDefault(), 0);
    EXPECT_STREQ(text.c_str(), "  Listening port 0.\n"
                               "  SSL Protocol version -> \n"
                               "  TLS Protocol version -> 1.2 1.3 \n");
    cleanSSLOptions();
}

// Each set switch adds its own line after the version lines, and text already in the string stays
// in front. The pass phrase is reported only as supplied; its value must not appear in the output.
TEST(SSLDiagnostics, InfoStateNamesEverySwitchButNoSecret) {
    SSLOptions options{};
    options.tempDH = 1;
    options.sslV3 = 1;
    options.tlsV1_0 = 1;
    options.bugWorkarounds = 1;
    options.stateInfo = 1;
    options.caInvalid = 1;
    char secret[] = "s3cret-phrase";
    options.passPhrase = secret;
    tString text("before\n");
    appendTLSInfoState(text, options, 8443);
    EXPECT_STREQ(text.c_str(), "before\n"
                               "  Listening port 8443.\n"
                               "  Using temp DH parameters.\n"
                               "  SSL Protocol version -> 3\n"
                               "  TLS Protocol version -> 1.0\n\n"
                               "  The SSL_OP_APP option is active.\n"
                               "  The callback state information is active.\n"
                               "  The PassPhrase is supplied.\n"
                               "  CA path or CA file are invalid.\n");
    // With no TLS version on, the TLS line reads (none), while the empty SSL list stays blank.
    SSLOptions none{};
    none.defaultDH = 1;
    tString other;
    appendTLSInfoState(other, none, 1);
    EXPECT_STREQ(other.c_str(), "  Listening port 1.\n"
                                "  Using default DH parameters.\n"
                                "  SSL Protocol version -> \n"
                                "  TLS Protocol version -> (none)\n");
}

// applyContextOptions must keep anonymous and NULL-cipher suites out of what the context offers,
// even though the stored list is ALL. The second half shows that plain ALL would offer ADH suites,
// so the first check is able to fail.
TEST(SSLDiagnostics, NoAnonymousOrNullSuiteIsOffered) {
    cleanSSLOptions();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(context, nullptr);
    applyContextOptions(context, *SSLOptionsDefault());
    std::string offered = availableCipherList(context);
    EXPECT_NE(offered.find("ECDHE-"), std::string::npos) << offered;
    EXPECT_NE(offered.find("TLS_AES_256_GCM_SHA384"), std::string::npos) << offered;
    for (const char* anonymous : {"ADH-", "AECDH-", "NULL"})
        EXPECT_EQ(offered.find(anonymous), std::string::npos) << anonymous << " in " << offered;
    SSL_CTX_free(context);

    // The stored "ALL" alone would list them: the check above can fail.
    SSL_CTX* plain = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_set_cipher_list(plain, "ALL"), 1);
    EXPECT_NE(availableCipherList(plain).find("ADH-"), std::string::npos);
    SSL_CTX_free(plain);
    // A null context gives an empty list.
    EXPECT_EQ(availableCipherList(nullptr), "");
    EXPECT_STREQ(SSLOptionsDefault()->cipherList, "ALL") << "the stored list is left as it is";
    cleanSSLOptions();
}

} // namespace
