/*
 * Tests the default certificate source, the PEM block scanner, the factory that picks a source by
 * type, and the loaders that turn an "SSLConfigure" section into a map for each role. Each fixture
 * test first builds a test PKI in a temporary folder, then points a CertificateConfigMap at its
 * files and checks what the source returns. The source keeps state between calls: reading
 * certificates from one file walks through its blocks one per call, gives null once past the end,
 * and then starts over. Returned OpenSSL objects belong to the caller and are freed here, most of
 * them through subjectOf.
 */
#include "certificateaccessdefault.h"
#include "certificateaccessfactory.h"
#include "inifile.h"

#include "testpki.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <chrono>
#include <memory>
#include <sys/stat.h>

namespace {

using testsupport::readFile;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

std::string subjectOf(X509* certificate) {
    if (!certificate)
        return "<none>";
    // With a null buffer and a zero length, X509_NAME_oneline allocates the string itself, so it
    // is copied into text first and then released with OPENSSL_free.
    char* line = X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0);
    std::string text = line;
    OPENSSL_free(line);
    X509_free(certificate);
    return text;
}

// Each test gets a fresh temporary folder, a test PKI written into it, and one
// CertificateAccessDefault used for every call in that test, so any state the source keeps between
// calls carries over from one call to the next.
class CertificateSources : public ::testing::Test {
protected:
    // A fatal failure in SetUp stops the test before its body runs, so no test goes on to read PKI
    // files that were never written.
    void SetUp() override { ASSERT_TRUE(pki.make(dir.path())); }

    TempDir dir;
    testsupport::TestPKI pki;
    CertificateAccessDefault source;
};

// Three certificates in one file come back one per call, in file order. The fourth call gives null
// once the file is used up, and the fifth starts again at the first certificate, so a caller that
// loops until null sees each certificate once per pass.
TEST_F(CertificateSources, CertificatesOneByOneThenFromTheStart) {
    std::string three = dir.file("three.pem");
    writeFile(three, readFile(pki.caCert) + readFile(pki.serverCert) + readFile(pki.clientCert));
    CertificateConfigMap map{{"cert.filename", three}};
    EXPECT_EQ(subjectOf(source.ReadCertificate(&map)), "/CN=Ondrel Test CA");
    EXPECT_EQ(subjectOf(source.ReadCertificate(&map)), "/CN=localhost");
    EXPECT_EQ(subjectOf(source.ReadCertificate(&map)), "/CN=Test Client");
    EXPECT_EQ(source.ReadCertificate(&map), nullptr);
    EXPECT_EQ(subjectOf(source.ReadCertificate(&map)), "/CN=Ondrel Test CA");
}

// A file with a single certificate gives it on every call, not null on the second. A file without
// a PEM block, a missing file, a map without "cert.filename" and a null map all give null, and
// repeating the call on the empty file stays null.
TEST_F(CertificateSources, SingleCertificateEveryTimeAndNoneNever) {
    CertificateConfigMap one{{"cert.filename", pki.serverCert}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(subjectOf(source.ReadCertificate(&one)), "/CN=localhost") << i;
    std::string empty = dir.file("empty.pem");
    writeFile(empty, "no certificate here\n");
    CertificateConfigMap none{{"cert.filename", empty}};
    EXPECT_EQ(source.ReadCertificate(&none), nullptr);
    EXPECT_EQ(source.ReadCertificate(&none), nullptr);
    CertificateConfigMap missing{{"cert.filename", dir.file("missing.pem")}};
    EXPECT_EQ(source.ReadCertificate(&missing), nullptr);
    CertificateConfigMap nameless;
    EXPECT_EQ(source.ReadCertificate(&nameless), nullptr);
    EXPECT_EQ(source.ReadCertificate(nullptr), nullptr);
}

// A FIFO with no writer can block an ordinary open or read. Every reader here must fail instead,
// and the elapsed-time check turns any long wait that does end into a failure.
TEST_F(CertificateSources, NeverWaitsOnAFifo) {
    std::string fifo = dir.file("fifo.pem");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CertificateConfigMap map{{"cert.filename", fifo}, {"key.filename", fifo}};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(source.ReadCertificate(&map), nullptr);
    EXPECT_EQ(source.ReadPrivateKey(&map), nullptr);
    std::list<X509*> out;
    // With a FIFO in place of a file, the CA reader reports failure, whereas a regular file
    // without blocks counts as success.
    EXPECT_FALSE(source.ReadCACertificate(&map, out, 0));
    EXPECT_STREQ(source.ReadPublicCertificate(&map).c_str(), "");
    EXPECT_EQ(source.ReadDHParams(&map), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The openssl command makes an AES-256 encrypted copy of the server key, so the test needs no key
// material of its own. The pass phrase is taken from "key.password".
TEST_F(CertificateSources, PrivateKeysPlainAndEncrypted) {
    CertificateConfigMap plain{{"key.filename", pki.serverKey}};
    EVP_PKEY* key = source.ReadPrivateKey(&plain);
    EXPECT_NE(key, nullptr);
    // Each key returned belongs to the caller and is freed at once.
    EVP_PKEY_free(key);

    std::string encrypted = dir.file("encrypted.key");
    ASSERT_EQ(run("openssl pkey -in '" + pki.serverKey +
                  "' -aes256 -passout pass:open-sesame -out '" + encrypted + "'"),
              0);
    CertificateConfigMap right{{"key.filename", encrypted}, {"key.password", "open-sesame"}};
    key = source.ReadPrivateKey(&right);
    EXPECT_NE(key, nullptr);
    EVP_PKEY_free(key);
    // Without a pass phrase nothing asks on the terminal: the key just does not read.
    CertificateConfigMap without{{"key.filename", encrypted}};
    EXPECT_EQ(source.ReadPrivateKey(&without), nullptr);
    // A wrong pass phrase gives null, the same as a missing one.
    CertificateConfigMap wrong{{"key.filename", encrypted}, {"key.password", "nope"}};
    EXPECT_EQ(source.ReadPrivateKey(&wrong), nullptr);

    // The test expects true for the plain key's map and false both for an empty "key.filename" and
    // for a null map.
    EXPECT_TRUE(source.HasPrivateKeyConfigured(&plain));
    CertificateConfigMap emptyName{{"key.filename", ""}};
    EXPECT_FALSE(source.HasPrivateKeyConfigured(&emptyName));
    EXPECT_FALSE(source.HasPrivateKeyConfigured(nullptr));
}

// The bundle has text before, between and after its blocks. The damaged server block is skipped
// and the two good CA blocks are kept in file order. The flipped character lies inside the encoded
// body, so the BEGIN and END lines stay intact and only the decoding fails.
TEST_F(CertificateSources, CACertificatesSkipDamagedBlocks) {
    std::string server = readFile(pki.serverCert);
    std::string damaged = server;
    damaged[damaged.find("MII") + 10] ^= 0x1F; // one base64 character changed
    std::string bundle = dir.file("bundle.pem");
    writeFile(bundle, "preamble\n" + readFile(pki.caCert) + damaged + "text between\n" +
                          readFile(pki.otherCaCert));
    CertificateConfigMap map{{"cert.filename", bundle}};
    std::list<X509*> out;
    // ReadCACertificate appends to out. Both certificates belong to the caller, and subjectOf
    // frees each one.
    EXPECT_TRUE(source.ReadCACertificate(&map, out, 1));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(subjectOf(out.front()), "/CN=Ondrel Test CA");
    EXPECT_EQ(subjectOf(out.back()), "/CN=Ondrel Other CA");

    std::string none = dir.file("none.pem");
    writeFile(none, "nothing\n");
    CertificateConfigMap noBlocks{{"cert.filename", none}};
    std::list<X509*> empty;
    // A readable file with no blocks is a success with an empty list, while a missing file is a
    // failure, so a caller can tell "nothing to add" from "could not read".
    EXPECT_TRUE(source.ReadCACertificate(&noBlocks, empty, 0));
    EXPECT_TRUE(empty.empty());
    CertificateConfigMap missing{{"cert.filename", dir.file("missing.pem")}};
    EXPECT_FALSE(source.ReadCACertificate(&missing, empty, 0));
}

// Each complete BEGIN..END block is returned as it stands, markers included, and the text around
// it is dropped. A trailing BEGIN with no END ends the scan without a partial block: "x", then a,
// blank lines, b and a cut-off block give exactly a and b.
TEST(PemBlocks, ScanStopsAtABeginWithoutEnd) {
    const std::string a = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----";
    const std::string b = "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----";
    const std::string text = "x" + a + "\n\n" + b + "\n-----BEGIN CERTIFICATE-----\nCCCC\n";
    auto blocks = pemCertificateBlocks(text.data(), text.size());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], a);
    EXPECT_EQ(blocks[1], b);
    // An end marker before any begin marker, and a block cut in its end marker.
    const std::string odd = "-----END CERTIFICATE-----" + a.substr(0, a.size() - 3);
    EXPECT_TRUE(pemCertificateBlocks(odd.data(), odd.size()).empty());
    // A null pointer with a nonzero length gives no blocks.
    EXPECT_TRUE(pemCertificateBlocks(nullptr, 5).empty());
    // A zero byte inside is just a byte: the length decides.
    const std::string withZero = std::string("\0", 1) + a;
    EXPECT_EQ(pemCertificateBlocks(withZero.data(), withZero.size()).size(), 1u);
}

// ReadPublicCertificate returns the file's text exactly as readFile sees it, and an empty string
// for a null map. ReadDHParams takes its file from "cert.filename": parameters from the 2048-bit
// ffdhe group generated by openssl read back with 2048 bits.
TEST_F(CertificateSources, PublicCertificateTextAndDHParameters) {
    CertificateConfigMap map{{"cert.filename", pki.serverCert}};
    EXPECT_EQ(std::string(source.ReadPublicCertificate(&map).c_str()), readFile(pki.serverCert));
    EXPECT_STREQ(source.ReadPublicCertificate(nullptr).c_str(), "");

    std::string dh = dir.file("dh.pem");
    ASSERT_EQ(run("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out '" + dh +
                  "' >/dev/null 2>&1"),
              0);
    CertificateConfigMap parameters{{"cert.filename", dh}};
    EVP_PKEY* read = source.ReadDHParams(&parameters);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(read), 2048);
    EVP_PKEY_free(read);
    EXPECT_EQ(source.ReadDHParams(&map), nullptr) << "a certificate is no DH parameter file";
    EXPECT_EQ(source.ReadDHParams(nullptr), nullptr);
}

// The description names the type and the file names but leaves out the password even when
// "cert.password" is set. A map with "fromParam" is described as Parameter although its "type" is
// DEFAULT. Each part ends with a space, hence the trailing blank in the expected strings.
TEST(CertificateSourceText, DescriptionNamesTypeFilesButNoPassword) {
    CertificateAccessDefault source;
    CertificateConfigMap map{
        {"type", "DEFAULT"}, {"cert.filename", "a.crt"}, {"cert.password", "secret"}};
    EXPECT_STREQ(source.GetStringParam(&map).c_str(), "Type:[DEFAULT] Certificate:[a.crt] ");
    CertificateConfigMap param{{"type", "DEFAULT"}, {"fromParam", "1"}, {"key.filename", "k.pem"}};
    EXPECT_STREQ(source.GetStringParam(&param).c_str(), "Type:[Parameter] Private Key:[k.pem] ");
    EXPECT_STREQ(source.GetStringParam(nullptr).c_str(), "");
}

// password_cb copies the phrase from its last argument into the buffer, cut to the buffer size:
// ten letters into eight bytes give 8, three letters give 3, and a null phrase gives 0. Eight
// copied bytes fill the buffer and leave no room for a terminator, so each check reads exactly the
// returned count.
TEST(CertificateSourceText, PasswordCallbackCopiesAtMostTheBuffer) {
    char buffer[8];
    char phrase[] = "abcdefghij";
    EXPECT_EQ(CertificateAccessDefault::password_cb(buffer, sizeof buffer, 0, phrase), 8);
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
    char small[] = "abc";
    EXPECT_EQ(CertificateAccessDefault::password_cb(buffer, sizeof buffer, 0, small), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(CertificateAccessDefault::password_cb(buffer, sizeof buffer, 0, nullptr), 0);
}

// The factory matches "type" in any letter case. DEFAULT makes a plain default source. PARAMETER
// makes a CertificateAccessParameter, which the test expects also to be a
// CertificateAccessDefault. Any other type, or an empty one, makes nothing. Only the default kind
// reports that it should use the ini configuration.
TEST(CertificateFactory, SourceByType) {
    struct Case {
        const char* type;
        const char* made; // "DEFAULT", "PARAMETER" or null
    };
    const Case cases[] = {{"DEFAULT", "DEFAULT"},     {"Default", "DEFAULT"},
                          {"parameter", "PARAMETER"}, {"PARAMETER", "PARAMETER"},
                          {"other", nullptr},         {"", nullptr}};
    for (const Case& c : cases) {
        CertificateConfigMap map{{"type", c.type}};
        // Create's result belongs to the caller, hence the unique_ptr.
        std::unique_ptr<CertificateAccess> source(CertificateAccessFactory::Create(&map, false));
        if (!c.made) {
            EXPECT_EQ(source, nullptr) << c.type;
            continue;
        }
        ASSERT_NE(source, nullptr) << c.type;
        bool parameter = dynamic_cast<CertificateAccessParameter*>(source.get()) != nullptr;
        EXPECT_EQ(parameter, std::string(c.made) == "PARAMETER") << c.type;
        EXPECT_EQ(source->GetShouldUseIniConfig(), !parameter) << c.type;
        EXPECT_NE(dynamic_cast<CertificateAccessDefault*>(source.get()), nullptr) << c.type;
    }
    // With no "type" key at all, or with no map, Create gives null even when its second argument
    // is true.
    CertificateConfigMap typeless{{"cert.filename", "a.crt"}};
    EXPECT_EQ(CertificateAccessFactory::Create(&typeless, true), nullptr);
    EXPECT_EQ(CertificateAccessFactory::Create(nullptr, true), nullptr);
}

// All three names empty give null from either builder. A certificate alone gives a DEFAULT map
// whose key and passwords are empty strings. The factory's builder, given all three, gives a
// PARAMETER map in which the single password fills both "cert.password" and "key.password".
TEST(CertificateFactory, CompatibleConfigurations) {
    tString empty, certificate("c.crt"), key("k.pem"), password("pw");
    EXPECT_EQ(CertificateAccessDefaultConfig::CreateCompatibleConfig(empty, empty, empty), nullptr);
    EXPECT_EQ(CertificateAccessFactory::CreateCompatibleConfig(empty, empty, empty), nullptr);
    std::unique_ptr<CertificateConfigMap> onlyCertificate(
        CertificateAccessDefaultConfig::CreateCompatibleConfig(certificate, empty, empty));
    ASSERT_NE(onlyCertificate, nullptr);
    EXPECT_EQ(*onlyCertificate, (CertificateConfigMap{{"type", "DEFAULT"},
                                                      {"cert.filename", "c.crt"},
                                                      {"key.filename", ""},
                                                      {"cert.password", ""},
                                                      {"key.password", ""}}));
    std::unique_ptr<CertificateConfigMap> parameter(
        CertificateAccessFactory::CreateCompatibleConfig(certificate, key, password));
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(*parameter, (CertificateConfigMap{{"type", "PARAMETER"},
                                                {"cert.filename", "c.crt"},
                                                {"key.filename", "k.pem"},
                                                {"cert.password", "pw"},
                                                {"key.password", "pw"}}));
}

// The "SSLConfigure" section as a map: a missing key reads as the fallback.
SSLConfigureReader section(std::map<std::string, std::string> keys) {
    // The lambda captures keys by value, so the reader stays valid after section returns.
    return [keys](const char* key, const char* fallback) {
        auto found = keys.find(key);
        return found == keys.end() ? std::string(fallback) : found->second;
    };
}

// The server map takes CertificateServer, KeyServer and PassPhrase. The second server takes its
// certificate and SecondPassPhrase and has no key entry, since none is given. The client reuses
// the first pass phrase. The common map holds only the type.
TEST(SSLConfigure, MapsOfEveryCertificate) {
    std::unique_ptr<CertificateAccessConfig> config(loadSSLConfigureByAccessType(section({
        {"CertificateServer", "server.crt"},
        {"KeyServer", "server.key"},
        {"PassPhrase", "first"},
        {"SecondCertificateServer", "second.crt"},
        {"SecondPassPhrase", "second"},
        {"CertificateClient", "client.crt"},
        {"KeyClient", "client.key"},
        {"SecondKeyClient", "ignored.key"}, // no second client certificate: map stays empty
    })));
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config->type, "DEFAULT");
    EXPECT_EQ(config->common, (CertificateConfigMap{{"type", "DEFAULT"}}));
    EXPECT_EQ(config->server, (CertificateConfigMap{{"cert.filename", "server.crt"},
                                                    {"key.filename", "server.key"},
                                                    {"cert.password", "first"},
                                                    {"key.password", "first"}}));
    EXPECT_EQ(config->secondServer, (CertificateConfigMap{{"cert.filename", "second.crt"},
                                                          {"cert.password", "second"},
                                                          {"key.password", "second"}}));
    EXPECT_EQ(config->client, (CertificateConfigMap{{"cert.filename", "client.crt"},
                                                    {"key.filename", "client.key"},
                                                    {"cert.password", "first"},
                                                    {"key.password", "first"}}));
    EXPECT_TRUE(config->secondClient.empty());
}

// AccessType picks the loader in any letter case, and a missing AccessType counts as default.
// "parameter" or an empty value loads nothing. In every loaded case the server map stays empty,
// including when KeyServer is set without CertificateServer.
TEST(SSLConfigure, AccessTypeSelectsTheLoader) {
    struct Case {
        std::map<std::string, std::string> keys;
        bool loaded;
    };
    const Case cases[] = {
        {{}, true}, // AccessType missing: "Default"
        {{{"AccessType", "default"}}, true},
        {{{"AccessType", "DEFAULT"}, {"KeyServer", "k"}}, true},
        {{{"AccessType", "parameter"}}, false},
        {{{"AccessType", ""}}, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CertificateAccessConfig> config(
            loadSSLConfigureByAccessType(section(c.keys)));
        EXPECT_EQ(config != nullptr, c.loaded);
        if (config) {
            EXPECT_TRUE(config->server.empty()) << "a key without its certificate is not read";
        }
    }
    // A null reader gives null.
    EXPECT_EQ(loadSSLConfigureByAccessType(nullptr), nullptr);
}

// Through a real ini file, only the [SSLConfigure] section is read, so the certificate under
// [Other] is ignored. Spaces around the equals sign do not end up in the key or the value. A
// SecondKeyServer without SecondCertificateServer leaves the second server empty.
TEST(SSLConfigure, LoadsTheSectionOfAnIniFile) {
    TempDir dir;
    std::string path = dir.file("ssl.ini");
    writeFile(path, "[Other]\nCertificateServer=wrong.crt\n"
                    "[SSLConfigure]\nAccessType=default\nCertificateServer = server.crt\n"
                    "KeyServer=server.key\nPassPhrase=phrase\nSecondKeyServer=lonely.key\n");
    tIniFile ini;
    ini.Init(path.c_str(), "SSLConfigure");
    std::unique_ptr<CertificateAccessConfig> config(CertificateAccessFactory::LoadConfig(&ini));
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->server, (CertificateConfigMap{{"cert.filename", "server.crt"},
                                                    {"key.filename", "server.key"},
                                                    {"cert.password", "phrase"},
                                                    {"key.password", "phrase"}}));
    EXPECT_TRUE(config->secondServer.empty());
    EXPECT_TRUE(config->client.empty());

    // A return of 1 from WriteString is taken as success. Once the type reads "parameter", the
    // factory gives null for the same file.
    ASSERT_EQ(ini.WriteString("SSLConfigure", "AccessType", "parameter"), 1);
    EXPECT_EQ(CertificateAccessFactory::LoadConfig(&ini), nullptr);
    std::unique_ptr<CertificateAccessConfig> direct(
        CertificateAccessDefaultConfig::LoadConfiguration(&ini));
    ASSERT_NE(direct, nullptr) << "the loader itself does not look at the type";
    EXPECT_EQ(direct->server.at("cert.filename"), "server.crt");

    EXPECT_EQ(CertificateAccessFactory::LoadConfig(nullptr), nullptr);
    EXPECT_EQ(CertificateAccessDefaultConfig::LoadConfiguration(nullptr), nullptr);
}

} // namespace
