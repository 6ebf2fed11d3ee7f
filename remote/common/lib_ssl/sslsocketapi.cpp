/*
 * Wraps a plain tSocket in an OpenSSL connection. Each socket owns its own SSLOptions block,
 * copied from the process-wide default at construction under pkcs11critSect; options can change
 * only until a context exists. Initialize builds the context, registers certificates through a
 * CertificateAccess and makes a connection bound to the socket's handle. The connect and accept
 * paths then drive the handshake against one deadline, with the descriptor non-blocking and
 * SIGPIPE held back. Send and ReceiveProt move data. Close shuts TLS down, frees the connection
 * and context, and closes the handle.
 */
#include "sslsocketapi.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/time.h>

#include "certificateaccessfactory.h"
#include "sslcontext.h"
#include "ssldiagnostics.h"
#include "vxbase.h"

namespace {

using Clock = std::chrono::steady_clock;

// OpenSSL writes to the socket with write(2), which raises SIGPIPE on a connection the peer
// reset: that would end the process. The signal is held back for the calling thread while
// OpenSSL works and a SIGPIPE it caused is taken off again, so the call just fails (EPIPE).
class NoSigPipe {
public:
    NoSigPipe() {
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // A SIGPIPE pending before this scope cannot be told apart from one raised inside it, so
        // it is left for its original handler.
        alreadyPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    }
    ~NoSigPipe() {
        if (!alreadyPending) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec none{0, 0};
                // A zero time-out takes the pending signal off without waiting. The loop repeats
                // only when the wait itself was interrupted.
                while (sigtimedwait(&pipeSet, nullptr, &none) < 0 && errno == EINTR) {
                }
            }
        }
        // Restored only after the pending signal is consumed; unblocking first would deliver the
        // SIGPIPE this scope was meant to swallow.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    NoSigPipe(const NoSigPipe&) = delete;
    NoSigPipe& operator=(const NoSigPipe&) = delete;

private:
    sigset_t pipeSet;
    sigset_t previous;
    bool alreadyPending = false;
};

// The descriptor non-blocking for the life of the object, so that an OpenSSL call that
// needs more bytes than arrived answers "want read" instead of waiting without a bound.
class NonBlocking {
public:
    // If F_GETFL fails, flags is negative and neither constructor nor destructor touches the
    // descriptor. A descriptor that was already non-blocking is left as it was, and stays so
    // afterwards.
    explicit NonBlocking(int fd) : fd(fd), flags(fcntl(fd, F_GETFL)) {
        if (flags >= 0 && !(flags & O_NONBLOCK))
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    ~NonBlocking() {
        if (flags >= 0 && !(flags & O_NONBLOCK))
            fcntl(fd, F_SETFL, flags);
    }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

private:
    int fd;
    int flags;
};

// Clamped at 0, so a deadline already passed makes poll return at once instead of receiving a
// negative (infinite) wait.
long long millisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left.count() : 0;
}

// One poll of the handle; its revents, 0 on time-out, -1 on failure. EINTR waits on with
// what remains.
int pollHandle(int handle, short events, long long milliseconds) {
    // The deadline is fixed once, so each EINTR retry waits only for what remains rather than the
    // full time again.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        long long left = millisecondsLeft(deadline);
        pollfd watched{handle, events, 0};
        // poll takes an int, so longer waits are cut to INT_MAX milliseconds.
        int polled = poll(&watched, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
        if (polled > 0)
            return watched.revents;
        if (polled == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// For example, 2 seconds and 500000 microseconds give 2500. Below-millisecond parts drop, so 0 s
// and 999 µs give 0, and negative totals also give 0.
long long toMilliseconds(long seconds, long microseconds) {
    long long total = static_cast<long long>(seconds) * 1000 + microseconds / 1000;
    return total > 0 ? total : 0;
}

// The default block's socket time-out in milliseconds. Callers treat 0 as "use their own
// fallback".
int processTimeoutMs() {
    SSLOptions* defaults = SSLOptionsDefault();
    return defaults ? defaults->timeout : 0;
}

// Stores a fresh copy of text, or clears the slot for null or "".
void setText(char*& slot, const char* text, bool secret = false) {
    // The copy is made before the old text is freed. A failed strdup therefore leaves the stored
    // text intact, and text may even point at the stored text itself.
    char* copy = text && *text ? strdup(text) : nullptr;
    if (text && *text && !copy)
        return; // out of memory: the old text stays
    if (slot) {
        // Wiped: a pass phrase must not linger in freed memory.
        if (secret)
            OPENSSL_cleanse(slot, strlen(slot));
        free(slot);
    }
    slot = copy;
}

std::string ipv4Text(unsigned int address) {
    char text[16];
    if (address == 0)
        return GetocketIPV6Default() ? "0::0" : "0.0.0.0";
    snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 255, (address >> 16) & 255,
             (address >> 8) & 255, address & 255);
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

// The plain socket is set up here rather than by tSocket's constructor: from this body its
// failures are recorded by this class, which prints nothing.
tSSLSocketAPI::tSSLSocketAPI(unsigned int address, unsigned short port, int socketType) {
    // construct runs first so the options block exists before setup. serverText is then filled
    // from the resolved address.
    construct(port);
    setup(ipv4Text(address).c_str(), port, socketType);
    GetIPStr(serverText);
}

tSSLSocketAPI::tSSLSocketAPI(const char* host, unsigned short port, int socketType) {
    construct(port);
    // A null host leaves serverText and hostName empty and connects to the loopback address.
    // Otherwise hostName holds the name used later for the server name check.
    serverText = host ? host : "";
    hostName = serverText;
    setup(host ? host : "127.0.0.1", port, socketType);
}

tSSLSocketAPI::tSSLSocketAPI() {
    // Used for accepted sockets: no plain socket is set up, and acceptInto or SetHandle supplies
    // the handle later.
    construct(0);
}

void tSSLSocketAPI::construct(unsigned short port) {
    serverPort = port;
    // calloc zeroes every switch and pointer. setText frees an old text only when its slot is
    // non-null, so the copy of the default starts from null slots.
    sslOptions.reset(static_cast<SSLOptions*>(calloc(1, sizeof(SSLOptions))));
    if (!sslOptions)
        throw std::bad_alloc();
    SetOption(SSL_OPTION_COPY_DEFAULT);
}

tSSLSocketAPI::~tSSLSocketAPI() {
    // Not through the virtual table: the subclass part is gone already.
    tSSLSocketAPI::cleanSSL();
    // cleanSSL runs first because a TLS shutdown needs the connection that freeSSL releases.
    tSSLSocketAPI::freeSSL();
}

// ---------------------------------------------------------------------------------------------
// Errors

int tSSLSocketAPI::GetLastErrorStr(tString& text) {
    // A -1 with a recorded text is a failure of this class's own set-up. Any other code is an
    // errno-style code and is described by tSocket.
    if (lastError == -1 && !failureText.empty()) {
        text = failureText.c_str();
        return lastError;
    }
    return tSocket::GetLastErrorStr(text);
}

void tSSLSocketAPI::SetLastError(int code, const char* operation) {
    lastError = code;
    // The operation text is kept only for -1; an errno code clears it so a stale text is never
    // shown with it.
    failureText = code == -1 && operation ? operation : "";
}

// ---------------------------------------------------------------------------------------------
// Options

void tSSLSocketAPI::SetOption(SSLOptionCode code, ...) {
    // Once a context exists the block is frozen and every call is ignored, as are codes outside
    // SSL_OPTION_SSLV3..SSL_OPTION_ACCEPT_SELF_SIGNED. Each switch takes int arguments, so callers
    // pass bit-fields cast to int.
    if (sslCtx || code < SSL_OPTION_SSLV3 || code > SSL_OPTION_ACCEPT_SELF_SIGNED)
        return;
    SSLOptions& o = *sslOptions;
    va_list args;
    va_start(args, code);
    switch (code) {
    case SSL_OPTION_SSLV3:
        o.sslV3 = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_TLSV1_0:
        o.tlsV1_0 = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_TLSV1_1:
        o.tlsV1_1 = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_TLSV1_2:
        o.tlsV1_2 = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_TLSV1_3:
        o.tlsV1_3 = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_TEMP_DH:
        o.tempDH = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_DEFAULT_DH:
        o.defaultDH = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_SESSION_CACHE_SIZE:
        // Only the two low bits fit the field, so 5 is stored as 1.
        o.sessionCacheSize = va_arg(args, int) & 3;
        break;
    case SSL_OPTION_CA_INVALID:
        o.caInvalid = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_BUG_WORKAROUNDS:
        o.bugWorkarounds = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_MESSAGE_TRACE:
        o.messageTrace = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_STATE_INFO:
        o.stateInfo = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_PASS_PHRASE:
        setText(o.passPhrase, va_arg(args, const char*), true);
        break;
    case SSL_OPTION_CERTIFICATE_FILE:
    case SSL_OPTION_KEY_FILE: {
        // The slot comes first, then the text. A slot outside 0..3 is ignored, but its text is
        // still read off the argument list.
        int slot = va_arg(args, int);
        const char* text = va_arg(args, const char*);
        if (slot >= 0 && slot < 4)
            setText(code == SSL_OPTION_CERTIFICATE_FILE ? o.certificateFiles[slot]
                                                        : o.keyFiles[slot],
                    text);
        break;
    }
    case SSL_OPTION_DH_FILE:
        setText(o.dhFile, va_arg(args, const char*));
        break;
    case SSL_OPTION_COPY_DEFAULT: {
        // Held like setSSLOptionsDefault holds it, so that the copy never sees half a change.
        tCriticalSectionHold hold(pkcs11critSect);
        const SSLOptions* defaults = SSLOptionsDefault();
        if (defaults) {
            // SetOptions leaves out the message trace and the certificate record, so they are
            // copied here. sslV2 and timeout stay as calloc left them.
            SetOptions(defaults);
            SetOption(SSL_OPTION_MESSAGE_TRACE, static_cast<int>(defaults->messageTrace));
            SetOption(SSL_OPTION_CERTIFICATE_CONFIG, defaults->certificateConfig);
        }
        break;
    }
    case SSL_OPTION_HSM:
        o.hsm = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_VERBOSE:
        o.verbose = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_SPARE_TEXT:
        setText(o.spareText, va_arg(args, const char*));
        break;
    case SSL_OPTION_CIPHER_LIST:
        setText(o.cipherList, va_arg(args, const char*));
        break;
    case SSL_OPTION_TRY_PROTOCOLS:
        o.tryProtocols = va_arg(args, int) != 0;
        break;
    case SSL_OPTION_CERTIFICATE_CONFIG: {
        const auto* config = va_arg(args, const CertificateAccessConfig*);
        // Copied before the old record goes: config may be that record itself.
        CertificateAccessConfig* copy = config ? new CertificateAccessConfig(*config) : nullptr;
        delete o.certificateConfig;
        o.certificateConfig = copy;
        break;
    }
    case SSL_OPTION_ACCEPT_SELF_SIGNED:
        o.acceptSelfSigned = va_arg(args, int) != 0;
        break;
    default:
        break;
    }
    va_end(args);
}

// Every field goes through SetOption, so each text becomes a fresh copy and nothing changes once a
// context exists. sslV2, messageTrace, certificateConfig and timeout are not copied. A null source
// does nothing.
void tSSLSocketAPI::SetOptions(const SSLOptions* from) {
    if (!from)
        return;
    SetOption(SSL_OPTION_SSLV3, static_cast<int>(from->sslV3));
    SetOption(SSL_OPTION_TLSV1_0, static_cast<int>(from->tlsV1_0));
    SetOption(SSL_OPTION_TLSV1_1, static_cast<int>(from->tlsV1_1));
    SetOption(SSL_OPTION_TLSV1_2, static_cast<int>(from->tlsV1_2));
    SetOption(SSL_OPTION_TLSV1_3, static_cast<int>(from->tlsV1_3));
    SetOption(SSL_OPTION_TEMP_DH, static_cast<int>(from->tempDH));
    SetOption(SSL_OPTION_DEFAULT_DH, static_cast<int>(from->defaultDH));
    SetOption(SSL_OPTION_SESSION_CACHE_SIZE, static_cast<int>(from->sessionCacheSize));
    SetOption(SSL_OPTION_CA_INVALID, static_cast<int>(from->caInvalid));
    SetOption(SSL_OPTION_BUG_WORKAROUNDS, static_cast<int>(from->bugWorkarounds));
    SetOption(SSL_OPTION_STATE_INFO, static_cast<int>(from->stateInfo));
    SetOption(SSL_OPTION_PASS_PHRASE, from->passPhrase);
    for (int slot = 0; slot < 4; ++slot)
        SetOption(SSL_OPTION_CERTIFICATE_FILE, slot, from->certificateFiles[slot]);
    for (int slot = 0; slot < 4; ++slot)
        SetOption(SSL_OPTION_KEY_FILE, slot, from->keyFiles[slot]);
    SetOption(SSL_OPTION_DH_FILE, from->dhFile);
    SetOption(SSL_OPTION_HSM, static_cast<int>(from->hsm));
    SetOption(SSL_OPTION_VERBOSE, static_cast<int>(from->verbose));
    SetOption(SSL_OPTION_SPARE_TEXT, from->spareText);
    SetOption(SSL_OPTION_CIPHER_LIST, from->cipherList);
    SetOption(SSL_OPTION_TRY_PROTOCOLS, static_cast<int>(from->tryProtocols));
    SetOption(SSL_OPTION_ACCEPT_SELF_SIGNED, static_cast<int>(from->acceptSelfSigned));
}

// Writes the protocol bits directly, bypassing SetOption's context check, so it works after a
// context exists. Only a context made afterwards uses the new bits.
void tSSLSocketAPI::setProtocol(const SSLOptions& from) {
    sslOptions->sslV3 = from.sslV3;
    sslOptions->tlsV1_0 = from.tlsV1_0;
    sslOptions->tlsV1_1 = from.tlsV1_1;
    sslOptions->tlsV1_2 = from.tlsV1_2;
    sslOptions->tlsV1_3 = from.tlsV1_3;
}

void tSSLSocketAPI::InitializeVars() {
    // The bytes of this value become the session id context in Initialize.
    sessionIdContext = 1;
}

const SSL_METHOD* tSSLSocketAPI::InitializeMethod() {
    // Called by makeContext for every context this class makes.
    return TLS_server_method();
}

int tSSLSocketAPI::GetOpenSSLCLientVerifyLevel() {
    return ::GetOpenSSLCLientVerifyLevel(peerCertificateEnabled, cliCertVerify);
}

void tSSLSocketAPI::SetSocketTimeOut(int milliseconds) {
    // For example, 2500 ms gives {2, 500000}. By the socket rules a zero limit means the receive
    // and send calls never time out.
    timeval limit{milliseconds / 1000, static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
    SetSockOpt(SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    SetSockOpt(SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

// ---------------------------------------------------------------------------------------------
// Certificates and parameters

void tSSLSocketAPI::SetCertificateAccess(CertificateAccess* source, CertificateConfigMap* map) {
    // Takes ownership of source. The same pointer is not reset, because reset would delete the
    // object being kept.
    if (certAccess.get() != source)
        certAccess.reset(source);
    // The map is copied unless it already is certMap; a null map keeps the current one.
    if (map && map != &certMap)
        certMap = *map;
}

bool tSSLSocketAPI::SetCertificateFiles(char* certificateFile, char* keyFile) {
    // The helper returns null on success or a failure text, which is kept as error -1.
    const char* failure = ::SetCertificateFiles(sslCtx, *sslOptions, certificateFile, keyFile);
    if (failure)
        SetLastError(-1, failure);
    return failure == nullptr;
}

bool tSSLSocketAPI::SetCertificates(int index) {
    // Only the server (0) and second-server (1) slots can be chosen; anything else fails without
    // touching the context.
    if (index < 0 || index > 1)
        return false;
    return SetCertificateFiles(sslOptions->certificateFiles[index], sslOptions->keyFiles[index]);
}

bool tSSLSocketAPI::RegisterCertificateToUse(CertificateAccess* source, CertificateConfigMap* map) {
    return ::RegisterCertificateToUse(sslCtx, source, map);
}

bool tSSLSocketAPI::RegisterCertificateCA(CertificateAccess* source, CertificateConfigMap* map) {
    return ::RegisterCertificateCA(sslCtx, source, map, sslOptions->verbose);
}

bool tSSLSocketAPI::RegisterDHParameters(CertificateAccess* source, CertificateConfigMap* map) {
    return ::RegisterDHParameters(sslCtx, *sslOptions, source, map);
}

bool tSSLSocketAPI::LoadDHParameters(char* file) {
    return ::LoadDHParameters(sslCtx, *sslOptions, file);
}

EVP_PKEY* tSSLSocketAPI::get_dh512() {
    return ::get_dh512();
}

EVP_PKEY* tSSLSocketAPI::get_dh2048() {
    return ::get_dh2048();
}

bool tSSLSocketAPI::GetInfoState(tString& text) {
    // Always reports success.
    appendTLSInfoState(text, *sslOptions, serverPort);
    return true;
}

std::string tSSLSocketAPI::GetAvailableCipherList() {
    return availableCipherList(sslCtx);
}

std::string tSSLSocketAPI::GetTLS1_3CiphersMissingInList(const char* list) {
    return ::GetTLS1_3CiphersMissingInList(list);
}

// ---------------------------------------------------------------------------------------------
// Set-up

bool tSSLSocketAPI::initializeFailed(const char* text) {
    // Context and connection are freed so the next attempt starts from nothing. Returning false
    // lets callers return this call directly.
    freeSSL();
    SetLastError(-1, text);
    onError = true;
    return false;
}

bool tSSLSocketAPI::makeContext() {
    // A socket initialised again (after a failed attempt, or reconnecting) starts afresh.
    freeSSL();
    sslMethod = InitializeMethod();
    sslCtx = sslMethod ? SSL_CTX_new(sslMethod) : nullptr;
    if (!sslCtx) {
        // Cleared so this failure does not stay queued and show up in a later, unrelated error
        // report.
        ERR_clear_error();
        return initializeFailed("Unable to initialize context SSL");
    }
    applyContextOptions(sslCtx, *sslOptions);
    if (sslOptions->stateInfo)
        SSL_CTX_set_info_callback(sslCtx, apps_ssl_info_callback);
    return true;
}

bool tSSLSocketAPI::makeConnection(bool clientRole) {
    sslConn = SSL_new(sslCtx);
    if (!sslConn) {
        ERR_clear_error();
        return initializeFailed("Unable to initialize context SSL");
    }
    // A failed SSL_clear is only reported; set-up goes on.
    if (SSL_clear(sslConn) != 1)
        showErrors(sslOptions.get());
    // Kept with the connection: the verification callback reads the level, role and
    // self-signed admission of this socket, never those of the socket initialised last.
    attachVerifyState(sslConn, SSLVerifyState{static_cast<int>(cliCertVerify), clientRole,
                                              sslOptions->acceptSelfSigned != 0});
    if (clientRole) {
        // The name the server must prove: the host name asked for, else the address text.
        const char* name = !hostName.IsEmpty() ? hostName.c_str() : serverText.c_str();
        if (!checkPeerName(sslConn, name))
            return initializeFailed("Unable to check the server name");
    } else if (!hostName.IsEmpty() && SSL_set_tlsext_host_name(sslConn, hostName.c_str()) != 1) {
        ERR_clear_error();
    }
    // BIO_NOCLOSE leaves the descriptor to tSocket, which closes it in tSocket::Close; freeing the
    // connection never closes it.
    sslBio = BIO_new_socket(Handle(), BIO_NOCLOSE);
    if (!sslBio) {
        ERR_clear_error();
        return initializeFailed("Unable to initialize context SSL");
    }
    // One BIO serves both directions. From here the connection owns it, which is why freeSSL frees
    // only the connection.
    SSL_set_bio(sslConn, sslBio, sslBio);
    if (sslOptions->messageTrace)
        SSL_set_msg_callback(sslConn, msg_cb);
    return true;
}

// Order matters: certificate access first, then the context, then certificates, CA and DH
// parameters, and only then the connection. OpenSSL copies context settings into a connection when
// the connection is made.
bool tSSLSocketAPI::Initialize(bool resetVars) {
    onError = false;
    CertificateAccessConfig* config = sslOptions->certificateConfig;
    if (!config || config->server.empty())
        return initializeFailed("Config NULL");
    // certAccess and certMap survive re-initialisation. They are built from the config only when
    // no access was set, for example through SetCertificateAccess.
    if (!certAccess) {
        certMap = config->server;
        certAccess.reset(CertificateAccessFactory::Create(&config->common, false));
        if (!certAccess)
            return initializeFailed("Access Factory");
    }
    if (resetVars)
        InitializeVars();
    if (!makeContext())
        return false;
    // The block's two-bit size, 0 to 3 sessions, where 0 means no limit.
    SSL_CTX_sess_set_cache_size(sslCtx, sslOptions->sessionCacheSize);
    if (SSL_CTX_set_session_id_context(sslCtx,
                                       reinterpret_cast<const unsigned char*>(&sessionIdContext),
                                       sizeof sessionIdContext) != 1)
        showErrors(sslOptions.get());
    if (!RegisterCertificateToUse(certAccess.get(), &certMap))
        return initializeFailed("Register Server Certificate");
    if (!config->secondServer.empty() &&
        !RegisterCertificateToUse(certAccess.get(), &config->secondServer))
        return initializeFailed("Register Second Server Certificate");
    // A CA that cannot be registered is not fatal. No client verification is set, and the block
    // records caInvalid.
    if (RegisterCertificateCA(certAccess.get(), &certMap))
        useClientVerification(sslCtx, GetOpenSSLCLientVerifyLevel());
    else
        sslOptions->caInvalid = 1;
    // The outcome is not checked: set-up goes on without DH parameters.
    RegisterDHParameters(certAccess.get(), &certMap);
    return makeConnection(false);
}

// ---------------------------------------------------------------------------------------------
// Connections

bool tSSLSocketAPI::handshake(bool accept, int seconds, const char* call) {
    // With no time given, the process time-out is rounded up to whole seconds (2500 ms gives 3 s).
    // If that is 0, kHandshakeSeconds is used.
    if (seconds <= 0) {
        int processMs = processTimeoutMs();
        seconds = processMs > 0 ? (processMs + 999) / 1000 : kHandshakeSeconds;
    }
    // One deadline for all rounds. Each want-read or want-write polls only for the time that is
    // left.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    NoSigPipe noSigPipe;
    NonBlocking nonBlocking(Handle());
    int result;
    int kind;
    for (;;) {
        result = accept ? SSL_accept(sslConn) : SSL_connect(sslConn);
        if (result == 1)
            return true;
        kind = SSL_get_error(sslConn, result);
        short events = kind == SSL_ERROR_WANT_READ    ? POLLIN
                       : kind == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                      : 0;
        // Any other error, a poll time-out or a poll failure ends the loop. kind then holds the
        // last error for the report.
        if (events == 0 || pollHandle(Handle(), events, millisecondsLeft(deadline)) <= 0)
            break;
    }
    showSSLError(kind, call, __LINE__, &serverText, &hostName, serverPort);
    return false;
}

bool tSSLSocketAPI::connectTLS(int seconds) {
    // Set before Initialize, so a failed set-up still leaves the socket marked as holding a
    // connection for Close.
    hasSocket = true;
    if (!Initialize(true)) {
        onError = true;
        return false;
    }
    // Initialize makes its connection for the server role; this turns it into the client side
    // before the handshake.
    SSL_set_connect_state(sslConn);
    if (!handshake(false, seconds, "SSL_connect")) {
        onError = true;
        return false;
    }
    return true;
}

bool tSSLSocketAPI::Connect() {
    // -1 means a plain connect with no time limit, and the handshake then uses its default time.
    return Connect(-1);
}

bool tSSLSocketAPI::Connect(int seconds) {
    onError = false;
    // The same seconds bound both the TCP connect and the TLS handshake.
    bool connected = seconds < 0 ? tSocket::Connect() : tSocket::Connect(seconds);
    if (!connected) {
        onError = true;
        return false;
    }
    return connectTLS(seconds);
}

bool tSSLSocketAPI::Connect(tSocketBase* connected) {
    onError = false;
    if (!connected) {
        onError = true;
        return false;
    }
    // The handle moves over. The source is set to -1 so that closing it cannot close the
    // descriptor now used here.
    SetHandle(connected->Handle());
    connected->SetHandle(-1);
    connected->GetIPStr(serverText);
    return connectTLS(-1);
}

void tSSLSocketAPI::passVerificationTo(tSSLSocketAPI& accepted) {
    // Before the accepted socket's Initialize: its verification mode is made from them, so a
    // listener that requires a client certificate gets one asked for and checked.
    accepted.cliCertVerify = cliCertVerify;
    accepted.peerCertificateEnabled = peerCertificateEnabled;
}

std::unique_ptr<tSSLSocketAPI> tSSLSocketAPI::acceptConnection(const char* operation) {
    // Starts from the process-wide default. A listener whose options were copied passes its own
    // block on instead, together with the flag, so a further accept copies it again.
    auto accepted = std::make_unique<tSSLSocketAPI>();
    if (optionsCopied) {
        accepted->SetOptions(sslOptions.get());
        accepted->optionsCopied = true;
    }
    // Only stream sockets accept. A handle still below zero afterwards means no connection was
    // taken.
    if (GetType() == SOCKET_STREAM)
        acceptInto(*accepted, operation);
    if (accepted->Handle() < 0)
        return nullptr;
    accepted->hasSocket = true;
    return accepted;
}

std::unique_ptr<tSSLSocketAPI> tSSLSocketAPI::finishAccept(std::unique_ptr<tSSLSocketAPI> accepted,
                                                           const char* initializeFailure) {
    // The accepted socket's code is passed on with the given text; the text is kept only when that
    // code is -1. Returning nullptr destroys the accepted socket, closing its connection.
    if (!accepted->Initialize(true)) {
        SetLastError(accepted->GetLastError(), initializeFailure);
        return nullptr;
    }
    SSL_set_accept_state(accepted->sslConn);
    if (!accepted->handshake(true, 0, "SSL_accept"))
        return nullptr;
    // The listener decides: the accepted socket got the same switch from passVerificationTo.
    if (peerCertificateEnabled)
        accepted->GetPeerCertificate();
    return accepted;
}

// The socket interface hands an accepted socket over as a plain pointer: the caller owns it.
tSSLSocketAPI* tSSLSocketAPI::AcceptWT(int) {
    std::unique_ptr<tSSLSocketAPI> accepted = acceptConnection("tSSLSocketAPI::AcceptWT");
    if (!accepted)
        return nullptr;
    passVerificationTo(*accepted);
    return finishAccept(std::move(accepted), "tSSLSocketAPI::AcceptWT - ret->Initialize").release();
}

tSSLSocketAPI* tSSLSocketAPI::AcceptSslWT(int seconds) {
    // 0 seconds accepts without waiting; otherwise a listener with no pending connection in time
    // yields nullptr.
    if (seconds != 0 && !WaitForReceive(seconds, 0))
        return nullptr;
    std::unique_ptr<tSSLSocketAPI> accepted = acceptConnection("tSSLSocketAPI::AcceptSslWT");
    if (!accepted || !optionsCopied)
        return accepted.release(); // connected, without TLS: HandShakeSslWT does the rest
    accepted->SetSocketTimeOut(processTimeoutMs());
    accepted->SetBlockingMode(0);
    passVerificationTo(*accepted);
    return finishAccept(std::move(accepted), "tSSLSocketAPI::AcceptWT - newSock->Initialize")
        .release();
}

bool tSSLSocketAPI::HandShakeSslWT(tSocketBase* socket) {
    // Completes what AcceptSslWT left undone. Only sockets of this class qualify, and the caller
    // keeps ownership whatever the outcome.
    auto* accepted = dynamic_cast<tSSLSocketAPI*>(socket);
    if (!accepted)
        return false;
    accepted->SetSocketTimeOut(processTimeoutMs());
    accepted->SetBlockingMode(0);
    passVerificationTo(*accepted);
    if (!accepted->Initialize(true))
        return false;
    SSL_set_accept_state(accepted->sslConn);
    if (!accepted->handshake(true, 0, "SSL_accept"))
        return false;
    if (peerCertificateEnabled)
        accepted->GetPeerCertificate();
    return true;
}

int tSSLSocketAPI::GetPeerCertificate() {
    // The status is stored as well as returned, so it can be read later.
    if (!peerCertificateEnabled) {
        peerCertificateStatus = PEER_CERTIFICATE_NOT_ENABLED;
        return peerCertificateStatus;
    }
    X509* certificate = nullptr;
    X509Parser* parser = nullptr;
    int status =
        checkPeerCertificate(sslConn, sslOptions->acceptSelfSigned != 0, &certificate, &parser);
    // The parser and certificate are taken over only when the check produced a parser; otherwise
    // the previous ones stay.
    if (parser) {
        peerCertificateParser.reset(parser);
        peerCertificate.reset(certificate);
        if (sslOptions->verbose)
            peerCertificateParser->PrintCertificate();
    }
    peerCertificateStatus = status;
    return status;
}

// ---------------------------------------------------------------------------------------------
// Data

int tSSLSocketAPI::Send(void* data, unsigned int length, int) {
    // A zero length returns without touching OpenSSL; an absent connection returns -1.
    if (length == 0)
        return 0;
    if (!sslConn)
        return -1;
    // SSL_write takes an int, so one call sends at most INT_MAX bytes and the caller sees the
    // smaller count.
    int size = length > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    int written;
    {
        NoSigPipe noSigPipe;
        // No NonBlocking here: the write works in whatever blocking mode the descriptor is in.
        written = SSL_write(sslConn, data, size);
    }
    if (written > 0) {
        countSent(static_cast<unsigned int>(written));
        return written;
    }
    int kind = SSL_get_error(sslConn, written);
    showSSLError(kind, "SSL_write", __LINE__, &serverText, &hostName, serverPort);
    // Only error kinds in this numeric range of OpenSSL's codes mark the socket failed. The raw
    // result, zero or negative, is returned either way.
    if (kind >= SSL_ERROR_NONE && kind <= SSL_ERROR_ZERO_RETURN)
        onError = true;
    return written;
}

int tSSLSocketAPI::Receive(void* buffer, unsigned int size, int flags, int seconds) {
    return ReceiveProt(buffer, size, flags, seconds, 0);
}

int tSSLSocketAPI::ReceiveProt(void* buffer, unsigned int size, int, int seconds,
                               long microseconds) {
    // Failure, time-out and a missing connection all return 0; onError and timedOut tell them
    // apart.
    onError = false;
    timedOut = false;
    if (!sslConn) {
        onError = true;
        return 0;
    }
    if (size == 0)
        return 0;
    if (seconds < 1)
        seconds = processTimeoutMs() / 1000;
    // The deadline holds for every retry. Once it passes, each wait gets 0 and times out at once.
    Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(toMilliseconds(seconds, microseconds));
    int length = size > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    // Bytes OpenSSL already holds are read before anything is waited for.
    bool wait = SSL_has_pending(sslConn) == 0;
    bool wantWrite = false;
    for (;;) {
        if (wait) {
            long long left = millisecondsLeft(deadline);
            bool ready;
            if (wantWrite) {
                // The remaining milliseconds are split back into seconds and microseconds, so 2500
                // gives 2 s and 500000 µs. WaitForSend does not set timedOut, so it is set here.
                ready = WaitForSend(left / 1000, (left % 1000) * 1000);
                timedOut = !ready;
            } else {
                ready = WaitForReceive(left / 1000, (left % 1000) * 1000);
            }
            if (!ready) {
                // Not ready without a time-out means the poll failed or urgent data arrived, and
                // that is an error.
                if (!timedOut) {
                    onError = true;
                    tCriticalSectionHold hold(mySSLInitCR);
                    ERR_clear_error();
                }
                return 0;
            }
        }
        int received;
        {
            NoSigPipe noSigPipe;
            // A record only partly arrived makes SSL_read answer "want read" instead of blocking
            // past the deadline.
            NonBlocking nonBlocking(Handle());
            received = SSL_read(sslConn, buffer, length);
        }
        if (received > 0) {
            countReceived(static_cast<unsigned int>(received));
            return received;
        }
        int kind = SSL_get_error(sslConn, received);
        switch (kind) {
        case SSL_ERROR_NONE:
        case SSL_ERROR_WANT_READ:
        // These kinds are retried after another wait. Error-queue calls here and below hold
        // mySSLInitCR.
        case SSL_ERROR_WANT_WRITE: {
            tCriticalSectionHold hold(mySSLInitCR);
            ERR_clear_error();
            break;
        }
        case SSL_ERROR_SYSCALL:
            // Pops the one queued error before the shared clearing below.
            ERR_get_error();
            [[fallthrough]];
        case SSL_ERROR_SSL:
        case SSL_ERROR_WANT_X509_LOOKUP:
        case SSL_ERROR_ZERO_RETURN: {
            onError = true;
            tCriticalSectionHold hold(mySSLInitCR);
            ERR_clear_error();
            return 0;
        }
        default:
            break;
        }
        wait = true;
        // A read that needs to write first, as in a renegotiation, waits for writability next.
        wantWrite = kind == SSL_ERROR_WANT_WRITE;
    }
}

bool tSSLSocketAPI::WaitForReceive(long seconds, long microseconds) {
    timedOut = false;
    if (Handle() < 0)
        return false;
    // POLLPRI stands for select's error set: urgent data means no plain read.
    int revents = pollHandle(Handle(), POLLIN | POLLPRI, toMilliseconds(seconds, microseconds));
    // A negative handle returns false without setting timedOut, so callers treat it as a failure.
    if (revents == 0)
        timedOut = true;
    return revents > 0 && !(revents & POLLPRI);
}

bool tSSLSocketAPI::WaitForSend(long seconds, long microseconds) {
    if (Handle() < 0)
        return false;
    // As select reports it: writable, or a connection that failed (its outcome is read next).
    return pollHandle(Handle(), POLLOUT, toMilliseconds(seconds, microseconds)) > 0;
}

int tSSLSocketAPI::SendTo(sockaddr_in* destination, void* data, unsigned int length) {
    onError = false;
    // A datagram sent without TLS. MSG_NOSIGNAL keeps SIGPIPE away instead of NoSigPipe.
    ssize_t sent = sendto(Handle(), data, length, MSG_NOSIGNAL,
                          reinterpret_cast<sockaddr*>(destination), sizeof(sockaddr_in));
    // Zero bytes counts as a failure too, and the errno at that moment is recorded.
    if (sent < 1) {
        onError = true;
        SetLastError(errno, "tSSLSocketAPI::SendTo");
    }
    return static_cast<int>(sent);
}

int tSSLSocketAPI::ReceiveFrom(sockaddr_in* source, void* buffer, unsigned int size) {
    onError = false;
    socklen_t length = sizeof(sockaddr_in);
    // A null source passes no address buffer or length. A result below 1, including 0, is treated
    // as a failure.
    ssize_t received = recvfrom(Handle(), buffer, size, 0, reinterpret_cast<sockaddr*>(source),
                                source ? &length : nullptr);
    if (received < 1) {
        onError = true;
        SetLastError(errno, "tSSLSocketAPI::ReceiveFrom");
    }
    return static_cast<int>(received);
}

// ---------------------------------------------------------------------------------------------
// Closing

int tSSLSocketAPI::chkSSL(int result, SSL* connection, BIO*) {
    // Only negative results are reported; every result passes through unchanged.
    if (result < 0)
        xShowSSLError(sslOptions.get(), result, connection);
    return result;
}

bool tSSLSocketAPI::ShutDown(int how) {
    if (sslConn) {
        NoSigPipe noSigPipe;
        // 0 means the close notice was sent but the peer's is still awaited, so a second call is
        // made to receive it.
        if (SSL_shutdown(sslConn) == 0)
            SSL_shutdown(sslConn);
        // Leftover errors from a peer that already left are dropped so later calls do not report
        // them.
        ERR_clear_error();
    }
    return tSocket::ShutDown(how);
}

void tSSLSocketAPI::cleanSSL() {
    if (!sslConn)
        return;
    // A connection whose handshake never finished has nothing to close: it is only dropped.
    if (SSL_is_init_finished(sslConn)) {
        NoSigPipe noSigPipe;
        int result = SSL_shutdown(sslConn);
        // Same two-step close as ShutDown.
        if (result == 0)
            result = SSL_shutdown(sslConn);
        if (result < 0) {
            // The failure is popped from the queue, and only a line break is printed.
            ERR_get_error();
            vxprintf("\n");
        }
    }
    // The handle is closed here, but the connection object stays until freeSSL.
    tSocket::Close();
    hasSocket = false;
}

void tSSLSocketAPI::freeSSL() {
    if (sslConn) {
        SSL_free(sslConn); // with its BIO
        sslConn = nullptr;
        sslBio = nullptr;
    }
    if (sslCtx) {
        SSL_CTX_free(sslCtx);
        sslCtx = nullptr;
    }
    // Clears the thread's error queue under the lock the TLS sockets share, even when nothing was
    // freed.
    tCriticalSectionHold hold(mySSLInitCR);
    ERR_clear_error();
}

bool tSSLSocketAPI::Close() {
    // cleanSSL closes the handle only when a connection exists; the check below covers sockets
    // without one.
    cleanSSL();
    freeSSL();
    // A socket without TLS (a listener, an accepted socket still waiting for its handshake)
    // has its handle closed all the same.
    if (Handle() >= 0) {
        tSocket::Close();
        hasSocket = false;
    }
    // Always marks the socket as failed, so later calls treat it as closed.
    onError = true;
    return true;
}

void tSSLSocketAPI::resetSSLConn() {
    Close();
    // The server text is saved as a std::string first and setup is given that copy. Only the plain
    // socket is reopened; TLS is set up again by a later connect or Initialize.
    std::string server = serverText.c_str();
    setup(server.c_str(), serverPort, GetType());
}
