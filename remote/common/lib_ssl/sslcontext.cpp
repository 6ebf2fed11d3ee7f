/*
 * Sets up OpenSSL contexts and connections for TLS sockets. Per-connection verification settings
 * live in SSL ex-data as an SSLVerifyState that attachVerifyState copies in and
 * verify_callback_https reads during the handshake, so it has to be attached before the handshake.
 * checkPeerName sets the expected name beforehand, and checkPeerCertificate reads the result
 * afterwards. Context setup applies cipher and protocol options, loads a certificate and key from
 * files or a CertificateAccess source, adds CA certificates once per context and installs DH
 * parameters, key and DH steps under mySSLInitCR.
 */
#include "sslcontext.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "certificateaccessdefault.h"
#include "certificatefile.h"
#include "ssldiagnostics.h"

const int verify_depth_https = 5;
// Process-wide, so it holds the last failure recorded by any connection.
std::atomic<int> verify_error_https{0};

namespace {

void freeVerifyState(void*, void* state, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<SSLVerifyState*>(state);
}

int verifyStateIndex() {
    // The static allocates the index once; freeVerifyState deletes a connection's state when
    // OpenSSL frees it.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeVerifyState);
    return index;
}

using NameSet = std::set<std::string>;

void freeNameSet(void*, void* names, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<NameSet*>(names);
}

// The CA files already registered with one context. Kept with the context, not with the
// source: a source may serve several contexts (a shared client source, a socket that
// reconnects), and each new context needs the CA certificates again.
NameSet* registeredCAsOf(SSL_CTX* context) {
    // With no index or no stored set the result is null, and RegisterCertificateCA then reads the
    // CA file on every call.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeNameSet);
    if (index < 0)
        return nullptr;
    auto* names = static_cast<NameSet*>(SSL_CTX_get_ex_data(context, index));
    if (!names) {
        names = new NameSet();
        if (!SSL_CTX_set_ex_data(context, index, names)) {
            delete names;
            return nullptr;
        }
    }
    return names;
}

bool isAddress(const char* text) {
    unsigned char address[16];
    return inet_pton(AF_INET, text, address) == 1 || inet_pton(AF_INET6, text, address) == 1;
}

void setDHParameters(SSL_CTX* context, EVP_PKEY* parameters) {
    if (!parameters)
        return;
    // The context takes the parameters over only when it accepts them.
    if (SSL_CTX_set0_tmp_dh_pkey(context, parameters) != 1) {
        EVP_PKEY_free(parameters);
        ERR_clear_error();
    }
}

} // namespace

bool attachVerifyState(SSL* connection, const SSLVerifyState& state) {
    int index = verifyStateIndex();
    if (!connection || index < 0)
        return false;
    // Copied, so the caller's state may go away. The old copy is deleted only after the new one is
    // stored, so a failed store leaves it attached.
    auto* copy = new SSLVerifyState(state);
    auto* old = static_cast<SSLVerifyState*>(SSL_get_ex_data(connection, index));
    if (!SSL_set_ex_data(connection, index, copy)) {
        delete copy;
        return false;
    }
    delete old;
    return true;
}

const SSLVerifyState* verifyStateOf(const SSL* connection) {
    int index = verifyStateIndex();
    if (!connection || index < 0)
        return nullptr;
    return static_cast<const SSLVerifyState*>(SSL_get_ex_data(connection, index));
}

int verify_callback_https(int preverified, X509_STORE_CTX* store) {
    int depth = X509_STORE_CTX_get_error_depth(store);
    if (preverified)
        return preverified;
    int error = X509_STORE_CTX_get_error(store);
    auto* connection =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const SSLVerifyState* state = verifyStateOf(connection);
    if (!state || state->clientRole) {
        // Only a self-signed server is ever let through, and only when asked for; the
        // connection's verification result still says so.
        if (state && state->acceptSelfSigned &&
            (error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
             error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN))
            return 1;
        verify_error_https = error;
        return 0;
    }
    // Example: a failure at depth 6 is recorded as chain too long; at depth 5 or less, level 3
    // refuses without recording, any other level accepts despite the failure and clears
    // verify_error_https.
    if (depth > verify_depth_https) {
        verify_error_https = X509_V_ERR_CERT_CHAIN_TOO_LONG;
        return 0;
    }
    if (state->level == 3)
        return 0;
    verify_error_https = 0;
    return 1;
}

// Example: cliCertVerify 3 requires a client certificate, 1 asks only on the first handshake, a
// value outside 1 to 3 turns checking off; peerCertificateEnabled overrides all of them.
int GetOpenSSLCLientVerifyLevel(bool peerCertificateEnabled, int cliCertVerify) {
    if (peerCertificateEnabled)
        return SSL_VERIFY_PEER;
    switch (cliCertVerify) {
    case 1:
        return SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE;
    case 2:
        return SSL_VERIFY_PEER;
    case 3:
        return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    default:
        return SSL_VERIFY_NONE;
    }
}

bool requireServerVerification(SSL_CTX* context) {
    if (!context)
        return false;
    // Peers are verified even without the system trust store, and then only CA certificates added
    // later can let a chain pass; the result tells which case applies.
    bool trustStore = SSL_CTX_set_default_verify_paths(context) == 1;
    if (!trustStore)
        ERR_clear_error();
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verify_callback_https);
    return trustStore;
}

void useClientVerification(SSL_CTX* context, int mode) {
    if (!context)
        return;
    if (SSL_CTX_set_default_verify_paths(context) != 1)
        ERR_clear_error();
    SSL_CTX_set_verify(context, mode, verify_callback_https);
}

bool checkPeerName(SSL* connection, const char* name) {
    if (!connection || !name || !*name)
        return false;
    bool ok;
    // An address is checked against the certificate's IP entries and is not sent as SNI; a host
    // name sets both the name check and SNI and fails if either call fails.
    if (isAddress(name)) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), name) == 1;
    } else {
        ok =
            SSL_set1_host(connection, name) == 1 && SSL_set_tlsext_host_name(connection, name) == 1;
    }
    if (!ok)
        ERR_clear_error();
    return ok;
}

int password_callback(char* buffer, int size, int, void* data) {
    const auto* record = static_cast<const PasswordRecord*>(data);
    if (!record || !record->passPhrase || !buffer || size <= 0)
        return 0;
    size_t length = strlen(record->passPhrase);
    // Unlike CertificateAccessDefault::password_cb, this keeps room for a NUL. Example: size 4 and
    // "secret" give "sec" and return 3.
    if (length > static_cast<size_t>(size) - 1)
        length = static_cast<size_t>(size) - 1;
    memcpy(buffer, record->passPhrase, length);
    buffer[length] = 0;
    return static_cast<int>(length);
}

EVP_PKEY* get_dh512() {
    return nullptr;
}

EVP_PKEY* get_dh2048() {
    EVP_PKEY* parameters = nullptr;
    EVP_PKEY_CTX* generator = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    if (generator && EVP_PKEY_paramgen_init(generator) == 1) {
        // A named group gives fixed parameters with no prime generation; the buffer is not const
        // because OSSL_PARAM_construct_utf8_string takes char*.
        char group[] = "ffdhe2048";
        OSSL_PARAM settings[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
            OSSL_PARAM_construct_end(),
        };
        if (EVP_PKEY_CTX_set_params(generator, settings) == 1)
            EVP_PKEY_paramgen(generator, &parameters);
    }
    EVP_PKEY_CTX_free(generator);
    if (!parameters)
        ERR_clear_error();
    return parameters;
}

void applyContextOptions(SSL_CTX* context, const SSLOptions& options) {
    if (!context)
        return;
    SSL_CTX_set_quiet_shutdown(context, 1);

    const char* stored = options.cipherList ? options.cipherList : "ALL";
    // The stored list stays as the client set it; what the context gets never allows a suite
    // without authentication or encryption, whatever that list says.
    std::string cipherList = std::string(stored) + ":!aNULL:!eNULL";
    bool accepted = SSL_CTX_set_cipher_list(context, cipherList.c_str()) == 1;
    if (!accepted)
        ERR_clear_error();
    // The TLS 1.3 suites are left unchanged only when the list was refused in verbose mode.
    if (accepted || !options.verbose) {
        if (SSL_CTX_set_ciphersuites(context, GetTLS1_3CiphersMissingInList(stored).c_str()) != 1)
            ERR_clear_error();
    }

    if (options.bugWorkarounds)
        SSL_CTX_set_options(context, SSL_OP_ALL);
    // Each version left false adds its NO flag, and tickets are always off. Example: only tlsV1_2
    // and tlsV1_3 give NO_SSLv3, NO_TLSv1, NO_TLSv1_1 and NO_TICKET.
    uint64_t off = 0;
    if (!options.sslV3)
        off |= SSL_OP_NO_SSLv3;
    if (!options.tlsV1_0)
        off |= SSL_OP_NO_TLSv1;
    if (!options.tlsV1_1)
        off |= SSL_OP_NO_TLSv1_1;
    if (!options.tlsV1_2)
        off |= SSL_OP_NO_TLSv1_2;
    if (!options.tlsV1_3)
        off |= SSL_OP_NO_TLSv1_3;
    SSL_CTX_set_options(context, off | SSL_OP_NO_TICKET);
    SSL_CTX_set_mode(context, SSL_MODE_AUTO_RETRY);
}

// Null means success, or nothing to load when there is no certificate file; any text is the
// failure message.
const char* SetCertificateFiles(SSL_CTX* context, const SSLOptions& options,
                                const char* certificateFile, const char* keyFile) {
    if (!context)
        return "Unable to get certificate";
    if (!certificateFile)
        return nullptr;
    FILE* file = openCertificateFile(certificateFile);
    // The certificate is read without a pass phrase; options.passPhrase goes only to the key read,
    // as the NUL-terminated text password_cb expects.
    X509* certificate =
        file ? PEM_read_X509(file, nullptr, CertificateAccessDefault::password_cb, nullptr)
             : nullptr;
    if (file)
        fclose(file);
    bool used = certificate && SSL_CTX_use_certificate(context, certificate) == 1;
    X509_free(certificate);
    if (!used) {
        showErrors(&options);
        return "Unable to get certificate";
    }
    if (!keyFile)
        return nullptr;
    file = openCertificateFile(keyFile);
    EVP_PKEY* key = file ? PEM_read_PrivateKey(file, nullptr, CertificateAccessDefault::password_cb,
                                               options.passPhrase)
                         : nullptr;
    if (file)
        fclose(file);
    const char* failure = nullptr;
    {
        tCriticalSectionHold lock(mySSLInitCR);
        if (!key || SSL_CTX_use_PrivateKey(context, key) != 1)
            failure = "Unable to get private key";
        else if (SSL_CTX_check_private_key(context) != 1)
            failure = "Private key does not match the certificate public key";
    }
    EVP_PKEY_free(key);
    // A key failure clears the queue; only a certificate failure goes through showErrors.
    if (failure)
        ERR_clear_error();
    return failure;
}

bool RegisterCertificateToUse(SSL_CTX* context, CertificateAccess* source,
                              CertificateConfigMap* map) {
    if (!context || !source || !map)
        return false;
    X509* certificate = source->ReadCertificate(map);
    if (!certificate)
        return false;
    bool accepted = SSL_CTX_use_certificate(context, certificate) == 1;
    X509_free(certificate);
    // Without a configured key the result is whether the certificate was accepted; with one, an
    // unreadable key gives false even after the certificate was accepted.
    if (!source->HasPrivateKeyConfigured(map))
        return accepted;
    EVP_PKEY* key = source->ReadPrivateKey(map);
    if (!key)
        return false;
    bool result;
    {
        tCriticalSectionHold lock(mySSLInitCR);
        if (SSL_CTX_use_PrivateKey(context, key) != 1) {
            ERR_get_error();
            result = false;
        } else {
            result = SSL_CTX_check_private_key(context) == 1;
        }
    }
    EVP_PKEY_free(key);
    return result;
}

bool RegisterCertificateCA(SSL_CTX* context, CertificateAccess* source, CertificateConfigMap* map,
                           bool verbose) {
    if (!context || !source || !map)
        return false;
    auto found = map->find("cert.filename");
    // A map without cert.filename is tracked under the empty name.
    std::string name = found == map->end() ? std::string() : found->second;
    NameSet* registered = registeredCAsOf(context);
    if (registered && registered->count(name))
        return true;
    std::list<X509*> certificates;
    bool read = source->ReadCACertificate(map, certificates, verbose ? 1 : 0);
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    // Each certificate is added to the trust store and to the extra chain, which keeps it when the
    // add succeeds; only a refused chain add frees it here.
    for (X509* certificate : certificates) {
        // Trusted, not only chained: a peer whose chain ends at one of these is verified.
        if (store && X509_STORE_add_cert(store, certificate) != 1)
            ERR_clear_error();
        if (SSL_CTX_add_extra_chain_cert(context, certificate) != 1) {
            X509_free(certificate);
            ERR_clear_error();
        }
    }
    // Only a successful read records the name, so a failed file is tried again next time.
    if (read) {
        if (registered)
            registered->insert(name);
        source->registeredCAs.insert(name);
    }
    return read;
}

bool RegisterDHParameters(SSL_CTX* context, SSLOptions& options, CertificateAccess* source,
                          CertificateConfigMap* map) {
    tCriticalSectionHold lock(mySSLInitCR);
    EVP_PKEY* parameters = nullptr;
    // A dhFile that opens and parses sets tempDH; one that opens but does not parse installs
    // nothing and leaves the flags; one that will not open falls back to ffdhe2048 and sets
    // defaultDH. Without a dhFile, the source's parameters are used.
    if (options.dhFile) {
        if (FILE* file = openCertificateFile(options.dhFile)) {
            parameters = readDHParameters(file);
            fclose(file);
            if (!parameters)
                ERR_clear_error();
            if (parameters) {
                options.tempDH = 1;
                options.defaultDH = 0;
            }
        } else {
            parameters = get_dh2048();
            options.tempDH = 0;
            options.defaultDH = 1;
        }
    } else if (source) {
        parameters = source->ReadDHParams(map);
        if (parameters) {
            options.tempDH = 1;
            options.defaultDH = 0;
        }
    }
    if (context) {
        setDHParameters(context, parameters);
        // Groups are limited to P-256 every time, with or without DH parameters.
        if (SSL_CTX_set1_groups_list(context, "P-256") != 1)
            ERR_clear_error();
    } else {
        EVP_PKEY_free(parameters);
    }
    return true;
}

bool LoadDHParameters(SSL_CTX* context, SSLOptions& options, const char* file) {
    if (file) {
        // tempDH is set as soon as the file opens; if parsing fails, the code below resets the
        // flags and uses the built-in group.
        if (FILE* opened = openCertificateFile(file)) {
            options.tempDH = 1;
            options.defaultDH = 0;
            EVP_PKEY* parameters = readDHParameters(opened);
            fclose(opened);
            if (!parameters)
                ERR_clear_error();
            if (parameters) {
                if (context)
                    setDHParameters(context, parameters);
                else
                    EVP_PKEY_free(parameters);
                return true;
            }
        }
    }
    options.tempDH = 0;
    options.defaultDH = 1;
    if (EVP_PKEY* parameters = get_dh2048()) {
        if (context)
            setDHParameters(context, parameters);
        else
            EVP_PKEY_free(parameters);
    }
    return true;
}

int checkPeerCertificate(SSL* connection, bool acceptSelfSigned, X509** certificateOut,
                         X509Parser** parserOut) {
    if (!connection)
        return PEER_CERTIFICATE_NO_CONNECTION;
    // The get1 call gives a reference owned here, which each early return frees.
    X509* certificate = SSL_get1_peer_certificate(connection);
    if (!certificate)
        return PEER_CERTIFICATE_NONE;
    long result = SSL_get_verify_result(connection);
    bool selfSigned = result == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
                      result == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
    if (result != X509_V_OK && !(selfSigned && acceptSelfSigned)) {
        X509_free(certificate);
        return PEER_CERTIFICATE_NOT_VERIFIED;
    }
    auto parser = std::make_unique<X509Parser>(certificate);
    if (!parser->IsParsed()) {
        X509_free(certificate);
        return PEER_CERTIFICATE_UNPARSABLE;
    }
    // Both outputs are set together or not at all; the caller then owns the certificate and the
    // parser.
    if (certificateOut && parserOut) {
        *certificateOut = certificate;
        *parserOut = parser.release();
    } else {
        X509_free(certificate);
    }
    return result == X509_V_OK ? PEER_CERTIFICATE_OK : PEER_CERTIFICATE_SELF_SIGNED;
}
