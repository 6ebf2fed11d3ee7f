// X509Parser: one X.509 certificate as printable texts and tables (version, serial, signature
// algorithm, issuer and subject, validity, CA status, public key and its parts). The TLS
// socket makes one for the peer's certificate after each checked handshake. Nothing here
// reports an error other than by a false result or an empty text; every piece of OpenSSL
// memory received is released before the operation returns.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include <openssl/asn1.h>
#include <openssl/x509.h>

// The keys of the public-key table.
enum EEPublicKeyPartsID {
    RSA_MODULUS = 0,         // upper-case hexadecimal
    RSA_PUBLIC_EXPONENT = 1, // decimal
    DSA_PRIME_P = 2,         // upper-case hexadecimal, as the other DSA parts
    DSA_SUBPRIME_Q = 3,
    DSA_GENERATOR_G = 4,
    DSA_PUBLIC_KEY = 5,
};

class X509Parser {
public:
    using NameTable = std::map<std::string, std::string>;
    using PublicKeyTable = std::map<EEPublicKeyPartsID, std::string>;

    // The certificate is not owned; a non-null one is parsed at once (DoParse).
    explicit X509Parser(X509* certificate);
    virtual ~X509Parser();
    X509Parser(const X509Parser&) = delete;
    X509Parser& operator=(const X509Parser&) = delete;

    // Called by the TLS socket in verbose mode; prints nothing.
    virtual void PrintCertificate();

    virtual int GetCAStatus() { return caStatus; }
    virtual int GetVersion() { return version; }
    virtual const std::string& GetSerial() { return serial; }
    virtual const std::string& GetSignatureAlgorithm() { return signatureAlgorithm; }
    virtual const std::string& GetIssuerLine() { return issuerLine; }
    virtual const NameTable& GetIssuerTable() { return issuerTable; }
    virtual const std::string& GetNotBefore() { return notBefore; }
    virtual const std::string& GetNotAfter() { return notAfter; }
    virtual const std::string& GetSubjectLine() { return subjectLine; }
    virtual const NameTable& GetSubjectTable() { return subjectTable; }
    virtual int GetPublicKeyType() { return publicKeyType; }
    virtual const std::string& GetPublicKeyLongName() { return publicKeyLongName; }
    virtual int GetPublicKeyMaximumSize() { return publicKeyMaximumSize; }
    virtual int GetPublicKeySignificantBits() { return publicKeySignificantBits; }
    virtual const std::string& GetPublicKeyBitString() { return publicKeyBitString; }
    virtual const PublicKeyTable& GetPublicKeyDataTable() { return publicKeyDataTable; }

    // Version, serial, signature algorithm, issuer, validity and subject, stopping at the
    // first that fails; true only when all succeeded. CA status and public key are left for
    // a caller that wants them (ParseCAStatus, ParsePublicKey).
    virtual bool DoParse();

    // Each empties its member(s), then fills them; false without a certificate or when
    // OpenSSL has nothing to read.
    virtual bool ParseCAStatus();
    virtual bool ParseVersion();
    virtual bool ParseSerial();
    virtual bool ParseSignatureAlgorithm();
    virtual bool ParseIssuerLine();
    virtual bool ParseIssuerTable();
    virtual bool ParseNotBefore();
    virtual bool ParseNotAfter();
    virtual bool ParseSubjectLine();
    virtual bool ParseSubjectTable();
    // True also for a certificate without a public key (members reset).
    virtual bool ParsePublicKey();

    // Each byte as two upper-case hexadecimal digits; empty for no bytes.
    virtual std::string GetHexString(const unsigned char* bytes, int length);
    virtual std::string GetASN1Int(const ASN1_STRING* value);
    virtual std::string GetASN1BitString(const ASN1_STRING* value);
    // UTF-8 strings as they are, other string types converted to UTF-8 by OpenSSL.
    virtual std::string GetASN1String(const ASN1_STRING* value);
    // Short name -> value for each entry of the name; entries without a known short name are
    // left out, a later entry replaces an earlier one of the same short name.
    virtual NameTable GetDataTable(const X509_NAME* name);
    // The time as "YYYYMMDDhhmmss" (fields not set are 0); empty for no time.
    virtual std::string GetDatetimeLine(const ASN1_TIME* time);
    // Splits a UTCTime (two-digit year: below 50 is 20xx, else 19xx, as RFC 5280 says), a
    // GeneralizedTime (four-digit year) or any other time (no year; month first) into its
    // fields and returns the second. A time that is too short or has a non-digit where a
    // field is read gives 0 and sets nothing; whatever follows the seconds is ignored.
    virtual int GetDatetimeParse(const ASN1_TIME* time, int& year, int& month, int& day, int& hour,
                                 int& minute, int& second);

    bool IsParsed() const { return parsed; }

private:
    using NameOf = X509_NAME* (*)(const X509*);
    using TimeOf = const ASN1_TIME* (*)(const X509*);
    bool parseLine(NameOf name, std::string& line);
    bool parseTable(NameOf name, NameTable& table);
    bool parseTime(TimeOf time, std::string& line);

    X509* certificate;
    bool parsed = false;
    int caStatus = -1;
    int version = -1;
    std::string serial;
    std::string signatureAlgorithm;
    std::string issuerLine;
    NameTable issuerTable;
    std::string notBefore;
    std::string notAfter;
    std::string subjectLine;
    NameTable subjectTable;
    int publicKeyType = -1;
    std::string publicKeyLongName;
    int publicKeyMaximumSize = -1;
    int publicKeySignificantBits = -1;
    std::string publicKeyBitString;
    PublicKeyTable publicKeyDataTable;
};

// Entry for a fuzz target: decodes a DER certificate from the bytes and runs every parse
// operation on it. False when the bytes hold no certificate.
bool parseCertificateBytes(const unsigned char* data, size_t size);
