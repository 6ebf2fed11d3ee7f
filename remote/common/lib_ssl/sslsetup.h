// The process-wide state of the TLS layer: the option block SSLOptions (one per TLS socket,
// plus the process-wide default that every new TLS socket copies and that the TLS client
// settings messages change), the start and end of TLS use, and the layer's two locks.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "certificateaccessconfig.h"
#include "critsec.h"
#include "stringz.h"

// Slots of certificateFiles / keyFiles.
enum SSLCertificateSlot {
    SSL_SLOT_SERVER = 0,
    SSL_SLOT_SECOND_SERVER = 1,
    SSL_SLOT_CLIENT = 2,
    SSL_SLOT_SECOND_CLIENT = 3,
};

// A plain record. Every text is a NUL-terminated heap copy made with malloc (strdup) and
// released with free; a setter releases the old text before it stores a fresh copy, so two
// blocks never share one. freeSSLOptions releases a block with everything it owns.
struct SSLOptions {
    // Protocol and behaviour switches (first byte, lowest bit first).
    unsigned char sslV2 : 1; // stored and copied; no effect on a connection
    unsigned char sslV3 : 1;
    unsigned char tlsV1_0 : 1;
    unsigned char tlsV1_1 : 1;
    unsigned char tlsV1_2 : 1;
    unsigned char tlsV1_3 : 1;
    unsigned char tempDH : 1;    // DH parameters were read from dhFile
    unsigned char defaultDH : 1; // the built-in DH parameters are in use
    // Second byte.
    unsigned char caInvalid : 1;
    unsigned char bugWorkarounds : 1;
    unsigned char messageTrace : 1;
    unsigned char stateInfo : 1;
    unsigned char sessionCacheSize : 2;         // in sessions; 0: no limit
    unsigned char tryProtocols : 1;             // stored and copied; read by nothing
    CertificateAccessConfig* certificateConfig; // owned, or null
    char* passPhrase;                           // of the private keys, or null
    char* certificateFiles[4];                  // by SSLCertificateSlot, or null
    char* keyFiles[4];                          // key of the same slot, or null
    char* dhFile;                               // PEM file of DH parameters, or null
    char* cipherList;                           // OpenSSL cipher list
    unsigned char hsm : 1;                      // stored and copied only
    unsigned char verbose : 1;
    char* spareText; // stored, copied and released; read by nothing
    unsigned char acceptSelfSigned : 1;
    // Socket time-out in milliseconds; no setter, so it is 0 in every block.
    int32_t timeout;
};

// The process-wide block; null until SSLOptionsDefault makes it.
extern SSLOptions* _SSLOptionsDefault;

// Held for the whole of setSSLOptionsDefault.
extern tCriticalSection pkcs11critSect;
// Held by the TLS sockets around OpenSSL calls that touch shared library state.
extern tCriticalSection mySSLInitCR;

// Lock state of the start of TLS use: one mutex and one counter, null outside TLS use.
extern pthread_mutex_t* lock_cs;
extern long* lock_count;

// The process-wide block, made on first use: TLS 1.2 and 1.3 on, verbose on, cipher list
// "ALL", everything else zero or null. The first call must not race with another one.
SSLOptions* SSLOptionsDefault();

// Sets the process-wide block under pkcs11critSect and returns it. A protocol argument of -1
// keeps that switch, any other value sets it to the value's lowest bit; the other switches
// always take their argument's lowest bit. Non-empty texts replace the pass phrase, the
// client certificate and key (client slot) and the CA file (second client slot); an empty
// text never clears a stored one.
SSLOptions* setSSLOptionsDefault(int sslV2, int sslV3, int tlsV1_0, int tlsV1_1, int tlsV1_2,
                                 tString passPhrase, tString certificateFile, tString keyFile,
                                 int hsm, int verbose, int bugWorkarounds, int messageTrace,
                                 int stateInfo, tString caFile, unsigned char tryProtocols);

// What the TLS client settings messages (HTTPSSLCLIENT, HTTPSSLCLIENT2) ask of the
// process-wide block: setSSLOptionsDefault with the older TLS versions chosen by tls1Choice
// (-1 keeps the three switches; 1, 2 or 3 allows only TLS 1.0, 1.1 or 1.2; any other value
// none of them; TLS 1.3 is never changed here) and the message trace off.
SSLOptions* setSSLClientOptions(int sslV2, int sslV3, int tls1Choice, tString passPhrase,
                                tString certificateFile, tString keyFile, int hsm, int verbose,
                                int bugWorkarounds, int stateInfo, tString caFile,
                                unsigned char tryProtocols);

// Releases a block and everything it owns; null does nothing.
void freeSSLOptions(SSLOptions* options);

// End of TLS use: ssl_callback_cleanup, then the process-wide block is released, so that a
// later SSLOptionsDefault makes a fresh one. Runs after the last user of the block ended.
void cleanSSLOptions();

// Start of TLS use: allocates the lock state (mutex 0 and counter 0).
void ssl_callback_setup();
// Releases the lock state, each part only when present.
void ssl_callback_cleanup();
// The locking callback of OpenSSL's older interface: bit 0 of mode locks mutex n and counts,
// otherwise unlocks it. OpenSSL 3 locks for itself, so it is never handed to the library.
void ssl_locking_callback(int mode, int n, const char* file, int line);
// The calling thread's kernel thread id.
unsigned long ssl_thread_id();

tCriticalSection* GetSLLInitCRSec();
