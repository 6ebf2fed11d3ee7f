/*
 * Holds the process-wide default SSLOptions block. It is created zeroed on first use, updated by
 * the setters under pkcs11critSect, and freed with cleanSSLOptions. The block's texts are heap
 * strings it owns: a setter replaces one with a fresh strdup copy, and the pass phrase is wiped
 * before it is freed. The file also keeps the one-mutex lock table for OpenSSL's locking callback,
 * with a thread id taken from gettid. ssl_callback_setup must run before that callback can lock
 * anything.
 */
#include "sslsetup.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

// Null until SSLOptionsDefault first runs, and null again after cleanSSLOptions.
SSLOptions* _SSLOptionsDefault = nullptr;
tCriticalSection pkcs11critSect;
tCriticalSection mySSLInitCR;
// One-entry tables made by ssl_callback_setup: the single mutex and the count of times it was
// locked.
pthread_mutex_t* lock_cs = nullptr;
long* lock_count = nullptr;

namespace {

constexpr size_t CipherListSize = 512;

// Frees the text and nulls the slot, so releasing the same slot twice does nothing the second
// time.
void releaseText(char*& text, bool secret = false) {
    if (!text)
        return;
    // Wiped: a pass phrase must not linger in freed memory.
    if (secret)
        OPENSSL_cleanse(text, strlen(text));
    free(text);
    text = nullptr;
}

// The copy is made before the old text goes, so a failed strdup leaves the slot as it was.
void replaceText(char*& slot, const tString& text, bool secret = false) {
    char* copy = strdup(text.c_str());
    if (!copy)
        return; // out of memory: the old text stays, as for any failed setter
    releaseText(slot, secret);
    slot = copy;
}

// Keeps only bit 0, so 2 becomes 0 and 3 becomes 1.
int lowestBit(int value) {
    return value & 1;
}

} // namespace

SSLOptions* SSLOptionsDefault() {
    if (_SSLOptionsDefault)
        return _SSLOptionsDefault;
    // calloc zeroes the block: every flag not set below is off, and every text is null.
    auto* options = static_cast<SSLOptions*>(calloc(1, sizeof(SSLOptions)));
    if (!options)
        return nullptr;
    options->tlsV1_2 = 1;
    options->tlsV1_3 = 1;
    options->verbose = 1;
    // A zeroed 512-byte buffer holding "ALL". If the buffer cannot be allocated, the list stays
    // null.
    options->cipherList = static_cast<char*>(calloc(1, CipherListSize));
    if (options->cipherList)
        strcpy(options->cipherList, "ALL");
    options->acceptSelfSigned = 0;
    _SSLOptionsDefault = options;
    return options;
}

SSLOptions* setSSLOptionsDefault(int sslV2, int sslV3, int tlsV1_0, int tlsV1_1, int tlsV1_2,
                                 tString passPhrase, tString certificateFile, tString keyFile,
                                 int hsm, int verbose, int bugWorkarounds, int messageTrace,
                                 int stateInfo, tString caFile, unsigned char tryProtocols) {
    // The lock covers both the first-time creation of the block and the whole update, so two
    // callers cannot interleave.
    tCriticalSectionHold hold(pkcs11critSect);
    SSLOptions* options = SSLOptionsDefault();
    if (!options)
        return nullptr;

    // -1 leaves a version as it is. tlsV1_3 is never changed here and keeps its default of on.
    if (sslV2 != -1)
        options->sslV2 = lowestBit(sslV2);
    if (sslV3 != -1)
        options->sslV3 = lowestBit(sslV3);
    if (tlsV1_0 != -1)
        options->tlsV1_0 = lowestBit(tlsV1_0);
    if (tlsV1_1 != -1)
        options->tlsV1_1 = lowestBit(tlsV1_1);
    if (tlsV1_2 != -1)
        options->tlsV1_2 = lowestBit(tlsV1_2);

    // These flags have no -1 case: each call overwrites them.
    options->hsm = lowestBit(hsm);
    options->verbose = lowestBit(verbose);
    options->bugWorkarounds = lowestBit(bugWorkarounds);
    options->messageTrace = lowestBit(messageTrace);
    options->stateInfo = lowestBit(stateInfo);
    options->tryProtocols = tryProtocols & 1;

    // An empty text leaves the slot's old value.
    if (!passPhrase.IsEmpty())
        replaceText(options->passPhrase, passPhrase, true);
    if (!certificateFile.IsEmpty())
        replaceText(options->certificateFiles[SSL_SLOT_CLIENT], certificateFile);
    if (!keyFile.IsEmpty())
        replaceText(options->keyFiles[SSL_SLOT_CLIENT], keyFile);
    // Kept: the CA file goes to the second client certificate slot, where the client
    // sockets look for it.
    if (!caFile.IsEmpty())
        replaceText(options->certificateFiles[SSL_SLOT_SECOND_CLIENT], caFile);

    // When a certificate configuration exists, the same texts are also written into its client
    // map.
    if (CertificateAccessConfig* config = options->certificateConfig) {
        if (!passPhrase.IsEmpty()) {
            config->client["cert.password"] = passPhrase.c_str();
            config->client["key.password"] = passPhrase.c_str();
        }
        if (!certificateFile.IsEmpty())
            config->client["cert.filename"] = certificateFile.c_str();
        if (!keyFile.IsEmpty())
            config->client["key.filename"] = keyFile.c_str();
    }
    return options;
}

SSLOptions* setSSLClientOptions(int sslV2, int sslV3, int tls1Choice, tString passPhrase,
                                tString certificateFile, tString keyFile, int hsm, int verbose,
                                int bugWorkarounds, int stateInfo, tString caFile,
                                unsigned char tryProtocols) {
    // Example: a tls1Choice of 2 turns TLS 1.0 and 1.2 off and TLS 1.1 on. -1 leaves all three as
    // they are, and the message trace is always switched off.
    auto choose = [tls1Choice](int version) {
        return tls1Choice == -1 ? -1 : tls1Choice == version ? 1 : 0;
    };
    return setSSLOptionsDefault(sslV2, sslV3, choose(1), choose(2), choose(3), passPhrase,
                                certificateFile, keyFile, hsm, verbose, bugWorkarounds, 0,
                                stateInfo, caFile, tryProtocols);
}

void freeSSLOptions(SSLOptions* options) {
    if (!options)
        return;
    releaseText(options->passPhrase, true);
    // Both file tables have four slots.
    for (int slot = 0; slot < 4; ++slot) {
        releaseText(options->certificateFiles[slot]);
        releaseText(options->keyFiles[slot]);
    }
    releaseText(options->dhFile);
    releaseText(options->cipherList);
    releaseText(options->spareText);
    delete options->certificateConfig;
    options->certificateConfig = nullptr;
    free(options);
}

void cleanSSLOptions() {
    // The lock table is released before the options block. The next SSLOptionsDefault call then
    // builds a fresh block.
    ssl_callback_cleanup();
    if (_SSLOptionsDefault) {
        freeSSLOptions(_SSLOptionsDefault);
        _SSLOptionsDefault = nullptr;
    }
}

void ssl_callback_setup() {
    // If either table is already set, the call returns at once, so a second setup cannot replace a
    // mutex that may be held.
    if (lock_cs || lock_count)
        return; // already set up: a second start must not lose the first lock
    lock_cs = static_cast<pthread_mutex_t*>(OPENSSL_malloc(sizeof(pthread_mutex_t)));
    lock_count = static_cast<long*>(OPENSSL_malloc(sizeof(long)));
    if (lock_cs)
        pthread_mutex_init(lock_cs, nullptr);
    if (lock_count)
        lock_count[0] = 0;
}

void ssl_callback_cleanup() {
    if (lock_cs) {
        pthread_mutex_destroy(lock_cs);
        OPENSSL_free(lock_cs);
        lock_cs = nullptr;
    }
    if (lock_count) {
        OPENSSL_free(lock_count);
        lock_count = nullptr;
    }
}

void ssl_locking_callback(int mode, int n, const char* file, int line) {
    // Only lock 0 exists; any other number would reach past the one-entry tables.
    if (n != 0 || !lock_cs || !lock_count)
        return;
    // Bit 0 of mode means lock, which also counts the lock; any other mode unlocks.
    if (mode & 1) {
        pthread_mutex_lock(&lock_cs[n]);
        lock_count[n]++;
    } else {
        pthread_mutex_unlock(&lock_cs[n]);
    }
}

unsigned long ssl_thread_id() {
    // The kernel's id of the calling thread.
    return static_cast<unsigned long>(syscall(SYS_gettid));
}

// The address of the file-scope critical section, shared by every caller.
tCriticalSection* GetSLLInitCRSec() {
    return &mySSLInitCR;
}
