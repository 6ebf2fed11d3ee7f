// CertificateAccessDefault: the certificate source that reads the PEM files its configuration
// map names. CertificateAccessParameter is the same reader for maps made from parameters.
// Nothing here raises an error or prints: a missing map, key or file, a file that does not
// parse or a wrong pass phrase gives null, false or an empty text, and OpenSSL's error queue
// holds the details. Files are opened without waiting and only when regular
// (certificatefile.h).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "certificateaccess.h"

class CertificateAccessDefault : public CertificateAccess {
public:
    static const char* const TYPE; // "DEFAULT"

    CertificateAccessDefault() = default;
    ~CertificateAccessDefault() override;

    // True when the map names a key file.
    bool HasPrivateKeyConfigured(CertificateConfigMap* map) override;
    // The certificates of the "cert.filename" file one per call, in file order, null after the
    // last, then from the first again; a file with one certificate gives it on every call.
    X509* ReadCertificate(CertificateConfigMap* map) override;
    // The key of "key.filename", decrypted with "key.password" when one is given.
    EVP_PKEY* ReadPrivateKey(CertificateConfigMap* map) override;
    // The whole text of the "cert.filename" file.
    tString ReadPublicCertificate(CertificateConfigMap* map) override;
    // Every complete PEM certificate block of the "cert.filename" file that parses; true also
    // when none does.
    bool ReadCACertificate(CertificateConfigMap* map, std::list<X509*>& out,
                           unsigned char verbose) override;
    // PEM Diffie-Hellman parameters from the "cert.filename" file.
    EVP_PKEY* ReadDHParams(CertificateConfigMap* map) override;
    // "Type:[...] Certificate:[...] Private Key:[...] ", each part when its key is there.
    tString GetStringParam(CertificateConfigMap* map) override;

    // OpenSSL's pass-phrase callback: copies the NUL-terminated userData into buffer, at most
    // size bytes, and returns the number copied; 0 without userData.
    static int password_cb(char* buffer, int size, int rwflag, void* userData);

private:
    void closeFile();

    FILE* file = nullptr; // open at the next certificate while handing out a longer file
    bool restart = true;  // the next ReadCertificate begins with the file's first certificate
};

class CertificateAccessParameter : public CertificateAccessDefault {
public:
    static const char* const TYPE; // "PARAMETER"

    bool GetShouldUseIniConfig() override { return false; }
};

// The PEM certificate blocks of a text, each from "-----BEGIN CERTIFICATE-----" to the end of
// the next "-----END CERTIFICATE-----"; the scan ends at a begin marker without an end marker.
// Entry for a fuzz target: text is a CA file's bytes.
std::vector<std::string> pemCertificateBlocks(const char* text, size_t length);
