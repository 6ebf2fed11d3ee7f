// The base library's socket layer: tSocketBase, the interface of every socket class (its
// virtual operations in a fixed order), tSocket over POSIX stream and datagram sockets,
// tSocketAPI (another socket presented through the same interface, with line readers), the
// process-wide port registry, the host-database guard, the IPv6-by-default switch, the
// descriptor-set helpers and the hexadecimal trace DumpBuffer.
//
// A tSocket is blocking, with optional waits in seconds. It keeps one last error (the errno
// value, or the resolver's code after a failed name resolution); errors are recorded by
// SetLastError and, with the error trace on (the default), printed on the console with the
// failing operation's name. Nothing is thrown but two DoAssert failures: an operation on an
// address that never resolved ("Address length returned 0 from Socket API"), and Send or
// Receive entered while another one runs on the same socket.
//
// All waits use poll, never select, so descriptors above 1023 are fine.
#pragma once

#include <atomic>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "critsec.h"
#include "stringz.h"

class tSocketBase {
public:
    tSocketBase() = default;
    virtual ~tSocketBase() = default;
    tSocketBase(const tSocketBase&) = delete;
    tSocketBase& operator=(const tSocketBase&) = delete;

    virtual int Handle() = 0;
    virtual void SetHandle(int handle) = 0;
    virtual int Reset() = 0;
    virtual int GetLastError() = 0;
    virtual int GetLastErrorStr(tString& text) = 0;
    virtual void SetLastError(int code, const char* operation) = 0;
    virtual void SetBlocking(bool blocking) = 0;
    virtual bool ShutDown(int how) = 0;
    virtual bool Close() = 0;
    virtual bool Listen(unsigned int backlog) = 0;
    virtual bool Bind() = 0;
    virtual bool GetName() = 0;
    virtual bool Connect() = 0;
    virtual bool Connect(int timeout) { return Connect(); }
    virtual bool SetSockOpt(int level, int option, const char* value, int length) = 0;
    virtual bool GetSockOpt(int level, int option, char* value, int* length) = 0;
    virtual bool IOCtlSocket(long request, unsigned int* argument) = 0;
    virtual tSocketBase* Accept() = 0;
    virtual tSocketBase* AcceptWT(int timeout) = 0;
    virtual tSocketBase* AcceptSslWT(int timeout) = 0;
    virtual bool HandShakeSslWT(tSocketBase* socket) = 0;
    virtual bool IsConnected(bool telnet) = 0;
    virtual int SetBlockingMode(int nonBlocking) = 0;
    virtual void* GetHostByAddr(int) = 0;
    virtual int Send(void* data, unsigned int length, int flags) = 0;
    virtual int Receive(void* buffer, unsigned int size, int flags, int timeout) = 0;
    virtual int ReceiveProt(void* buffer, unsigned int size, int flags, int seconds,
                            long microseconds) = 0;
    virtual int Receive(void* buffer, unsigned int size) { return Receive(buffer, size, 0, 0); }
    virtual int ReceiveLine(char* buffer, int maxLength, int timeout) = 0;
    virtual int ReceiveDataBlock(char* buffer, int length, int timeout) = 0;
    virtual bool WaitForReceive(long seconds, long microseconds) = 0;
    virtual bool WaitForSend(long seconds, long microseconds) = 0;
    virtual int SendTo(sockaddr_in* destination, void* data, unsigned int length) = 0;
    virtual int ReceiveFrom(sockaddr_in* source, void* buffer, unsigned int size) = 0;
    virtual unsigned short GetPort() = 0;
    virtual void GetIPStr(tString& text) = 0;
    virtual void GetIPStrLocal(tString& text) = 0;
    virtual void SetIpAddress(const char* text, unsigned int port) {}
    virtual bool GetHostAddress(tString& text) = 0;
    virtual bool GetAddressFromName(const char* name, tString& text) = 0;
    virtual int GetType() = 0;
    virtual bool Initialize(bool) = 0;
    virtual bool isConnectionSecure() = 0;
    virtual void ResetMode(int mode) {}
    virtual void SetSync(bool) {}
    virtual void GetSentStat(unsigned int& io, unsigned int& bytes, unsigned int& max);
    virtual void GetRecvStat(unsigned int& io, unsigned int& bytes, unsigned int& max);
    virtual void SetVerbose(bool value) { verbose = value; }
    virtual bool Verbose() { return verbose; }
    virtual void SetErrorVerbose(bool value) { errorVerbose = value; }
    virtual bool ErrorVerbose() { return errorVerbose; }
    virtual void SetDumpVerbose(bool value) { dumpVerbose = value; }
    virtual bool DumpVerbose() { return dumpVerbose; }
    virtual void SetEnableGetPeerCertificate(bool) {}
    virtual bool IsEnabledGetPeerCertificate() { return false; }
    virtual int GetPeerCertificateStatusCode() { return 1; }
    virtual void* GetPeerCertificateParser() { return nullptr; }
    virtual int GetPeerCertificate() { return 1; }

    // The counters: totals, largest single transfer, number of successful transfers.
    unsigned int BytesSend() const { return bytesSend; }
    unsigned int BytesRecv() const { return bytesRecv; }
    unsigned int MaxBytesSend() const { return maxBytesSend; }
    unsigned int MaxBytesRecv() const { return maxBytesRecv; }
    unsigned int IOSend() const { return ioSend; }
    unsigned int IORecv() const { return ioRecv; }

protected:
    void countSent(unsigned int bytes);
    void countReceived(unsigned int bytes);

    bool verbose = false;
    bool errorVerbose = true;
    bool dumpVerbose = false;
    tCriticalSection lock;
    unsigned int bytesSend = 0;
    unsigned int bytesRecv = 0;
    unsigned int maxBytesSend = 0;
    unsigned int maxBytesRecv = 0;
    unsigned int ioSend = 0;
    unsigned int ioRecv = 0;
};

// Socket types as the constructors take them.
enum { SOCKET_STREAM = 1, SOCKET_DATAGRAM = 2 };

class tSocket : public tSocketBase {
public:
    // An empty stream socket: no handle, no address.
    tSocket();
    // The set-up below for host (null: "127.0.0.1" after an echo line), port and type.
    tSocket(const char* host, unsigned short port, int type);
    // The IPv4 address in host byte order as dotted text; 0 means every interface ("0::0"
    // while the IPv6-by-default switch is on).
    tSocket(unsigned int address, unsigned short port, int type);
    // Reset, then waits (10 ms steps, at most 1,000) while an AcceptWT still runs on it.
    ~tSocket() override;

    // Resolves host and port (waiting at most kLookupLimitMs for the resolver) and makes the
    // descriptor; a failure leaves no handle and the error recorded (EAI_AGAIN for a lookup
    // that did not end in time, EMFILE for a descriptor that would take the reserve of
    // descriptors.h). IPv6 when the host text holds a ":".
    void setup(const char* host, unsigned short port, int type);

    int Handle() override;
    void SetHandle(int value) override { handle = value; }
    int Reset() override;
    int GetLastError() override { return lastError; }
    int GetLastErrorStr(tString& text) override;
    void SetLastError(int code, const char* operation) override;
    void SetBlocking(bool blocking) override;
    bool ShutDown(int how) override;
    bool Close() override;
    bool Listen(unsigned int backlog) override;
    bool Bind() override;
    bool GetName() override;
    bool Connect() override;
    // Non-blocking connect waited for up to timeout seconds. Once writable, the outcome
    // (SO_ERROR) decides: a refused connect is recorded and gives false. A time-out gives
    // false with nothing recorded and leaves the socket non-blocking.
    bool Connect(int timeout) override;
    // The same with the wait in milliseconds; a wait of 0 or less does not wait at all.
    bool ConnectWithin(long milliseconds);
    bool SetSockOpt(int level, int option, const char* value, int length) override;
    bool GetSockOpt(int level, int option, char* value, int* length) override;
    bool IOCtlSocket(long request, unsigned int* argument) override;
    tSocketBase* Accept() override;
    // Waits up to timeout seconds (0: blocks) for a connection; null when none, or when the
    // socket is closing (the connection is then dropped).
    tSocketBase* AcceptWT(int timeout) override;
    tSocketBase* AcceptSslWT(int) override { return nullptr; }
    bool HandShakeSslWT(tSocketBase*) override { return false; }
    // A peer that closed its side still counts as connected (the peek gives 0 bytes).
    bool IsConnected(bool telnet) override;
    int SetBlockingMode(int nonBlocking) override;
    void* GetHostByAddr(int) override { return nullptr; }
    int Send(void* data, unsigned int length, int flags) override;
    int Receive(void* buffer, unsigned int size, int flags, int timeout) override;
    int ReceiveProt(void* buffer, unsigned int size, int flags, int seconds,
                    long microseconds) override;
    using tSocketBase::Receive;
    // One line, ended by LF or CR LF (a CR followed by another byte goes on).
    int ReceiveLine(char* buffer, int maxLength, int timeout) override;
    int ReceiveDataBlock(char* buffer, int length, int timeout) override;
    bool WaitForReceive(long seconds, long microseconds) override;
    bool WaitForSend(long seconds, long microseconds) override;
    int SendTo(sockaddr_in* destination, void* data, unsigned int length) override;
    int ReceiveFrom(sockaddr_in* source, void* buffer, unsigned int size) override;
    unsigned short GetPort() override;
    void GetIPStr(tString& text) override;
    void GetIPStrLocal(tString& text) override;
    void SetIpAddress(const char* text, unsigned int port) override;
    bool GetHostAddress(tString& text) override;
    bool GetAddressFromName(const char* name, tString& text) override;
    int GetType() override { return type; }
    bool Initialize(bool) override { return true; }
    bool isConnectionSecure() override { return false; }
    void ResetMode(int value) override { mode.store(value); }
    // One console line: "[<time>.<usec>][Thread <id>][SOCKET] Mode <mode> <text>".
    virtual void SocketEcho(const char* text);

    // 1 while sending, 2 after a send, 3 while receiving, 4 after a receive, 5 after a receive
    // whose wait ran out.
    int Mode() const { return mode.load(); }
    int AddressLength() const { return addressLength; }
    const sockaddr_storage& Address() const { return address; }
    // Set by the accepting server when it stops: AcceptWT then drops what it accepts.
    void SetClosing(int value) { closing.store(value); }
    int Closing() const { return closing.load(); }
    // AcceptWT calls in progress, read under the socket's lock.
    int BusyCount();

    static int getFDSize();
    static int getMaxFiles();

protected:
    bool checkAddressResolved();
    bool connectWithin(long seconds, long microseconds);
    // Accepts the next connection into accepted (a new socket) and records the outcome.
    void acceptInto(tSocket& accepted, const char* operation);
    // True when a system call gave 0; otherwise its errno is recorded with operation.
    bool succeeded(int result, const char* operation);
    bool traceOn() const { return verbose; }
    void echo(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void enterTransfer(const char* what);
    int receive(void* buffer, unsigned int size, int flags, long seconds, long microseconds,
                bool prot);
    int pollFor(short events, long seconds, long microseconds, const char* operation);

    int busyCount = 0;
    std::atomic<int> closing{0};
    sockaddr_storage address{};
    int addressLength = 0;
    std::atomic<unsigned int> ownerThread{0};
    int type = SOCKET_STREAM;
    int lastError = 0;
    int handle = -1;
    // Read by another thread when it finds this socket busy (the re-entry failure's text).
    std::atomic<int> mode{0};

    // Sizes nMaxFiles and nFDSize once, from the process's soft limit of open files.
    static void initLimits();
    static int nMaxFiles;
    static int nFDSize;
};

// Another socket presented through the same interface, with three line readers and the
// delegate's counters.
class tSocketAPI : public tSocketBase {
public:
    // ownsDelegate: the destructor deletes the delegate.
    tSocketAPI(tSocketBase* delegate, bool ownsDelegate);
    ~tSocketAPI() override;

    int Handle() override;
    void SetHandle(int value) override;
    int Reset() override;
    int GetLastError() override;
    int GetLastErrorStr(tString& text) override;
    void SetLastError(int code, const char* operation) override;
    void SetBlocking(bool blocking) override;
    bool ShutDown(int how) override;
    bool Close() override;
    bool Listen(unsigned int backlog) override;
    bool Bind() override;
    bool GetName() override;
    bool Connect() override;
    bool Connect(int timeout) override;
    bool SetSockOpt(int level, int option, const char* value, int length) override;
    bool GetSockOpt(int level, int option, char* value, int* length) override;
    bool IOCtlSocket(long request, unsigned int* argument) override;
    tSocketBase* Accept() override;
    tSocketBase* AcceptWT(int timeout) override;
    tSocketBase* AcceptSslWT(int timeout) override;
    bool HandShakeSslWT(tSocketBase* socket) override;
    // Always the plain test, whatever telnet says.
    bool IsConnected(bool telnet) override;
    int SetBlockingMode(int nonBlocking) override;
    void* GetHostByAddr(int value) override;
    int Send(void* data, unsigned int length, int flags) override;
    int Receive(void* buffer, unsigned int size, int flags, int timeout) override;
    int ReceiveProt(void* buffer, unsigned int size, int flags, int seconds,
                    long microseconds) override;
    using tSocketBase::Receive;
    // One line, ended by CR LF only (a bare LF is stored and reading goes on).
    int ReceiveLine(char* buffer, int maxLength, int timeout) override;
    int ReceiveDataBlock(char* buffer, int length, int timeout) override;
    bool WaitForReceive(long seconds, long microseconds) override;
    bool WaitForSend(long seconds, long microseconds) override;
    int SendTo(sockaddr_in* destination, void* data, unsigned int length) override;
    int ReceiveFrom(sockaddr_in* source, void* buffer, unsigned int size) override;
    unsigned short GetPort() override;
    void GetIPStr(tString& text) override;
    void GetIPStrLocal(tString& text) override;
    bool GetHostAddress(tString& text) override;
    bool GetAddressFromName(const char* name, tString& text) override;
    int GetType() override;
    bool Initialize(bool value) override;
    bool isConnectionSecure() override;

    // As ReceiveLine; a maxLength below 2 gives 0, and a line that reaches 10,240 bytes is
    // dropped (0).
    virtual int ReceiveLineFTP(char* buffer, int maxLength, int timeout);
    // As ReceiveLine, with the wait in milliseconds.
    virtual int ReceiveLineProt(char* buffer, int maxLength, int timeoutMs);
    virtual bool DelSock() { return ownsDelegate; }
    virtual unsigned int GetBytesSend() { return delegate->BytesSend(); }
    virtual unsigned int GetBytesRecv() { return delegate->BytesRecv(); }
    virtual unsigned int GetMaxBytesSend() { return delegate->MaxBytesSend(); }
    virtual unsigned int GetMaxBytesRecv() { return delegate->MaxBytesRecv(); }
    virtual unsigned int GetIOSend() { return delegate->IOSend(); }
    virtual unsigned int GetIORecv() { return delegate->IORecv(); }

    tSocketBase* Delegate() const { return delegate; }

private:
    tSocketBase* delegate;
    bool ownsDelegate;
};

// ---------------------------------------------------------------------------------------------
// Line readers. Each reads one byte at a time from a source and stores at most maxLength - 1
// bytes (the buffer is cleared first and stays NUL-terminated). After a CR one more byte is
// read without waiting: LF ends the line with both bytes counted, another byte is kept and
// reading goes on, nothing ends the line after the CR. A byte is only taken from the source
// while there is room for it.

struct tLineRule {
    bool bareLineFeedEnds; // LF alone ends the line (tSocket), or is kept (tSocketAPI)
    int dropAt;            // a line that reaches this many bytes gives 0; 0: no limit
    int minLength;         // a maxLength below this gives 0 at once
};

extern const tLineRule lineRuleSocket;
extern const tLineRule lineRuleApi;
extern const tLineRule lineRuleFtp;

class tLineSource {
public:
    // 1 with the next byte in byte; 0 or less when there is none. afterCarriageReturn: the
    // read that follows a CR, which does not wait.
    virtual int Next(char& byte, bool afterCarriageReturn) = 0;

protected:
    ~tLineSource() = default;
};

// The number of bytes stored.
int ReadSocketLine(tLineSource& source, char* buffer, int maxLength, const tLineRule& rule);
// The same over a byte buffer, with the number of bytes taken from it in *consumed.
int ReadLineFromBytes(const char* data, int size, char* buffer, int maxLength,
                      const tLineRule& rule, int* consumed);

// ---------------------------------------------------------------------------------------------
// Support

// The process's port numbers of types 1 to 4 with their option bytes.
class tSocketPorts {
public:
    static tSocketPorts* instance();
    void setPort(int portType, int port, unsigned char a, unsigned char b);
    // -1 with a and b 0 for a type outside 1 to 4.
    int getPort(int portType, unsigned char& a, unsigned char& b);

    // Guards the instance and its values.
    static tCriticalSection spMutex;

private:
    tSocketPorts() = default;
    int ports[4] = {-1, -1, -1, -1};
    unsigned char optionA1 = 0, optionB1 = 0, optionA2 = 0, optionA3 = 0, optionA4 = 0;
};

// Keeps the host database open (sethostent) while at least one guard lives.
class tAutoSetHostEnt {
public:
    tAutoSetHostEnt();
    virtual ~tAutoSetHostEnt();
    tAutoSetHostEnt(const tAutoSetHostEnt&) = delete;
    tAutoSetHostEnt& operator=(const tAutoSetHostEnt&) = delete;

    static int Used();
    static tCriticalSection crSetHostEnt;

private:
    static int iHostEntUsed;
};

// The IPv6-by-default switch (the names are spelled so on purpose: callers use them).
void SteSocketIPV6Default(bool value);
bool GetocketIPV6Default();

// Clears a descriptor set.
void Set_Fd_Zero(fd_set* set);
// Adds the socket's handle to the set; the index of the 64-bit word it lies in. -1 with no
// change for a socket without a handle or one whose handle does not fit a set (1024 or more).
int Set_Fd_Sock(tSocketAPI* socket, fd_set* set);

// Prints the block in rows of 16 bytes through vxprintf: "%02X " per byte (padded to 48
// characters), then the bytes between brackets with 0x00 to 0x1F shown as "_"; one empty
// line at the end.
void DumpBuffer(const void* data, int length);
