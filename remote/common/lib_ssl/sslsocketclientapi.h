// tSSLSocketClientAPI: the client role of the TLS socket. It connects with a TLS client
// context, may present a client certificate from a certificate source, and always verifies the
// server (sslcontext.h): against the system trust store and the CA certificates its
// configuration names, for the host name it was made with (else the address it connected to).
// cliCertVerify does not weaken that; a self-signed server passes only with acceptSelfSigned
// (SetOption code 24). Connecting, data and closing are tSSLSocketAPI's.
#pragma once

#include "sslsocketapi.h"

class tSSLSocketClientAPI : public tSSLSocketAPI {
public:
    using tSSLSocketAPI::tSSLSocketAPI;
    ~tSSLSocketClientAPI() override = default;

    // Builds the client context and connection; false with the last error (-1 and "access
    // (bFromWS)", "Unable to initialize context SSL", "Register Certificate", "Register Second
    // Certificate", "Unable to check the server name") and onError set.
    //
    // The client certificate comes from clientAccess with clientCertMap (SetCertificateAccess),
    // else from the record's client map through a source made for the record; without either
    // the socket presents none. CA certificates of those maps are trusted.
    bool Initialize(bool resetVars) override;
    // TLS_client_method.
    const SSL_METHOD* InitializeMethod() override;
    // The client's first (0) or second (1) certificate slot.
    bool SetCertificates(int index) override;
    // source stays the caller's; the map is copied. The inherited certAccess is not touched.
    void SetCertificateAccess(CertificateAccess* source, CertificateConfigMap* map) override;

    // A PEM private key from file, decrypted with passPhrase (never asked for); null without
    // file, when it does not open or holds no key. The BIO is not used.
    virtual EVP_PKEY* load_key(BIO* unused, const char* file, const char* passPhrase);
    // A PEM certificate (with its trust settings) from file; null without file (standard input
    // is never read), when it does not open or holds no certificate.
    virtual X509* load_cert(BIO* unused, const char* unusedText, const char* file);
    // Stored only; nothing reads them.
    virtual void SetClientCertificates(tString& certificate, tString& key, tString& password);

protected:
    tString clientCertificate;
    tString clientKey;
    tString clientPassword;
    CertificateAccess* clientAccess = nullptr; // the caller's
    CertificateConfigMap clientCertMap;
};
