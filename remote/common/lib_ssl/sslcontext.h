// The TLS set-up that the server and client TLS sockets share: the options of a new OpenSSL
// context, certificates and keys from a certificate source, CA certificates, Diffie-Hellman
// parameters, how a peer is verified, and the check of a peer's certificate after the
// handshake. The socket classes call these in their Initialize and GetPeerCertificate; each
// works on the OpenSSL objects it is given and prints nothing.
//
// How a peer is verified:
// - client role (the socket connects): the server is always verified against the system trust
//   store and the CA certificates of the socket's configuration, with a host-name check (an
//   address text through the IP check). A failure is never turned into success; only a
//   self-signed server certificate is admitted, and only when acceptSelfSigned is set, so the
//   check reports it as status 5.
// - server role (the socket accepts): the client-certificate levels 0 to 3 of cliCertVerify; at
//   0, 1 and 2 a certificate that fails OpenSSL's checks is let through the handshake and the
//   failure stays visible in the connection's verification result.
// The level and role are kept per connection (SSL ex_data), never process-wide.
#pragma once

#include <atomic>

#include <openssl/ssl.h>

#include "certificateaccess.h"
#include "sslsetup.h"
#include "x509parser.h"

// The deepest chain position the server role lets through (a longer chain fails with 22).
extern const int verify_depth_https;
// The last verification result verify_callback_https decided on (for diagnosis only).
extern std::atomic<int> verify_error_https;

// What verify_callback_https needs to know about a connection.
struct SSLVerifyState {
    int level = 0;                 // the socket's cliCertVerify (server role)
    bool clientRole = true;        // the connection verifies a server
    bool acceptSelfSigned = false; // client role: a self-signed server is admitted
};

// Attaches a copy of state to the connection (released with it); false when OpenSSL refused.
bool attachVerifyState(SSL* connection, const SSLVerifyState& state);
// The state of the connection, or null when none is attached (verified as a client).
const SSLVerifyState* verifyStateOf(const SSL* connection);

// The verification callback of every TLS context of the layer (see above).
int verify_callback_https(int preverified, X509_STORE_CTX* store);

// The OpenSSL verification mode of the server role: SSL_VERIFY_PEER when the peer's
// certificate is to be checked; else by cliCertVerify: 1 PEER|CLIENT_ONCE, 2 PEER,
// 3 PEER|FAIL_IF_NO_PEER_CERT, anything else NONE.
int GetOpenSSLCLientVerifyLevel(bool peerCertificateEnabled, int cliCertVerify);

// Client role: SSL_VERIFY_PEER against the system trust store with verify_callback_https.
bool requireServerVerification(SSL_CTX* context);
// Server role: the default CA locations and the mode of GetOpenSSLCLientVerifyLevel.
void useClientVerification(SSL_CTX* context, int mode);
// The name the server's certificate must carry: an IPv4 or IPv6 address text through the
// address check, any other text as a host name (also sent as the server name). False when
// OpenSSL refused it.
bool checkPeerName(SSL* connection, const char* name);

// The record behind password_callback's data.
struct PasswordRecord {
    const char* passPhrase;
    const char* file;
};
// OpenSSL's pass-phrase callback over a PasswordRecord: the pass phrase with its NUL, at most
// size bytes; its length, or size - 1 when it was cut; 0 without record or pass phrase.
int password_callback(char* buffer, int size, int rwflag, void* data);

// Refused: 512-bit Diffie-Hellman groups are breakable; always null.
EVP_PKEY* get_dh512();
// The 2048-bit group ffdhe2048 of RFC 7919 (generator 2), or null.
EVP_PKEY* get_dh2048();

// The options every new context gets from the block: quiet shutdown; the cipher list with
// ":!aNULL:!eNULL" appended (never an unauthenticated or unencrypted suite; the security
// level is left as the system sets it) and, when OpenSSL accepted it or verbose is off, the
// TLS 1.3 suites it does not name; bug workarounds; the protocol versions switched off;
// auto-retry; no session tickets.
void applyContextOptions(SSL_CTX* context, const SSLOptions& options);

// Loads a certificate file and, when given, its key (with the block's pass phrase) into the
// context and checks that they match. Null on success, else the failure's text ("Unable to get
// certificate", "Unable to get private key", "Private key does not match the certificate
// public key"). An encrypted key without pass phrase fails; nothing ever asks on a terminal.
const char* SetCertificateFiles(SSL_CTX* context, const SSLOptions& options,
                                const char* certificateFile, const char* keyFile);

// The source's certificate (and key, when the map names one) as the context's own.
bool RegisterCertificateToUse(SSL_CTX* context, CertificateAccess* source,
                              CertificateConfigMap* map);
// The source's CA certificates for the map, trusted by the context (its verification store)
// and sent as its extra chain; once per context and file name (also recorded in the source's
// registeredCAs). The result of the source's ReadCACertificate.
bool RegisterCertificateCA(SSL_CTX* context, CertificateAccess* source, CertificateConfigMap* map,
                           bool verbose);
// DH parameters from the block's dhFile, the built-in group when that file does not open, or
// the source's; then P-256 as the ECDH group. tempDH and defaultDH record what was used.
// Always true.
bool RegisterDHParameters(SSL_CTX* context, SSLOptions& options, CertificateAccess* source,
                          CertificateConfigMap* map);
// DH parameters from the file, else the built-in group. Always true.
bool LoadDHParameters(SSL_CTX* context, SSLOptions& options, const char* file);

// The peer-certificate status codes.
enum PeerCertificateStatus {
    PEER_CERTIFICATE_OK = 0,
    PEER_CERTIFICATE_NOT_ENABLED = 1,
    PEER_CERTIFICATE_NO_CONNECTION = 2,
    PEER_CERTIFICATE_NONE = 3,
    PEER_CERTIFICATE_NOT_VERIFIED = 4,
    PEER_CERTIFICATE_SELF_SIGNED = 5,
    PEER_CERTIFICATE_UNPARSABLE = 6,
};
// Checks the connection's peer certificate after the handshake: 2 without a connection, 3
// without a certificate, 4 when verification failed (other than an admitted self-signed
// one), 6 when it does not parse, else 0, or 5 for an admitted self-signed one. For 0 and 5
// the certificate and its parser go to the caller, who owns them.
int checkPeerCertificate(SSL* connection, bool acceptSelfSigned, X509** certificate,
                         X509Parser** parser);
