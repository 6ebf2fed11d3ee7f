/*
 * Client role of the TLS socket. InitializeMethod picks the client method; Initialize chooses
 * where the client certificate comes from, builds the context, forces server verification,
 * registers certificates and CA certificates, then makes the client connection through the base
 * class. SetCertificates and SetCertificateAccess prepare what Initialize uses: the first loads
 * the client slots of the option block, the second stores a source the caller keeps and a copy of
 * its map. load_key and load_cert read PEM files through readPEM, which hands the pass phrase to
 * OpenSSL as a callback record.
 */
#include "sslsocketclientapi.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "certificateaccessfactory.h"
#include "certificatefile.h"
#include "sslcontext.h"

const SSL_METHOD* tSSLSocketClientAPI::InitializeMethod() {
    return TLS_client_method();
}

bool tSSLSocketClientAPI::SetCertificates(int index) {
    if (index < 0 || index > 1)
        return false;
    // Client slots follow SSL_SLOT_CLIENT in the option arrays, so index 1 reads slot
    // SSL_SLOT_CLIENT + 1 and index 0 reads SSL_SLOT_CLIENT itself.
    return SetCertificateFiles(sslOptions->certificateFiles[index + SSL_SLOT_CLIENT],
                               sslOptions->keyFiles[index + SSL_SLOT_CLIENT]);
}

void tSSLSocketClientAPI::SetCertificateAccess(CertificateAccess* source,
                                               CertificateConfigMap* map) {
    clientAccess = source;
    // A null map keeps the current one, and passing the member's own map back in skips a
    // self-copy.
    if (map && map != &clientCertMap)
        clientCertMap = *map;
}

void tSSLSocketClientAPI::SetClientCertificates(tString& certificate, tString& key,
                                                tString& password) {
    clientCertificate = certificate.IsEmpty() ? "" : certificate.c_str();
    clientKey = key.IsEmpty() ? "" : key.c_str();
    clientPassword = password.IsEmpty() ? "" : password.c_str();
}

namespace {

// One PEM object of the file through OpenSSL's reader, with the pass phrase through
// password_callback (null: an encrypted object is not read; nothing asks on a terminal).
template <class T>
T* readPEM(const char* file, T* (*read)(FILE*, T**, pem_password_cb*, void*),
           const char* passPhrase) {
    FILE* opened = openCertificateFile(file);
    if (!opened)
        return nullptr;
    // The record lives on this frame for the whole read, which is the only time password_callback
    // can use it.
    PasswordRecord record{passPhrase, file};
    T* object = read(opened, nullptr, password_callback, &record);
    fclose(opened);
    // A failed read leaves entries in the thread's OpenSSL error queue; clearing them keeps later
    // error reports of the connection from picking them up.
    if (!object)
        ERR_clear_error();
    return object;
}

} // namespace

EVP_PKEY* tSSLSocketClientAPI::load_key(BIO*, const char* file, const char* passPhrase) {
    return file ? readPEM(file, PEM_read_PrivateKey, passPhrase) : nullptr;
}

X509* tSSLSocketClientAPI::load_cert(BIO*, const char*, const char* file) {
    // Refused: without a file there is nothing to read; standard input is never used.
    return file ? readPEM(file, PEM_read_X509_AUX, nullptr) : nullptr;
}

bool tSSLSocketClientAPI::Initialize(bool resetVars) {
    // Cleared first so a retry after a failed Initialize does not carry the old error flag.
    onError = false;
    CertificateAccessConfig* config = sslOptions->certificateConfig;
    CertificateAccess* source = nullptr;
    // A source given through SetCertificateAccess wins over the configuration record. certAccess
    // is still made from the record's common part when that source follows the ini configuration,
    // because the second certificate and the record's CA certificates below are read through it.
    if (clientAccess && !clientCertMap.empty()) {
        source = clientAccess;
        if (!certAccess && config && clientAccess->GetShouldUseIniConfig() &&
            (!config->client.empty() || !config->secondClient.empty())) {
            certAccess.reset(CertificateAccessFactory::Create(&config->common, true));
            if (!certAccess)
                return initializeFailed("access (bFromWS)");
        }
    } else if (config && !config->client.empty()) {
        clientCertMap = config->client;
        if (!certAccess) {
            certAccess.reset(CertificateAccessFactory::Create(&config->common, true));
            if (!certAccess)
                return initializeFailed("access (bFromWS)");
        }
        source = certAccess.get();
    }
    if (resetVars)
        InitializeVars();
    {
        // Library initialisation runs under the shared lock, so sockets set up on several threads
        // do not start it at the same time.
        tCriticalSectionHold hold(mySSLInitCR);
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    }
    if (!makeContext())
        return false;
    if (GetType() == SOCKET_DATAGRAM)
        SSL_CTX_set_read_ahead(sslCtx, 1);
    // Whatever cliCertVerify says: a client that does not verify its server talks to whoever
    // answers.
    requireServerVerification(sslCtx);
    if (source) {
        if (!RegisterCertificateToUse(source, &clientCertMap))
            return initializeFailed("Register Certificate");
        // The CA registration's result is not checked, so a missing CA set does not stop
        // Initialize.
        RegisterCertificateCA(source, &clientCertMap);
        bool fromIni = source->GetShouldUseIniConfig() && config;
        if (fromIni && !config->secondClient.empty()) {
            if (!RegisterCertificateToUse(certAccess.get(), &config->secondClient))
                return initializeFailed("Register Second Certificate");
            RegisterCertificateCA(certAccess.get(), &config->secondClient);
        } else if (fromIni && !config->client.empty()) {
            RegisterCertificateCA(certAccess.get(), &config->client);
        }
    }
    return makeConnection(true);
}
