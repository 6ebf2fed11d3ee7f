// CertificateAccess: where a TLS socket gets its certificate, private key, CA certificates and
// Diffie-Hellman parameters. The socket hands the source a configuration map that says where
// they are ("cert.filename", "cert.password", "key.filename", "key.password", "type",
// "fromParam"); every object a Read operation returns belongs to the caller.
#pragma once

#include <list>
#include <set>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "certificateaccessconfig.h"
#include "stringz.h"

class CertificateAccess {
public:
    CertificateAccess() = default;
    virtual ~CertificateAccess() = default;
    CertificateAccess(const CertificateAccess&) = delete;
    CertificateAccess& operator=(const CertificateAccess&) = delete;

    // Whether the configuration comes from an INI file.
    virtual bool GetShouldUseIniConfig() { return true; }
    virtual int SetPublicEnv(void*) { return 0; }
    // Accepts a configuration; nothing is kept.
    virtual bool SetConfiguration(CertificateConfigMap*) { return true; }
    virtual CertificateConfigMap* GetConfiguration() { return nullptr; }
    virtual bool HasPrivateKeyConfigured(CertificateConfigMap*) { return true; }

    virtual X509* ReadCertificate(CertificateConfigMap* map) = 0;
    virtual EVP_PKEY* ReadPrivateKey(CertificateConfigMap* map) = 0;
    virtual tString ReadPublicCertificate(CertificateConfigMap* map) = 0;
    // Appends the CA certificates to out; false when the configuration names no readable file.
    virtual bool ReadCACertificate(CertificateConfigMap* map, std::list<X509*>& out,
                                   unsigned char verbose) = 0;
    virtual EVP_PKEY* ReadDHParams(CertificateConfigMap* map) = 0;
    // One line describing the configuration (never its passwords).
    virtual tString GetStringParam(CertificateConfigMap* map) = 0;

    // The "cert.filename" values whose CA certificates a TLS socket already registered with
    // this source.
    std::set<std::string> registeredCAs;
};
