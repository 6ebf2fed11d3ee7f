// Diagnostics of the TLS layer: names of OpenSSL error kinds, draining the error queue after a
// failed call, the protocol-message trace, the handshake-state callback, the description of a
// socket's TLS settings, cipher lists and the hash-algorithm codes of the signature messages.
// The TLS classes print nothing but the protocol trace: the drains only empty the queue.
#pragma once

#include <cstddef>
#include <string>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "sslsetup.h"
#include "stringz.h"

// The name of an OpenSSL error kind (SSL_get_error): "SSL_ERROR_NONE" .. "SSL_ERROR_ZERO_RETURN",
// "SSL error not listed" for any other kind.
const char* sslErrorName(int kind);

// After a failed handshake or write: takes every error off the calling thread's queue.
void showSSLError(int kind, const std::string& call, int line, tString* server, tString* host,
                  unsigned short port);
// Takes every error off the calling thread's queue.
void showErrors(const SSLOptions* options);
// Asks OpenSSL for the error kind of result on the connection, empties the queue, returns
// result.
int xShowSSLError(const SSLOptions* options, int result, SSL* connection);

// OpenSSL's message callback: one trace entry per protocol message, written with one vxprintf.
void msg_cb(int written, int version, int contentType, const void* data, size_t length,
            SSL* connection, void* argument);
// The text of one trace entry: a header line (direction, version, content type, length,
// details) and, for a message that is not empty, a hexadecimal dump of sixteen bytes a line.
// Entry for a fuzz target: data is the message's bytes as the peer sent them.
std::string formatTLSTraceEntry(int written, int version, int contentType,
                                const unsigned char* data, size_t length);

// The info callback: reads the protocol version and cipher at handshake events; no output.
void apps_ssl_info_callback(const SSL* connection, int where, int result);

// The description of a socket's TLS settings appended to text (the port, DH parameters,
// protocol versions, bug workarounds, state callback, pass phrase, CA validity); never names
// a secret, only whether a pass phrase is supplied.
void appendTLSInfoState(tString& text, const SSLOptions& options, unsigned short port);

// The cipher names of the context's list, in OpenSSL's order, joined by ":"; empty without a
// context.
std::string availableCipherList(SSL_CTX* context);
// The standard TLS 1.3 suites whose full names do not occur in list, joined by ":".
std::string GetTLS1_3CiphersMissingInList(const char* list);

// Hash-algorithm codes: 1 MD5, 2 RIPEMD-160, 3 SHA-1, 4 SHA-224, 5 SHA-256, 6 SHA-384,
// 7 SHA-512; null for any other code.
const EVP_MD* digestType(int code);
// The NID of the same digest; any other code fails with DoAssert "Invalid hash algorithm".
int nidType(int code);
