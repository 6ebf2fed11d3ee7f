// tSSLSocketAPI: the base library's TLS socket, a tSocket whose connections run TLS over
// OpenSSL. It accepts (server role: its own context and certificate, the client-certificate
// levels 0 to 3 of cliCertVerify), connects (the role of the subclass tSSLSocketClientAPI,
// which always verifies its server), moves data and checks the peer's certificate. The set-up
// itself lives in sslcontext.h; this class holds the objects and the options.
//
// Failures are recorded as the socket's last error: code -1 with a fixed text, read back with
// GetLastErrorStr, or an errno value with the system's text; the class prints nothing but the
// protocol trace (messageTrace) and one empty line when a close notification fails.
//
// Waits, all with poll: a receive waits at most its time-out in all (the whole call, however
// many records arrive in pieces); a handshake at most the connect's seconds, else the
// process-wide block's timeout, else kHandshakeSeconds. Reads and handshakes run on the
// descriptor made non-blocking for the call, so a record that arrives in part never blocks.
// A write to a peer that went away fails with its error and never raises SIGPIPE.
#pragma once

#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "certificateaccess.h"
#include "sockets.h"
#include "sslsetup.h"
#include "x509parser.h"

// The codes of SetOption, each naming one field of the option block.
enum SSLOptionCode {
    SSL_OPTION_SSLV2 = 0, // accepted and ignored
    SSL_OPTION_SSLV3 = 1,
    SSL_OPTION_TLSV1_0 = 2,
    SSL_OPTION_TLSV1_1 = 3,
    SSL_OPTION_TLSV1_2 = 4,
    SSL_OPTION_TLSV1_3 = 5,
    SSL_OPTION_TEMP_DH = 6,
    SSL_OPTION_DEFAULT_DH = 7,
    SSL_OPTION_SESSION_CACHE_SIZE = 8,
    SSL_OPTION_CA_INVALID = 9,
    SSL_OPTION_BUG_WORKAROUNDS = 10,
    SSL_OPTION_MESSAGE_TRACE = 11,
    SSL_OPTION_STATE_INFO = 12,
    SSL_OPTION_PASS_PHRASE = 13,
    SSL_OPTION_CERTIFICATE_FILE = 14, // int slot, text
    SSL_OPTION_KEY_FILE = 15,         // int slot, text
    SSL_OPTION_DH_FILE = 16,
    SSL_OPTION_COPY_DEFAULT = 17, // copies the process-wide block
    SSL_OPTION_HSM = 18,
    SSL_OPTION_VERBOSE = 19,
    SSL_OPTION_SPARE_TEXT = 20,
    SSL_OPTION_CIPHER_LIST = 21,
    SSL_OPTION_TRY_PROTOCOLS = 22,
    SSL_OPTION_CERTIFICATE_CONFIG = 23, // const CertificateAccessConfig*, deep-copied
    SSL_OPTION_ACCEPT_SELF_SIGNED = 24,
};

// The client-certificate levels of the server role (see GetOpenSSLCLientVerifyLevel).
enum enClientCertVerify {
    CLIENT_CERT_VERIFY_NONE = 0,
    CLIENT_CERT_VERIFY_ONCE = 1,
    CLIENT_CERT_VERIFY_PEER = 2,
    CLIENT_CERT_VERIFY_REQUIRED = 3,
};

// The longest a handshake waits when neither the caller nor the process-wide block gives a
// time: a peer that connects and stays silent must not hold its caller for ever.
constexpr int kHandshakeSeconds = 30;

// Releases an option block with its texts and configuration record (freeSSLOptions).
struct SSLOptionsRelease {
    void operator()(SSLOptions* options) const { freeSSLOptions(options); }
};
// Releases OpenSSL's reference to a certificate.
struct X509Release {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

class tSSLSocketAPI : public tSocket {
public:
    // Each copies the process-wide option block (SetOption code 17). serverText is the
    // address as text, hostName empty.
    tSSLSocketAPI(unsigned int address, unsigned short port, int type);
    // serverText and hostName are both host (the name the server's certificate must carry).
    tSSLSocketAPI(const char* host, unsigned short port, int type);
    tSSLSocketAPI();
    ~tSSLSocketAPI() override;

    // The last error's text: the fixed text of a -1 failure, else the system's text of the
    // errno value.
    int GetLastErrorStr(tString& text) override;
    // Records only: nothing is printed, whatever ErrorVerbose says.
    void SetLastError(int code, const char* operation) override;

    // The close notification when TLS is up, then shutdown(2) of the handle.
    bool ShutDown(int how) override;
    // TLS closed, the handle closed, the OpenSSL objects released; onError set; true.
    bool Close() override;
    bool Connect() override;
    // Connects (seconds < 0: the system's connect; else waited for up to seconds), then
    // Initialize and the client handshake. A failed handshake sets onError and gives false.
    bool Connect(int seconds) override;
    // Accepts one connection (blocking) and completes the server handshake; the caller owns
    // the new socket. Null on failure (recorded in this socket's last error).
    tSSLSocketAPI* AcceptWT(int unused) override;
    // Waits up to seconds (0: no wait) for a connection and accepts it; with optionsCopied the
    // handshake follows, else the new socket is connected without TLS (HandShakeSslWT).
    tSSLSocketAPI* AcceptSslWT(int seconds) override;
    // The server handshake on a socket that AcceptSslWT returned without TLS.
    bool HandShakeSslWT(tSocketBase* accepted) override;

    // Length 0 gives 0; without a connection -1; else SSL_write's result (0 or less sets
    // onError). flags is not used.
    int Send(void* data, unsigned int length, int flags) override;
    int Receive(void* buffer, unsigned int size, int flags, int seconds) override;
    // At most size bytes; 0 on time-out (timedOut set, onError clear) or failure (onError set).
    // A time-out below 1 second takes the process-wide block's timeout.
    int ReceiveProt(void* buffer, unsigned int size, int flags, int seconds,
                    long microseconds) override;
    using tSocket::Receive;
    // ReceiveLine is tSocket's over this Receive: one line ended by LF or CR LF, line end kept,
    // at most size - 1 bytes stored, so the buffer always ends in its NUL.
    // Readable (or the peer closed or failed): true; urgent data (select's error set, POLLPRI),
    // time-out (timedOut set) or a poll failure: false.
    bool WaitForReceive(long seconds, long microseconds) override;
    bool WaitForSend(long seconds, long microseconds) override;
    // Plain datagrams on the handle, without TLS; a result below 1 sets onError and the last
    // error.
    int SendTo(sockaddr_in* destination, void* data, unsigned int length) override;
    int ReceiveFrom(sockaddr_in* source, void* buffer, unsigned int size) override;

    // Builds the context and the connection for the handle (server role); false with the last
    // error (-1 and "Config NULL", "Access Factory", "Unable to initialize context SSL",
    // "Register Server Certificate", "Register Second Server Certificate") and onError set,
    // and no context left.
    bool Initialize(bool resetVars) override;
    bool isConnectionSecure() override { return true; }
    void SetEnableGetPeerCertificate(bool enabled) override { peerCertificateEnabled = enabled; }
    bool IsEnabledGetPeerCertificate() override { return peerCertificateEnabled; }
    int GetPeerCertificateStatusCode() override { return peerCertificateStatus; }
    // The X509Parser of the last accepted peer certificate, or null; the socket keeps it.
    void* GetPeerCertificateParser() override { return peerCertificateParser.get(); }
    // 1 when checking is not enabled, else checkPeerCertificate's status (sslcontext.h); a
    // certificate with status 0 or 5 and its parser stay with the socket.
    int GetPeerCertificate() override;

    // A negative result goes to xShowSSLError; returns result.
    virtual int chkSSL(int result, SSL* connection, BIO* bio);
    // Close notification (when the handshake finished), then the handle closed.
    virtual void cleanSSL();
    // Releases the connection and the context; empties the thread's OpenSSL error queue.
    virtual void freeSSL();
    virtual bool RegisterCertificateToUse(CertificateAccess* source, CertificateConfigMap* map);
    virtual bool RegisterCertificateCA(CertificateAccess* source, CertificateConfigMap* map);
    virtual bool RegisterDHParameters(CertificateAccess* source, CertificateConfigMap* map);
    // sessionIdContext = 1.
    virtual void InitializeVars();
    // TLS_server_method.
    virtual const SSL_METHOD* InitializeMethod();
    // Changes one field of the option block (see SSLOptionCode); nothing once the context
    // exists or for a code outside 1 to 24. Flags take an int; texts a char* (null or "" clears
    // the field); 14 and 15 an int slot (0 to 3) and a text.
    virtual void SetOption(SSLOptionCode code, ...);
    virtual void SetCliCertVerify(enClientCertVerify level) { cliCertVerify = level; }
    virtual enClientCertVerify GetCliCertVerify() { return cliCertVerify; }
    // Takes over the handle of another connected socket (left with -1), then as Connect(int)
    // from Initialize on.
    virtual bool Connect(tSocketBase* connected);
    // Loads PEM files into the context; false with the last error (-1 and "Unable to get
    // certificate", "Unable to get private key", "Private key does not match the certificate
    // public key").
    virtual bool SetCertificateFiles(char* certificateFile, char* keyFile);
    // The server's first (0) or second (1) certificate slot.
    virtual bool SetCertificates(int index);
    // The socket owns source from now on; the map is copied.
    virtual void SetCertificateAccess(CertificateAccess* source, CertificateConfigMap* map);
    virtual bool LoadDHParameters(char* file);
    // Null: 512-bit groups are refused.
    virtual EVP_PKEY* get_dh512();
    // RFC 7919 ffdhe2048.
    virtual EVP_PKEY* get_dh2048();
    // Appends the description of the socket's TLS settings (never a secret); true.
    virtual bool GetInfoState(tString& text);
    // The five protocol switches of from, also after the context exists (which keeps its own).
    virtual void setProtocol(const SSLOptions& from);
    // Close, then the plain socket set up again for serverText, serverPort and the type.
    virtual void resetSSLConn();
    virtual bool IsOnError() { return onError; }
    virtual bool HasSocket() { return hasSocket; }

    // Copies from's options through SetOption as code 17 does, without the message trace and
    // the certificate configuration record.
    void SetOptions(const SSLOptions* from);
    // The verification mode of the server role for this socket's settings.
    int GetOpenSSLCLientVerifyLevel();
    // SO_RCVTIMEO, then SO_SNDTIMEO; 0: none. Results ignored.
    void SetSocketTimeOut(int milliseconds);
    // The ciphers a connection of the context would offer, joined by ":"; empty without one.
    std::string GetAvailableCipherList();
    // The standard TLS 1.3 suites whose names do not occur in list, joined by ":".
    static std::string GetTLS1_3CiphersMissingInList(const char* list);

    const SSLOptions& Options() const { return *sslOptions; }
    const tString& ServerText() const { return serverText; }
    const tString& HostName() const { return hostName; }

protected:
    // The context with the block's options (and the info callback); false with the last error
    // recorded.
    bool makeContext();
    // Steps shared by both roles once the context is complete: the connection, its
    // verification state, the server name, the socket BIO, the message trace.
    bool makeConnection(bool clientRole);
    // A failure of Initialize: recorded, onError set, nothing half-made kept.
    bool initializeFailed(const char* text);
    // Runs the handshake of the role with the descriptor non-blocking, at most seconds.
    bool handshake(bool accept, int seconds, const char* call);
    // The accepted socket of AcceptWT / AcceptSslWT, or null (recorded with operation).
    std::unique_ptr<tSSLSocketAPI> acceptConnection(const char* operation);
    // The listener's verification settings handed to an accepted socket.
    void passVerificationTo(tSSLSocketAPI& accepted);
    // Initialize and the server handshake on an accepted socket: the socket, or null when
    // either failed (the socket is then closed and freed).
    std::unique_ptr<tSSLSocketAPI> finishAccept(std::unique_ptr<tSSLSocketAPI> accepted,
                                                const char* initializeFailure);
    bool connectTLS(int seconds);

    const SSL_METHOD* sslMethod = nullptr;
    SSL_CTX* sslCtx = nullptr;
    SSL* sslConn = nullptr;
    BIO* sslBio = nullptr; // owned by sslConn
    bool timedOut = false;
    std::unique_ptr<CertificateAccess> certAccess;
    CertificateConfigMap certMap;
    enClientCertVerify cliCertVerify = CLIENT_CERT_VERIFY_NONE;
    tString serverText;
    tString hostName;
    unsigned short serverPort = 0;
    std::unique_ptr<SSLOptions, SSLOptionsRelease> sslOptions; // never null
    uint32_t sessionIdContext = 0;
    bool optionsCopied = false; // an accepted socket gets this socket's options
    bool onError = false;
    bool hasSocket = false;
    bool peerCertificateEnabled = false;
    int peerCertificateStatus = 1;
    std::unique_ptr<X509, X509Release> peerCertificate;
    std::unique_ptr<X509Parser> peerCertificateParser;

private:
    void construct(unsigned short port);
    std::string failureText; // of the last -1 failure
};
