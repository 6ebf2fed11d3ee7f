/*
 * Tests X509Parser's date and hex helpers, its behaviour without a certificate, and its field
 * extraction from RSA and DSA certificates that the openssl command line writes into a temporary
 * folder, plus the byte entry parseCertificateBytes. A parser built on a certificate reports
 * IsParsed at once, while public-key and CA fields stay unset until ParsePublicKey and
 * ParseCAStatus are called. Each file-based test owns the X509 it loads and frees it only after
 * every parser built on it has gone out of scope.
 */
#include "x509parser.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using testsupport::run;
using testsupport::TempDir;

// Reads the first PEM certificate in the file; gives null when the file cannot be opened or holds
// no readable certificate, and the caller frees a non-null result with X509_free.
X509* loadCertificate(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return nullptr;
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    fclose(file);
    return certificate;
}

// An ASN.1 time of the given type holding exactly the given characters.
struct Time {
    // The text is copied byte for byte with its own length, so malformed, short or empty times
    // reach the parser unchanged; the object frees the string when it is destroyed.
    Time(int type, const std::string& text) : value(ASN1_STRING_type_new(type)) {
        ASN1_STRING_set(value, text.data(), static_cast<int>(text.size()));
    }
    ~Time() { ASN1_STRING_free(value); }
    ASN1_STRING* value;
};

// One input of a given ASN.1 type and the fourteen-digit YYYYMMDDhhmmss line expected from it.
struct TimeCase {
    int type;
    std::string text;
    std::string line;
};

// Two-digit UTCTime years below 50 land in the 2000s and 50 upward in the 1900s: "491231235958Z"
// gives 2049 and "500101000000Z" gives 1950, while GeneralizedTime keeps its four digits and drops
// fractional seconds. A failed parse gives fourteen zeros, not an empty string.
TEST(X509Parser, DatetimeLinesPivotUTCTimeAtFifty) {
    const std::vector<TimeCase> cases = {
        {V_ASN1_UTCTIME, "491231235958Z", "20491231235958"},
        {V_ASN1_UTCTIME, "500101000000Z", "19500101000000"},
        {V_ASN1_UTCTIME, "000229120000Z", "20000229120000"},
        {V_ASN1_UTCTIME, "991231235959Z", "19991231235959"},
        {V_ASN1_GENERALIZEDTIME, "20551231120000Z", "20551231120000"},
        {V_ASN1_GENERALIZEDTIME, "19700101000001.123Z", "19700101000001"},
        // Too short or not digits where a field is read: nothing is set.
        {V_ASN1_UTCTIME, "4912312359", "00000000000000"},
        {V_ASN1_UTCTIME, "49AB31235959Z", "00000000000000"},
        {V_ASN1_GENERALIZEDTIME, "205512311200", "00000000000000"},
        {V_ASN1_UTCTIME, "", "00000000000000"},
        // Neither kind: month first, the year is left as it was.
        {V_ASN1_OCTET_STRING, "1231235959", "00001231235959"},
    };
    // A parser on a null certificate still serves the date and hex helpers, which take their input
    // as arguments.
    X509Parser parser(nullptr);
    for (const TimeCase& c : cases) {
        Time time(c.type, c.text);
        // The input text is streamed so that a failing case names itself.
        EXPECT_EQ(parser.GetDatetimeLine(time.value), c.line) << c.text;
    }
    // A null time gives an empty string rather than zeros.
    EXPECT_EQ(parser.GetDatetimeLine(nullptr), "");
}

// On success every field is written and the return value is the seconds field, 58 here; on a short
// input it returns 0 and leaves each out-parameter as it was.
TEST(X509Parser, DatetimeParseReturnsTheSecondAndLeavesFieldsOnFailure) {
    X509Parser parser(nullptr);
    int year = 7, month = 7, day = 7, hour = 7, minute = 7, second = 7;
    Time good(V_ASN1_UTCTIME, "491231235958Z");
    EXPECT_EQ(parser.GetDatetimeParse(good.value, year, month, day, hour, minute, second), 58);
    EXPECT_EQ(year, 2049);
    EXPECT_EQ(month, 12);
    EXPECT_EQ(day, 31);
    EXPECT_EQ(hour, 23);
    EXPECT_EQ(minute, 59);
    Time bad(V_ASN1_UTCTIME, "49123");
    // Every field is reset to 7 so a field the failed call left alone can be told apart from one
    // it wrote.
    year = month = day = hour = minute = second = 7;
    EXPECT_EQ(parser.GetDatetimeParse(bad.value, year, month, day, hour, minute, second), 0);
    EXPECT_EQ(year, 7);
    EXPECT_EQ(second, 7);
}

// Two uppercase hex digits per byte with leading zeros kept, so 0x0A gives "0A" and 0x00 gives
// "00"; a zero or negative length or a null pointer gives an empty string.
TEST(X509Parser, HexStringTable) {
    X509Parser parser(nullptr);
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00, 0x7B};
    EXPECT_EQ(parser.GetHexString(bytes, 2), "0AFF");
    EXPECT_EQ(parser.GetHexString(bytes, 4), "0AFF007B");
    EXPECT_EQ(parser.GetHexString(bytes, 0), "");
    EXPECT_EQ(parser.GetHexString(bytes, -1), "");
    EXPECT_EQ(parser.GetHexString(nullptr, 4), "");
}

// With no certificate, each numeric getter answers -1, each string getter answers empty, the
// tables are empty and both on-demand parses fail.
TEST(X509Parser, NullCertificateParsesNothing) {
    X509Parser parser(nullptr);
    EXPECT_FALSE(parser.IsParsed());
    EXPECT_FALSE(parser.DoParse());
    EXPECT_EQ(parser.GetVersion(), -1);
    EXPECT_EQ(parser.GetCAStatus(), -1);
    EXPECT_EQ(parser.GetPublicKeyType(), -1);
    EXPECT_EQ(parser.GetPublicKeyMaximumSize(), -1);
    EXPECT_EQ(parser.GetPublicKeySignificantBits(), -1);
    EXPECT_EQ(parser.GetSerial(), "");
    EXPECT_EQ(parser.GetSubjectLine(), "");
    EXPECT_TRUE(parser.GetIssuerTable().empty());
    EXPECT_FALSE(parser.ParsePublicKey());
    EXPECT_FALSE(parser.ParseCAStatus());
}

// Each test gets a fresh temporary folder for the keys and certificates it generates.
class X509ParserFiles : public ::testing::Test {
protected:
    TempDir dir;
};

// The serial 0x0A0BFF comes back as the hex string "0A0BFF". The subject table keeps one value per
// short name, so the later OU, "Second", wins. The subject line keeps both OUs in order and starts
// with the country.
TEST_F(X509ParserFiles, RSACertificateFields) {
    std::string cert = dir.file("rsa.crt");
    // Two OU entries and one attribute OpenSSL has no name for.
    ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -set_serial 0x0A0BFF"
                  " -subj '/C=DE/O=Ondrel Test/OU=First/OU=Second/CN=parser.example"
                  "/1.2.3.4.5.6.7=odd' -keyout '" +
                  dir.file("rsa.key") + "' -out '" + cert + "' >/dev/null 2>&1"),
              0);
    X509* certificate = loadCertificate(cert);
    ASSERT_NE(certificate, nullptr);
    {
        X509Parser parser(certificate);
        EXPECT_TRUE(parser.IsParsed());
        EXPECT_EQ(parser.GetVersion(), 3);
        EXPECT_EQ(parser.GetSerial(), "0A0BFF");
        EXPECT_EQ(parser.GetSignatureAlgorithm(), "sha256WithRSAEncryption");
        const auto& subject = parser.GetSubjectTable();
        EXPECT_EQ(subject.at("OU"), "Second");
        EXPECT_EQ(subject.at("CN"), "parser.example");
        EXPECT_EQ(subject.at("O"), "Ondrel Test");
        EXPECT_EQ(subject.at("C"), "DE");
        EXPECT_EQ(subject.size(), 4u) << "the unknown attribute is left out";
        // The certificate is self-signed, so the issuer table must equal the subject table.
        EXPECT_EQ(parser.GetIssuerTable(), subject) << "self-signed";
        EXPECT_NE(parser.GetSubjectLine().find("/OU=First/OU=Second"), std::string::npos)
            << parser.GetSubjectLine();
        EXPECT_EQ(parser.GetSubjectLine().rfind("/C=DE", 0), 0u);

        // Validity as the certificate holds it.
        struct tm start {};
        // The expected notBefore comes from OpenSSL's own conversion of the stored time, so the
        // check does not depend on when the test runs.
        ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(certificate), &start), 1);
        char expected[32];
        snprintf(expected, sizeof expected, "%04d%02d%02d%02d%02d%02d", start.tm_year + 1900,
                 start.tm_mon + 1, start.tm_mday, start.tm_hour, start.tm_min, start.tm_sec);
        EXPECT_EQ(parser.GetNotBefore(), expected);
        EXPECT_EQ(parser.GetNotAfter().size(), 14u);
        // Both lines are fourteen fixed-width digits, so string order is time order.
        EXPECT_GT(parser.GetNotAfter(), parser.GetNotBefore());

        EXPECT_EQ(parser.GetPublicKeyType(), -1) << "the key is parsed only on request";
        ASSERT_TRUE(parser.ParsePublicKey());
        EXPECT_EQ(parser.GetPublicKeyType(), 6);
        EXPECT_EQ(parser.GetPublicKeyLongName(), "rsaEncryption");
        EXPECT_EQ(parser.GetPublicKeySignificantBits(), 2048);
        // 2048 bits divided by 8 gives a 256-byte maximum size.
        EXPECT_EQ(parser.GetPublicKeyMaximumSize(), 256);
        const auto& parts = parser.GetPublicKeyDataTable();
        ASSERT_EQ(parts.size(), 2u);
        // The exponent is given in decimal, while the modulus is hex: 256 bytes give 512 digits.
        EXPECT_EQ(parts.at(RSA_PUBLIC_EXPONENT), "65537");
        const std::string& modulus = parts.at(RSA_MODULUS);
        EXPECT_EQ(modulus.size(), 512u);
        // The public-key bit string is the DER RSAPublicKey, which holds the modulus.
        EXPECT_NE(parser.GetPublicKeyBitString().find(modulus), std::string::npos);

        ASSERT_TRUE(parser.ParseCAStatus());
        EXPECT_EQ(parser.GetCAStatus(), 1) << "req -x509 makes a CA";
    }
    // The certificate outlives the first parser and is read again, so the test relies on the
    // parser never freeing it. openssl prints "Modulus=" and uppercase hex, so the modulus in the
    // table must match that exactly.
    ASSERT_EQ(
        run("openssl x509 -noout -modulus -in '" + cert + "' > '" + dir.file("mod.txt") + "'"), 0);
    X509Parser again(certificate);
    again.ParsePublicKey();
    EXPECT_EQ(testsupport::readFile(dir.file("mod.txt")),
              "Modulus=" + again.GetPublicKeyDataTable().at(RSA_MODULUS) + "\n");
    X509_free(certificate);
}

// DSA parameters are generated at 1024 bits before the certificate, and the certificate carries
// basicConstraints CA:FALSE. This gives four key parts and a CA status of 0.
TEST_F(X509ParserFiles, DSACertificateParts) {
    std::string params = dir.file("dsa.params");
    std::string cert = dir.file("dsa.crt");
    ASSERT_EQ(
        run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out '" +
            params + "' >/dev/null 2>&1"),
        0);
    ASSERT_EQ(run("openssl req -x509 -newkey dsa:'" + params +
                  "' -nodes -sha256 -days 2 -subj /CN=dsa.example -addext"
                  " basicConstraints=critical,CA:FALSE -keyout '" +
                  dir.file("dsa.key") + "' -out '" + cert + "' >/dev/null 2>&1"),
              0);
    X509* certificate = loadCertificate(cert);
    ASSERT_NE(certificate, nullptr);
    {
        X509Parser parser(certificate);
        ASSERT_TRUE(parser.ParsePublicKey());
        EXPECT_EQ(parser.GetPublicKeyType(), 116);
        EXPECT_EQ(parser.GetPublicKeySignificantBits(), 1024);
        const auto& parts = parser.GetPublicKeyDataTable();
        ASSERT_EQ(parts.size(), 4u);
        // A 1024-bit prime p is 128 bytes, so 256 hex digits.
        EXPECT_EQ(parts.at(DSA_PRIME_P).size(), 256u);
        // Every part must be non-empty and uppercase hexadecimal; a lowercase digit fails the
        // check.
        for (auto part : {DSA_PRIME_P, DSA_SUBPRIME_Q, DSA_GENERATOR_G, DSA_PUBLIC_KEY}) {
            const std::string& hex = parts.at(part);
            ASSERT_FALSE(hex.empty()) << part;
            for (char c : hex)
                EXPECT_TRUE(isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))
                    << part << ": " << hex;
        }
        ASSERT_TRUE(parser.ParseCAStatus());
        EXPECT_EQ(parser.GetCAStatus(), 0);
    }
    X509_free(certificate);
}

// Only the complete DER encoding is accepted. Half its length, zero length, a null pointer and
// 4096 random bytes are all refused.
TEST_F(X509ParserFiles, ByteEntryTakesDerAndRefusesGarbage) {
    std::string der = dir.file("c.der");
    // The next step converts the PEM certificate written here into DER.
    ASSERT_TRUE(testsupport::makeThrowawayCertificate(dir.path()));
    ASSERT_EQ(run("openssl x509 -in '" + dir.file("plexa_certificate.crt") +
                  "' -outform DER -out '" + der + "'"),
              0);
    std::string bytes = testsupport::readFile(der);
    auto data = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_TRUE(parseCertificateBytes(data, bytes.size()));
    EXPECT_FALSE(parseCertificateBytes(data, bytes.size() / 2));
    EXPECT_FALSE(parseCertificateBytes(data, 0));
    EXPECT_FALSE(parseCertificateBytes(nullptr, 10));
    std::string garbage = testsupport::randomBytes(4096, 7);
    EXPECT_FALSE(parseCertificateBytes(reinterpret_cast<const unsigned char*>(garbage.data()),
                                       garbage.size()));
}

} // namespace
