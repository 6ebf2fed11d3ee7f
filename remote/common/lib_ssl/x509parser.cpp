/*
 * Reads the fields of an X509 certificate into text through OpenSSL's accessors. The constructor
 * runs DoParse over the fixed fields: version, serial, signature algorithm, issuer, validity and
 * subject. ParseCAStatus and ParsePublicKey run only when called. Helpers turn ASN.1 values into
 * upper-case hex, UTF-8 text, short-name tables and YYYYMMDDhhmmss lines. parseCertificateBytes
 * decodes DER bytes and runs every step, then frees the certificate.
 */
#include "x509parser.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdio>
#include <memory>

namespace {

// Two overloads let one deleter release both the char and the unsigned char buffers that OpenSSL
// allocates.
struct OpenSSLFree {
    void operator()(char* p) const { OPENSSL_free(p); }
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using OpenSSLText = std::unique_ptr<char, OpenSSLFree>;

struct BignumFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

// Takes ownership of text allocated by OpenSSL and always frees it; null gives an empty string.
std::string takeText(char* text) {
    OpenSSLText owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

// OpenSSL's one-line form of a name; false when there is none to read (an empty name is
// read as an empty line).
bool nameLine(const X509_NAME* name, std::string& line) {
    if (!name)
        return false;
    // With a null buffer OpenSSL allocates the line, which takeText then frees.
    char* text = X509_NAME_oneline(name, nullptr, 0);
    if (!text)
        return false;
    line = takeText(text);
    return true;
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// A key part as a big number, in hexadecimal or decimal; empty when the key has no such part.
std::string keyPart(const EVP_PKEY* key, const char* name, bool decimal) {
    // A null value asks OpenSSL to allocate the number, which owned frees after it has been
    // written as text.
    BIGNUM* value = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &value))
        return std::string();
    Bignum owned(value);
    return takeText(decimal ? BN_bn2dec(value) : BN_bn2hex(value));
}

} // namespace

X509Parser::X509Parser(X509* certificate) : certificate(certificate) {
    if (certificate)
        DoParse();
}

X509Parser::~X509Parser() = default;

void X509Parser::PrintCertificate() {}

bool X509Parser::DoParse() {
    // && stops at the first failing step; later steps are not run, so their fields keep whatever
    // they held before.
    parsed = ParseVersion() && ParseSerial() && ParseSignatureAlgorithm() && ParseIssuerLine() &&
             ParseIssuerTable() && ParseNotBefore() && ParseNotAfter() && ParseSubjectLine() &&
             ParseSubjectTable();
    return parsed;
}

bool X509Parser::ParseCAStatus() {
    caStatus = -1;
    if (!certificate)
        return false;
    // 0 means not a CA and non-zero values mark kinds of CA, so -1 is left only when there is no
    // certificate.
    caStatus = X509_check_ca(certificate);
    return true;
}

bool X509Parser::ParseVersion() {
    version = -1;
    if (!certificate)
        return false;
    // OpenSSL counts versions from 0: a version 3 certificate stores 2, which gives 3.
    version = static_cast<int>(X509_get_version(certificate)) + 1;
    return true;
}

bool X509Parser::ParseSerial() {
    serial.clear();
    if (!certificate)
        return false;
    const ASN1_INTEGER* number = X509_get0_serialNumber(certificate);
    if (!number)
        return false;
    Bignum value(ASN1_INTEGER_to_BN(number, nullptr));
    if (!value)
        return false;
    // A number that cannot be written leaves the text empty; the certificate still parses.
    serial = takeText(BN_bn2hex(value.get()));
    return true;
}

bool X509Parser::ParseSignatureAlgorithm() {
    signatureAlgorithm.clear();
    if (!certificate)
        return false;
    const X509_ALGOR* algorithm = X509_get0_tbs_sigalg(certificate);
    if (!algorithm)
        return false;
    const ASN1_OBJECT* object = nullptr;
    // Only the algorithm object is needed; its parameters are not read.
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    if (!object)
        return false;
    const char* longName = OBJ_nid2ln(OBJ_obj2nid(object));
    if (!longName)
        return false;
    signatureAlgorithm = longName;
    return true;
}

bool X509Parser::ParseIssuerLine() {
    return parseLine(X509_get_issuer_name, issuerLine);
}

bool X509Parser::ParseIssuerTable() {
    return parseTable(X509_get_issuer_name, issuerTable);
}

bool X509Parser::ParseNotBefore() {
    return parseTime(X509_get0_notBefore, notBefore);
}

bool X509Parser::ParseNotAfter() {
    return parseTime(X509_get0_notAfter, notAfter);
}

bool X509Parser::ParseSubjectLine() {
    return parseLine(X509_get_subject_name, subjectLine);
}

bool X509Parser::ParseSubjectTable() {
    return parseTable(X509_get_subject_name, subjectTable);
}

// Issuer and subject share this code by passing the accessor as a function pointer; parseTable and
// parseTime work the same way.
bool X509Parser::parseLine(NameOf name, std::string& line) {
    line.clear();
    if (!certificate)
        return false;
    return nameLine(name(certificate), line);
}

bool X509Parser::parseTable(NameOf name, NameTable& table) {
    table.clear();
    if (!certificate)
        return false;
    const X509_NAME* entries = name(certificate);
    if (!entries)
        return false;
    table = GetDataTable(entries);
    return true;
}

bool X509Parser::parseTime(TimeOf time, std::string& line) {
    line.clear();
    if (!certificate)
        return false;
    const ASN1_TIME* value = time(certificate);
    if (!value)
        return false;
    line = GetDatetimeLine(value);
    return true;
}

bool X509Parser::ParsePublicKey() {
    publicKeyType = -1;
    publicKeyMaximumSize = -1;
    publicKeySignificantBits = -1;
    publicKeyLongName.clear();
    publicKeyBitString.clear();
    publicKeyDataTable.clear();
    if (!certificate)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    // A key that cannot be decoded still counts as success, with the fields left at -1 and empty.
    if (!key)
        return true;
    publicKeyType = EVP_PKEY_get_base_id(key);
    if (const char* longName = OBJ_nid2ln(publicKeyType))
        publicKeyLongName = longName;
    // Size is the longest signature in bytes and bits the key's strength; a 2048-bit RSA key gives
    // 256 and 2048.
    publicKeyMaximumSize = EVP_PKEY_get_size(key);
    publicKeySignificantBits = EVP_PKEY_get_bits(key);
    publicKeyBitString = GetASN1BitString(X509_get0_pubkey_bitstr(certificate));
    if (publicKeyType == EVP_PKEY_RSA) {
        // The modulus is written in hexadecimal but the exponent in decimal, so 65537 is stored as
        // "65537". Key types other than RSA and DSA get only the type, the sizes and the bit
        // string.
        publicKeyDataTable[RSA_MODULUS] = keyPart(key, OSSL_PKEY_PARAM_RSA_N, false);
        publicKeyDataTable[RSA_PUBLIC_EXPONENT] = keyPart(key, OSSL_PKEY_PARAM_RSA_E, true);
    } else if (publicKeyType == EVP_PKEY_DSA) {
        publicKeyDataTable[DSA_PRIME_P] = keyPart(key, OSSL_PKEY_PARAM_FFC_P, false);
        publicKeyDataTable[DSA_SUBPRIME_Q] = keyPart(key, OSSL_PKEY_PARAM_FFC_Q, false);
        publicKeyDataTable[DSA_GENERATOR_G] = keyPart(key, OSSL_PKEY_PARAM_FFC_G, false);
        publicKeyDataTable[DSA_PUBLIC_KEY] = keyPart(key, OSSL_PKEY_PARAM_PUB_KEY, false);
    }
    return true;
}

// Two upper-case digits per byte, high nibble first: bytes 0x0A, 0xF3 give "0AF3". Null bytes or a
// length of 0 or less give an empty string.
std::string X509Parser::GetHexString(const unsigned char* bytes, int length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    if (!bytes || length <= 0)
        return text;
    text.reserve(static_cast<size_t>(length) * 2);
    for (int i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string X509Parser::GetASN1Int(const ASN1_STRING* value) {
    if (!value)
        return std::string();
    return GetHexString(ASN1_STRING_get0_data(value), ASN1_STRING_length(value));
}

std::string X509Parser::GetASN1BitString(const ASN1_STRING* value) {
    // The bit string's content bytes are written like an integer's; its count of unused bits does
    // not appear.
    return GetASN1Int(value);
}

std::string X509Parser::GetASN1String(const ASN1_STRING* value) {
    if (!certificate || !value)
        return std::string();
    // UTF8String data is copied as it is; other string types go through ASN1_STRING_to_UTF8, whose
    // buffer owned frees. Empty values give an empty string.
    if (ASN1_STRING_type(value) == V_ASN1_UTF8STRING) {
        int length = ASN1_STRING_length(value);
        if (length <= 0)
            return std::string();
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                           static_cast<size_t>(length));
    }
    unsigned char* converted = nullptr;
    int length = ASN1_STRING_to_UTF8(&converted, value);
    std::unique_ptr<unsigned char, OpenSSLFree> owned(converted);
    if (length <= 0 || !converted)
        return std::string();
    return std::string(reinterpret_cast<const char*>(converted), static_cast<size_t>(length));
}

// Keys are OpenSSL short names such as "CN"; when a name holds the same attribute twice, the later
// entry overwrites the earlier one.
X509Parser::NameTable X509Parser::GetDataTable(const X509_NAME* name) {
    NameTable table;
    if (!certificate || !name)
        return table;
    int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (!entry)
            continue;
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        if (!data || !object)
            continue;
        int nid = OBJ_obj2nid(object);
        // OpenSSL names an unknown object "UNDEF"; such entries stay out of the table.
        const char* shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
        if (!shortName)
            continue;
        table[shortName] = GetASN1String(data);
    }
    return table;
}

std::string X509Parser::GetDatetimeLine(const ASN1_TIME* time) {
    if (!time)
        return std::string();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    GetDatetimeParse(time, year, month, day, hour, minute, second);
    char line[15];
    // 14 digits and the NUL fill the 15 bytes. When GetDatetimeParse fails, the zero defaults give
    // "00000000000000".
    snprintf(line, sizeof line, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
    return line;
}

int X509Parser::GetDatetimeParse(const ASN1_TIME* time, int& year, int& month, int& day, int& hour,
                                 int& minute, int& second) {
    if (!time)
        return 0;
    const unsigned char* data = ASN1_STRING_get0_data(time);
    int length = ASN1_STRING_length(time);
    if (!data || length <= 0)
        return 0;
    int type = ASN1_STRING_type(time);
    // Where month .. second start, and how many characters the fields need.
    int first = type == V_ASN1_UTCTIME ? 2 : type == V_ASN1_GENERALIZEDTIME ? 4 : 0;
    int needed = first + 10;
    // Too few characters or a non-digit among them returns 0 and leaves every output untouched;
    // anything after the seconds, such as a zone marker, is not checked.
    if (length < needed)
        return 0;
    for (int i = 0; i < needed; ++i) {
        if (!isDigit(data[i]))
            return 0;
    }
    auto field = [data](int at) { return (data[at] - '0') * 10 + (data[at + 1] - '0'); };
    if (type == V_ASN1_UTCTIME) {
        int shortYear = field(0);
        // Two-digit years below 50 fall in the 2000s, the others in the 1900s: 49 gives 2049 and
        // 50 gives 1950.
        year = shortYear + (shortYear < 50 ? 2000 : 1900);
    } else if (type == V_ASN1_GENERALIZEDTIME) {
        year = field(0) * 100 + field(2);
    }
    month = field(first);
    day = field(first + 2);
    hour = field(first + 4);
    minute = field(first + 6);
    second = field(first + 8);
    // The seconds field is the result, so a parsed time with 0 seconds also returns 0.
    return second;
}

bool parseCertificateBytes(const unsigned char* data, size_t size) {
    // d2i_X509 takes a long length, so larger sizes are refused before the conversion.
    if (!data || size == 0 || size > static_cast<size_t>(LONG_MAX))
        return false;
    // d2i_X509 moves the cursor past the bytes it read, so a copy is passed and data stays
    // unchanged.
    const unsigned char* cursor = data;
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(size));
    if (!certificate)
        return false;
    {
        // The parser's scope closes before X509_free, so it never outlives the certificate it
        // reads. The result is true once the bytes decode, whatever the parse steps return.
        X509Parser parser(certificate);
        parser.ParseCAStatus();
        parser.ParsePublicKey();
    }
    X509_free(certificate);
    return true;
}
