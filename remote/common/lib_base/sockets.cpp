/*
 * Wraps POSIX sockets in tSocket and builds line reading, a port table and small helpers around
 * it. A tSocket is made by resolving a host and port in setup, which opens a close-on-exec socket.
 * Bind and Listen with Accept or AcceptWT serve a listener, while Connect and its timed forms
 * reach a peer. Send and Receive each claim the socket for the calling thread through ownerThread,
 * update the traffic counters and release the claim on every exit. tSocketAPI forwards each call
 * to a delegate it may own, and ReadSocketLine assembles lines byte by byte from a tLineSource,
 * backed by either kind of socket or by a memory block, under a tLineRule.
 */
#include "sockets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "descriptors.h"
#include "resolver.h"
#include "systexts.h"
#include "vxbase.h"

// Both limits start at -1 and are filled once by initLimits, which every constructor and both
// getters call before the values are read.
int tSocket::nMaxFiles = -1;
int tSocket::nFDSize = -1;

namespace {

std::atomic<bool> glbIPV6Default{false};

// Kernel thread id, used as the owner tag in ownerThread, where 0 means no transfer is running.
unsigned int currentThreadId() {
    return static_cast<unsigned int>(gettid());
}

sockaddr* asSockaddr(sockaddr_storage& storage) {
    return reinterpret_cast<sockaddr*>(&storage);
}

// Reads with the socket's own Receive, one byte at a time; the read after a CR does not wait.
class SocketLineSource : public tLineSource {
public:
    SocketLineSource(tSocketBase& socket, int timeout) : socket(socket), timeout(timeout) {}
    // Returns 1 for a byte read and 0 for a timeout, close or error, as ReadSocketLine expects.
    // The timeout goes to Receive, which takes it as seconds.
    int Next(char& byte, bool afterCarriageReturn) override {
        return socket.Receive(&byte, 1, 0, afterCarriageReturn ? 0 : timeout) > 0 ? 1 : 0;
    }

private:
    tSocketBase& socket;
    int timeout;
};

// Serves the line reader from a memory block. It never waits, so the after-CR flag is ignored.
class BytesLineSource : public tLineSource {
public:
    BytesLineSource(const char* data, int size) : data(data), size(size) {}
    int Next(char& byte, bool) override {
        if (position >= size)
            return 0;
        byte = data[position++];
        return 1;
    }
    // How many bytes Next has handed out, counting line-end bytes and any the line reader dropped;
    // ReadLineFromBytes reports it so the caller can step past the line.
    int consumed() const { return position; }

private:
    const char* data;
    int size;
    int position = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Base

void tSocketBase::GetSentStat(unsigned int& io, unsigned int& bytes, unsigned int& max) {
    io = ioSend;
    bytes = bytesSend;
    max = maxBytesSend;
}

void tSocketBase::GetRecvStat(unsigned int& io, unsigned int& bytes, unsigned int& max) {
    io = ioRecv;
    bytes = bytesRecv;
    max = maxBytesRecv;
}

// Each successful transfer adds one I/O and its size. The max keeps the largest single transfer,
// not a total. The totals are unsigned int and wrap modulo 2^32.
void tSocketBase::countSent(unsigned int bytes) {
    ioSend++;
    bytesSend += bytes;
    if (bytes > maxBytesSend)
        maxBytesSend = bytes;
}

void tSocketBase::countReceived(unsigned int bytes) {
    ioRecv++;
    bytesRecv += bytes;
    if (bytes > maxBytesRecv)
        maxBytesRecv = bytes;
}

// ---------------------------------------------------------------------------------------------
// tSocket: set-up and errors

void tSocket::initLimits() {
    // call_once makes the limit lookup happen a single time even when sockets are built on several
    // threads at once. A soft limit below 16000, or a failed getrlimit, gives 16000 files;
    // otherwise the soft limit is used, capped at INT_MAX. nFDSize is nMaxFiles / 8 + 1, one bit
    // per descriptor rounded up: 16000 gives 2001, and a soft limit of 65536 gives 8193.
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 16000) {
            nMaxFiles = 16000;
            nFDSize = 2001;
            return;
        }
        rlim_t soft = limit.rlim_cur > (rlim_t)INT_MAX ? (rlim_t)INT_MAX : limit.rlim_cur;
        nMaxFiles = static_cast<int>(soft);
        nFDSize = nMaxFiles / 8 + 1;
    });
}

int tSocket::getFDSize() {
    initLimits();
    return nFDSize;
}

int tSocket::getMaxFiles() {
    initLimits();
    return nMaxFiles;
}

// Sets only the shared limits; the accept paths fill the handle and address of a socket made this
// way.
tSocket::tSocket() {
    initLimits();
}

tSocket::tSocket(const char* host, unsigned short port, int socketType) {
    setup(host, port, socketType);
}

tSocket::tSocket(unsigned int ipv4, unsigned short port, int socketType) {
    char text[16];
    if (ipv4 == 0) {
        snprintf(text, sizeof text, "%s", GetocketIPV6Default() ? "0::0" : "0.0.0.0");
    } else {
        snprintf(text, sizeof text, "%u.%u.%u.%u", (ipv4 >> 24) & 255, (ipv4 >> 16) & 255,
                 (ipv4 >> 8) & 255, ipv4 & 255);
    }
    setup(text, port, socketType);
}

// Reset aborts the connection first. The loop then waits in 10 ms steps, up to 1000 times (about
// ten seconds), for AcceptWT calls still counted in busyCount to leave before the members go away.
tSocket::~tSocket() {
    Reset();
    for (int looks = 0; looks < 1000 && BusyCount() > 0; looks++)
        vxSleep(10);
}

// Resolves host and port, then opens a socket for the first candidate the system accepts. On any
// failure handle stays -1 and lastError holds the cause. address, addressLength and type are taken
// from the first resolved result, and Bind and Connect later use them.
void tSocket::setup(const char* host, unsigned short port, int socketType) {
    ownerThread.store(0);
    handle = -1;
    mode = 0;
    initLimits();
    addressLength = 0;
    if (host == nullptr) {
        SocketEcho("[tSocket] Error in srv setup: trying using lookup 127.0.0.1\n");
        host = "127.0.0.1";
    }
    // Any colon marks the text as IPv6, so "::1" and "0::0" resolve as AF_INET6 and dotted text as
    // AF_INET. A name with no colon is looked up for IPv4 only.
    int family = strchr(host, ':') != nullptr ? AF_INET6 : AF_INET;
    if (verbose)
        echo("[tSocket] Fam %i Srv %s Port %i Type %i\n", family, host, port, socketType);
    {
        // busyCount is read and changed only under lock.
        tCriticalSectionHold hold(lock);
        busyCount = 0;
    }
    memset(&address, 0, sizeof address);

    // Trailing spaces are trimmed, so "host  " resolves as "host".
    std::string name(host);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    // The port as a decimal service string; eight bytes hold the five digits of 65535 plus the
    // terminator.
    char service[8];
    snprintf(service, sizeof service, "%hu", port);
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socketType;
    // Bounded: a name server that never answers must not hold the thread that asked.
    std::vector<tResolvedAddress> found;
    // A nonzero result is stored as lastError, and the socket is left without a handle.
    int resolved = resolveWithin(name.c_str(), service, hints, found);
    if (resolved != 0) {
        SetLastError(resolved, "getaddrinfo");
        return;
    }
    memcpy(&address, &found.front().address, found.front().length);
    addressLength = static_cast<int>(found.front().length);
    type = found.front().socketType;
    lastError = 0;
    // Holds the errno of the last failed candidate, reported only if no candidate yields a socket.
    int failure = 0;
    for (const tResolvedAddress& candidate : found) {
        // Close-on-exec: a program the agent starts must not keep a client's connection open.
        // The last descriptors stay for the listener, and an owner keeps no more than its
        // share: refused as the system refuses a socket past the limit, and no other address
        // is tried.
        int fd = keptWithinReserveAndShare(
            socket(candidate.family, candidate.socketType | SOCK_CLOEXEC, candidate.protocol));
        if (fd >= 0) {
            handle = fd;
            break;
        }
        failure = errno;
        if (failure == EMFILE)
            break;
    }
    // On success this clears lastError; on failure handle is forced to -1.
    SetLastError(handle < 0 ? failure : 0, "tSocket setup");
    if (lastError != 0) {
        Reset();
        handle = -1;
    }
}

// Any value below -1 is folded into -1, so callers compare with -1 alone.
int tSocket::Handle() {
    if (handle < -1)
        handle = -1;
    return handle;
}

// Returns the code as well as its text; 0 means the last recorded operation succeeded.
int tSocket::GetLastErrorStr(tString& text) {
    text = GetOSerrnoStr(lastError);
    return lastError;
}

// The failure paths of this class record their errors here. The trace is printed only with verbose
// or errorVerbose set, and a code of 0 clears the error silently.
void tSocket::SetLastError(int code, const char* operation) {
    lastError = code;
    if (code != 0 && (verbose || errorVerbose)) {
        tString text;
        GetLastErrorStr(text);
        echo("[SetLastError] %s %d (%s) Hnd %i on %s\n", "Error", code, text.c_str(), handle,
             operation);
    }
}

// Prefixes each trace line with a local timestamp down to microseconds, the calling thread's id
// and the current transfer mode.
void tSocket::SocketEcho(const char* text) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%y%m%d %H:%M:%S", &parts);
    vxprintf("[%s.%d][Thread %u][SOCKET] Mode %i %s", stamp, static_cast<int>(now.tv_usec),
             currentThreadId(), mode.load(), text != nullptr ? text : "");
}

// Output is cut to 1023 characters by the bound given to vsnprintf.
void tSocket::echo(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    SocketEcho(text);
}

// For calls that return 0 on success: anything else stores errno under the operation name and
// reports false.
bool tSocket::succeeded(int result, const char* operation) {
    if (result == 0)
        return true;
    SetLastError(errno, operation);
    return false;
}

// An address length of 0 means setup never resolved an address. This raises an assertion but still
// returns true, so callers go on with the call.
bool tSocket::checkAddressResolved() {
    if (addressLength == 0)
        DoAssert(__FILE__, __LINE__, "Address length returned 0 from Socket API", 0);
    return true;
}

int tSocket::BusyCount() {
    tCriticalSectionHold hold(lock);
    return busyCount;
}

// ---------------------------------------------------------------------------------------------
// tSocket: descriptor operations

void tSocket::SetBlocking(bool blocking) {
    // true clears FIONBIO and false sets it; a failure is only traced.
    unsigned int nonBlocking = blocking ? 0 : 1;
    IOCtlSocket(FIONBIO, &nonBlocking);
}

// The argument is the FIONBIO value, so 1 makes the socket non-blocking and 0 makes it blocking:
// every SetBlockingMode(0) in this file restores blocking I/O. Returns 0 on success.
int tSocket::SetBlockingMode(int nonBlocking) {
    unsigned int value = static_cast<unsigned int>(nonBlocking);
    return IOCtlSocket(FIONBIO, &value) ? 0 : GetLastError();
}

bool tSocket::IOCtlSocket(long request, unsigned int* argument) {
    if (ioctl(handle, static_cast<unsigned long>(request), argument) == 0)
        return true;
    if (verbose)
        echo("[IOCtlSocket] %s %i\n", "Error", errno);
    return false;
}

bool tSocket::ShutDown(int how) {
    if (verbose)
        echo("[ShutDown] Hnd %i\n", handle);
    return shutdown(handle, how) == 0;
}

// Plain close: unlike Reset, it lets the kernel finish sending queued data. A negative handle
// returns false without a system call.
bool tSocket::Close() {
    if (verbose)
        echo("[Close] Hnd %i %s %u Max %u IO %u\nBytes Recv %u Max %u IO %u\n", handle,
             "Bytes Sent", bytesSend, maxBytesSend, ioSend, bytesRecv, maxBytesRecv, ioRecv);
    if (handle < 0)
        return false;
    int result = close(handle);
    handle = -1;
    return result == 0;
}

// Returns close's result, or 0 when there was no handle. Either way handle ends at -1, so a second
// call does nothing.
int tSocket::Reset() {
    if (verbose)
        echo("[Reset] Hnd %i %s %u Max %u IO %u Recv %u Max %u IO %u\n", handle, "Sent", bytesSend,
             maxBytesSend, ioSend, bytesRecv, maxBytesRecv, ioRecv);
    if (handle < 0)
        return 0;
    // Linger 0: the close aborts the connection instead of finishing it.
    linger abort{1, 0};
    setsockopt(handle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    shutdown(handle, SHUT_RDWR);
    int result = close(handle);
    handle = -1;
    return result;
}

// Datagram sockets cannot listen; for them this reports success without a call.
bool tSocket::Listen(unsigned int backlog) {
    if (verbose)
        echo("[Listen] Hnd %i MaxQueue %i\n", handle, static_cast<int>(backlog));
    if (type != SOCKET_STREAM)
        return true;
    return succeeded(listen(handle, static_cast<int>(backlog)), "Listen()");
}

// After bind, the port is read back from the kernel when the family is unknown or the port was 0.
// Binding port 0 lets the kernel pick one, say 41234, and getsockname writes it into address, so
// GetPort then reports 41234.
bool tSocket::Bind() {
    if (verbose)
        echo("[Bind] Hnd %i\n", handle);
    checkAddressResolved();
    if (!succeeded(bind(handle, asSockaddr(address), static_cast<socklen_t>(addressLength)),
                   "Bind()"))
        return false;
    bool knownFamily = address.ss_family == AF_INET || address.ss_family == AF_INET6;
    if (knownFamily && GetPort() != 0)
        return true;
    socklen_t length = sizeof address;
    return succeeded(getsockname(handle, asSockaddr(address), &length), "Bind() - getsockname");
}

bool tSocket::GetName() {
    socklen_t length = sizeof address;
    return succeeded(getsockname(handle, asSockaddr(address), &length), "GetName()");
}

// Connects in the socket's current mode; on success the socket is set to blocking for the
// transfers that follow.
bool tSocket::Connect() {
    if (verbose)
        echo("[Connect] Hnd %i\n", handle);
    checkAddressResolved();
    if (!succeeded(connect(handle, asSockaddr(address), static_cast<socklen_t>(addressLength)),
                   "Connect()"))
        return false;
    SetBlockingMode(0);
    return true;
}

// timeout is in seconds; 0 means a plain connect without a time bound.
bool tSocket::Connect(int timeout) {
    if (verbose)
        echo("[Connect] Hnd %i TimeOut %i\n", handle, timeout);
    if (timeout == 0)
        return Connect();
    return connectWithin(timeout, 0);
}

// Milliseconds become microseconds for connectWithin: 1500 becomes 1500000, which pollFor turns
// back into a 1500 ms wait. Zero or a negative value becomes 0, so the connect must already be
// complete at the first check.
bool tSocket::ConnectWithin(long milliseconds) {
    if (verbose)
        echo("[Connect] Hnd %i TimeOut %li ms\n", handle, milliseconds);
    return connectWithin(0, milliseconds > 0 ? milliseconds * 1000 : 0);
}

// Non-blocking connect: the socket is switched to non-blocking, connect starts the attempt, and
// poll waits for it to become writable. On every failure path the socket is left non-blocking;
// only success restores blocking mode.
bool tSocket::connectWithin(long seconds, long microseconds) {
    SetBlockingMode(1);
    checkAddressResolved();
    // EINPROGRESS is the usual answer of a non-blocking TCP connect. EAGAIN is accepted too, and
    // both go on to the wait.
    if (connect(handle, asSockaddr(address), static_cast<socklen_t>(addressLength)) != 0 &&
        errno != EAGAIN && errno != EINPROGRESS) {
        SetLastError(errno, "Connect()");
        return false;
    }
    // Timing out here records no new error.
    if (!WaitForSend(seconds, microseconds))
        return false;
    // Writable says only that the attempt is over: a refused connect is writable too.
    int outcome = 0;
    socklen_t length = sizeof outcome;
    // SO_ERROR yields the attempt's own errno, such as ECONNREFUSED; if the query itself fails,
    // its errno is used instead.
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0)
        outcome = errno;
    if (outcome != 0) {
        SetLastError(outcome, "Connect()");
        return false;
    }
    SetBlockingMode(0);
    return true;
}

bool tSocket::SetSockOpt(int level, int option, const char* value, int length) {
    return succeeded(setsockopt(handle, level, option, value, static_cast<socklen_t>(length)),
                     "SetSockOpt()");
}

// length is both in and out: the buffer size going in, the bytes written coming back. A null
// length passes a size of 0.
bool tSocket::GetSockOpt(int level, int option, char* value, int* length) {
    socklen_t size = length != nullptr ? static_cast<socklen_t>(*length) : 0;
    if (!succeeded(getsockopt(handle, level, option, value, &size), "GetSockOpt()"))
        return false;
    if (length != nullptr)
        *length = static_cast<int>(size);
    return true;
}

// Fills the given socket's handle and address from the next pending connection on this listening
// socket. On failure the accepted socket is left untouched, and the error goes into this socket's
// lastError.
void tSocket::acceptInto(tSocket& accepted, const char* operation) {
    socklen_t length = sizeof accepted.address;
    // Cleared first, so that a good accept records 0 and prints nothing.
    errno = 0;
    // Not kept in the reserve: the last descriptors stay for the agent's own listener.
    int fd = keptWithinReserveAndShare(
        accept4(handle, asSockaddr(accepted.address), &length, SOCK_CLOEXEC));
    int error = errno;
    if (fd >= 0) {
        accepted.handle = fd;
        accepted.addressLength = static_cast<int>(length);
    }
    SetLastError(fd >= 0 ? 0 : error, operation);
}

// Returns nullptr for a non-stream socket or a failed accept; the unique_ptr then destroys the
// unused tSocket.
tSocketBase* tSocket::Accept() {
    if (verbose)
        echo("[Accept] Hnd %i\n", handle);
    if (type != SOCKET_STREAM)
        return nullptr;
    auto accepted = std::make_unique<tSocket>();
    acceptInto(*accepted, "Accept()");
    // The socket interface hands the accepted socket over as a plain pointer: the caller owns it.
    return accepted->handle >= 0 ? accepted.release() : nullptr;
}

// busyCount is raised for the whole call, so the destructor waits for the call to finish.
tSocketBase* tSocket::AcceptWT(int timeout) {
    {
        tCriticalSectionHold hold(lock);
        busyCount++;
    }
    if (verbose)
        echo("[AcceptWT] Hnd %i TimeOut %i\n", handle, timeout);
    auto accepted = std::make_unique<tSocket>();
    tSocketBase* result = nullptr;
    bool pending = true;
    // With a timeout in seconds, the listener first waits for a pending connection, then becomes
    // non-blocking so accept returns at once if that connection is gone. With 0, the listener
    // becomes blocking and accept waits for a connection.
    if (timeout != 0) {
        pending = WaitForReceive(timeout, 0);
        if (pending)
            SetBlockingMode(1);
    } else {
        SetBlockingMode(0);
    }
    if (pending && type == SOCKET_STREAM)
        acceptInto(*accepted, "AcceptWT()");
    // A connection accepted while closing is set is not handed out: the unique_ptr destroys it,
    // and its destructor aborts it through Reset. One handed out is put in blocking mode.
    if (accepted->handle >= 0 && !closing.load()) {
        accepted->SetBlockingMode(0);
        result = accepted.release();
    }
    {
        tCriticalSectionHold hold(lock);
        busyCount--;
    }
    return result;
}

// Three checks run in turn. First, poll with no events reports only an error, hang-up or invalid
// descriptor. Next, a non-blocking one-byte peek shows whether the connection is usable. The
// telnet form then also sends Are-You-There. Every true result leaves the socket blocking.
bool tSocket::IsConnected(bool telnet) {
    if (verbose)
        echo("[IsConnected] Hnd %i %s %s\n", handle, "Test", telnet ? "TELNET" : "GENSOCKET");
    if (handle < 0) {
        if (verbose)
            echo("[IsConnected] %s\n", "INVALID SOCKET Handler");
        return false;
    }
    pollfd probe{handle, 0, 0};
    int polled = poll(&probe, 1, 0);
    if (polled < 0) {
        SetLastError(errno, "IsConnected()");
        return false;
    }
    if (polled > 0 && probe.revents != 0)
        return false; // error or hang-up
    SetBlockingMode(1);
    char byte;
    // errno is saved at once because the calls that follow may overwrite it.
    ssize_t peeked = recv(handle, &byte, 1, MSG_PEEK);
    int peekError = errno;
    // Telnet's Are-You-There command, for the Telnet form of the test.
    auto areYouThere = [&]() {
        static const unsigned char ayt[2] = {0xFF, 0xF6};
        if (send(handle, ayt, sizeof ayt, MSG_NOSIGNAL) >= 0)
            return true;
        SetLastError(errno, "ISConnected - telnet");
        if (verbose)
            echo("[IsConnected] %s %i\n", "Telnet Socket Test Error", lastError);
        return false;
    };
    // A peek returning 0 or more counts as connected.
    if (peeked >= 0) {
        if (telnet && !areYouThere())
            return false;
        SetBlockingMode(0);
        return true;
    }
    if (telnet && !areYouThere())
        return false;
    // EAGAIN here means the connection is open with nothing to read yet, the usual idle case.
    // Reset, network and misuse errors are recorded as failures under different step names.
    switch (peekError) {
    case EINTR:
    case EINPROGRESS:
    case EAGAIN:
        SetBlockingMode(0);
        return true;
    case ECONNRESET:
        SetBlockingMode(0);
        SetLastError(peekError, "IsConnected - Step(2)");
        return false;
    case ENETDOWN:
    case ENETRESET:
    case ESHUTDOWN:
    case ETIMEDOUT:
        SetLastError(peekError, "IsConnected - Step(3)");
        return false;
    case EFAULT:
    case EINVAL:
    case ENOTSOCK:
    case EMSGSIZE:
    case EOPNOTSUPP:
    case EISCONN:
        SetLastError(peekError, "IsConnected - Step(4)");
        return false;
    default:
        if (verbose)
            echo("[IsConnected] %s %i\n", "Step(9) Error", static_cast<int>(peeked));
        SetBlockingMode(0);
        SetLastError(peekError, "IsConnected - Step(9)");
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// tSocket: transfers

void tSocket::enterTransfer(const char* what) {
    // A compare-and-swap claims the socket for this thread only when no one holds it; otherwise an
    // assertion names the holder's thread id. A thread already inside a transfer on this socket
    // trips it too.
    unsigned int self = currentThreadId();
    unsigned int expected = 0;
    if (!ownerThread.compare_exchange_strong(expected, self)) {
        tString text;
        text.sprintf("%s%u already running at thread %u in mode %d", what, self, expected,
                     mode.load());
        DoAssert(__FILE__, __LINE__, text.c_str(), 0);
    }
}

// Sends what one send call takes and returns that count, which may be less than length, so the
// caller loops for the rest. EINTR restarts the call. MSG_NOSIGNAL turns a write to a closed peer
// into an EPIPE error instead of a signal. Mode is 1 while sending and 2 after.
int tSocket::Send(void* data, unsigned int length, int flags) {
    enterTransfer("tSocket::Send at Thread ");
    mode = 1;
    if (verbose)
        echo("[Send] Hnd %i %s %i %s %i\n", handle, "Size", static_cast<int>(length), "Flags",
             flags);
    ssize_t sent;
    do {
        sent = send(handle, data, length, flags | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent > 0) {
        countSent(static_cast<unsigned int>(sent));
        if (dumpVerbose)
            DumpBuffer(data, static_cast<int>(sent));
    } else {
        SetLastError(errno, "Send()");
    }
    mode = 2;
    ownerThread.store(0);
    return static_cast<int>(sent);
}

// timeout is in seconds; 0 skips the timed wait.
int tSocket::Receive(void* buffer, unsigned int size, int flags, int timeout) {
    return receive(buffer, size, flags, timeout, 0, false);
}

int tSocket::ReceiveProt(void* buffer, unsigned int size, int flags, int seconds,
                         long microseconds) {
    return receive(buffer, size, flags, seconds, microseconds, true);
}

// The body of Receive and ReceiveProt, which differ in their wait and their trace lines.
int tSocket::receive(void* buffer, unsigned int size, int flags, long seconds, long microseconds,
                     bool prot) {
    // Returns 0 without reading when the wait times out (mode 5) or IsConnected fails (mode 4).
    // Otherwise one recv, retried on EINTR, gives the count returned. Every exit releases
    // ownerThread, or the next transfer would assert.
    enterTransfer("tSocket::Receive at Thread ");
    mode = 3;
    if ((seconds > 0 || microseconds > 0) && !WaitForReceive(seconds, microseconds)) {
        ResetMode(5);
        ownerThread.store(0);
        return 0;
    }
    // Runs on every call, timed or not. Since a true result leaves the socket blocking, the recv
    // below waits until data arrives or the peer closes.
    if (!IsConnected(false)) {
        mode = 4;
        ownerThread.store(0);
        return 0;
    }
    errno = 0;
    if (verbose && prot)
        echo("[Receive] Hnd %i wait for %i bytes - Flags %i TMO %i\n", handle,
             static_cast<int>(size), flags, static_cast<int>(seconds));
    else if (verbose)
        echo("[Receive] Hnd %i %s %i bytes - %s %i TMO %i\n", handle, "wait for",
             static_cast<int>(size), "Flags", flags, static_cast<int>(seconds));
    ssize_t received;
    do {
        received = recv(handle, buffer, size, flags);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
        SetLastError(errno, "Receive()");
    if (verbose && prot)
        echo("[Receive] Hnd %i Received %i Bytes\n", handle, static_cast<int>(received));
    else if (verbose)
        echo("[Receive] Hnd %i %s %i Bytes\n", handle, "Received", static_cast<int>(received));
    if (received > 0) {
        countReceived(static_cast<unsigned int>(received));
        if (dumpVerbose)
            DumpBuffer(buffer, static_cast<int>(received));
    }
    mode = 4;
    ownerThread.store(0);
    return static_cast<int>(received);
}

// Reads byte by byte through Receive, so each byte is a full transfer with its own wait and
// connection check.
int tSocket::ReceiveLine(char* buffer, int maxLength, int timeout) {
    if (verbose)
        echo("[ReceiveLine] Hnd %i MaxLen %i TimeOut %i\n", handle, maxLength, timeout);
    SocketLineSource source(*this, timeout);
    return ReadSocketLine(source, buffer, maxLength, lineRuleSocket);
}

// Zero-fills the whole buffer first, then reads until length bytes arrive or a Receive returns 0
// or less. The return is the bytes gathered: a timeout after 300 of 512 bytes returns 300, with
// the rest left zero.
int tSocket::ReceiveDataBlock(char* buffer, int length, int timeout) {
    if (length <= 0)
        return 0;
    memset(buffer, 0, static_cast<size_t>(length));
    int received = 0;
    while (received < length) {
        int n =
            Receive(buffer + received, static_cast<unsigned int>(length - received), 0, timeout);
        if (n <= 0)
            break;
        received += n;
    }
    return received;
}

// Seconds and microseconds become one wait in milliseconds: 2 s and 500000 µs give 2500 ms, and
// remainders under a millisecond are dropped. A negative total waits without end, and large totals
// are capped at INT_MAX. Returns 1 only when a requested event is reported, and 0 on a timeout, an
// error or any other revents.
int tSocket::pollFor(short events, long seconds, long microseconds, const char* operation) {
    long long milliseconds = microseconds / 1000 + static_cast<long long>(seconds) * 1000;
    int wait = milliseconds < 0 ? -1 : milliseconds > INT_MAX ? INT_MAX : (int)milliseconds;
    pollfd watched{handle, events, 0};
    int polled;
    do {
        polled = poll(&watched, 1, wait);
    } while (polled < 0 && errno == EINTR);
    if (polled < 0) {
        SetLastError(errno, operation);
        return 0;
    }
    return polled > 0 && (watched.revents & events) != 0;
}

// A handle below 0 or at or above the file limit is refused before poll.
bool tSocket::WaitForReceive(long seconds, long microseconds) {
    if (handle < 0 || handle >= getMaxFiles())
        return false;
    if (verbose)
        echo("[WaitForReceive] Hnd %i %s %i\n", handle, "Seconds", static_cast<int>(seconds));
    return pollFor(POLLIN, seconds, microseconds, "WaitForReceive()") != 0;
}

bool tSocket::WaitForSend(long seconds, long microseconds) {
    if (handle < 0 || handle >= getMaxFiles())
        return false;
    return pollFor(POLLOUT, seconds, microseconds, "WaitForSend()") != 0;
}

// Datagram send to an IPv4 destination; a result below 1 records errno.
int tSocket::SendTo(sockaddr_in* destination, void* data, unsigned int length) {
    ssize_t sent = sendto(handle, data, length, MSG_NOSIGNAL,
                          reinterpret_cast<sockaddr*>(destination), sizeof(sockaddr_in));
    if (sent < 1)
        SetLastError(errno, "SendTo()");
    return static_cast<int>(sent);
}

// source may be null, in which case the sender is not reported.
int tSocket::ReceiveFrom(sockaddr_in* source, void* buffer, unsigned int size) {
    socklen_t length = sizeof(sockaddr_in);
    ssize_t received = recvfrom(handle, buffer, size, 0, reinterpret_cast<sockaddr*>(source),
                                source != nullptr ? &length : nullptr);
    if (received < 1)
        SetLastError(errno, "ReceiveFrom()");
    return static_cast<int>(received);
}

// ---------------------------------------------------------------------------------------------
// tSocket: addresses

unsigned short tSocket::GetPort() {
    // The port in host byte order for IPv4 or IPv6 addresses; any other family gives 0.
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    return 0;
}

void tSocket::GetIPStr(tString& text) {
    std::string numeric = numericAddressText(address);
    // An IPv4 peer of an IPv6 socket shows as "::ffff:a.b.c.d": keep the plain dotted form.
    if (numeric.rfind("::ffff:", 0) == 0 && std::count(numeric.begin(), numeric.end(), '.') == 3)
        numeric.erase(0, 7);
    text = numeric.c_str();
}

void tSocket::GetIPStrLocal(tString& text) {
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) {
        text = "";
        return;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(handle, asSockaddr(local), &length) != 0) {
        text = "0.0.0.0";
        return;
    }
    text = numericAddressText(local).c_str();
}

void tSocket::SetIpAddress(const char* text, unsigned int port) {
    if (text == nullptr)
        return;
    std::string host(text);
    if (host.size() > 1 && host.find('.', 1) != std::string::npos) {
        size_t colon = host.find(':', 1);
        if (colon != std::string::npos) {
            port = static_cast<unsigned int>(atoi(host.c_str() + colon + 1));
            host.erase(colon);
        }
    }
    char service[16];
    snprintf(service, sizeof service, "%u", port);
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), service, &hints, &found) != 0)
        return;
    memcpy(&address, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
}

bool tSocket::GetAddressFromName(const char* name, tString& text) {
    // For "user@host" only the part after the last '@' is looked up; a name whose only '@' is its
    // first character is used whole. Success means a non-empty IPv4 text came back.
    if (name == nullptr)
        return false;
    tAutoSetHostEnt guard;
    const char* at = strrchr(name, '@');
    if (at != nullptr && at != name)
        name = at + 1;
    vxgethostipv4byname(name, text);
    return !text.IsEmpty();
}

bool tSocket::GetHostAddress(tString& text) {
    // The buffer is zeroed and gethostname is given one byte less than its size, so the name is
    // always terminated.
    char host[1024] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return false;
    tAutoSetHostEnt guard;
    if (!GetAddressFromName(host, text))
        return false;
    if (verbose)
        echo("[GetHostAddress] Hnd %i %s %s\n", handle, "Return", text.c_str());
    return true;
}

// ---------------------------------------------------------------------------------------------
// tSocketAPI

tSocketAPI::tSocketAPI(tSocketBase* delegate, bool ownsDelegate)
    : delegate(delegate), ownsDelegate(ownsDelegate) {}

// The delegate is deleted only when ownership was given at construction.
tSocketAPI::~tSocketAPI() {
    if (ownsDelegate)
        delete delegate;
}

// Each forwarder below passes its call to the delegate unchanged, except IsConnected.
int tSocketAPI::Handle() {
    return delegate->Handle();
}
void tSocketAPI::SetHandle(int value) {
    delegate->SetHandle(value);
}
int tSocketAPI::Reset() {
    return delegate->Reset();
}
int tSocketAPI::GetLastError() {
    return delegate->GetLastError();
}
int tSocketAPI::GetLastErrorStr(tString& text) {
    return delegate->GetLastErrorStr(text);
}
void tSocketAPI::SetLastError(int code, const char* operation) {
    delegate->SetLastError(code, operation);
}
void tSocketAPI::SetBlocking(bool blocking) {
    delegate->SetBlocking(blocking);
}
bool tSocketAPI::ShutDown(int how) {
    return delegate->ShutDown(how);
}
bool tSocketAPI::Close() {
    return delegate->Close();
}
bool tSocketAPI::Listen(unsigned int backlog) {
    return delegate->Listen(backlog);
}
bool tSocketAPI::Bind() {
    return delegate->Bind();
}
bool tSocketAPI::GetName() {
    return delegate->GetName();
}
bool tSocketAPI::Connect() {
    return delegate->Connect();
}
bool tSocketAPI::Connect(int timeout) {
    return delegate->Connect(timeout);
}
bool tSocketAPI::SetSockOpt(int level, int option, const char* value, int length) {
    return delegate->SetSockOpt(level, option, value, length);
}
bool tSocketAPI::GetSockOpt(int level, int option, char* value, int* length) {
    return delegate->GetSockOpt(level, option, value, length);
}
bool tSocketAPI::IOCtlSocket(long request, unsigned int* argument) {
    return delegate->IOCtlSocket(request, argument);
}
tSocketBase* tSocketAPI::Accept() {
    return delegate->Accept();
}
tSocketBase* tSocketAPI::AcceptWT(int timeout) {
    return delegate->AcceptWT(timeout);
}
tSocketBase* tSocketAPI::AcceptSslWT(int timeout) {
    return delegate->AcceptSslWT(timeout);
}
bool tSocketAPI::HandShakeSslWT(tSocketBase* socket) {
    return delegate->HandShakeSslWT(socket);
}
// The telnet flag is ignored: the delegate always runs the non-telnet test.
bool tSocketAPI::IsConnected(bool) {
    return delegate->IsConnected(false);
}
int tSocketAPI::SetBlockingMode(int nonBlocking) {
    return delegate->SetBlockingMode(nonBlocking);
}
void* tSocketAPI::GetHostByAddr(int value) {
    return delegate->GetHostByAddr(value);
}
int tSocketAPI::Send(void* data, unsigned int length, int flags) {
    return delegate->Send(data, length, flags);
}
int tSocketAPI::Receive(void* buffer, unsigned int size, int flags, int timeout) {
    return delegate->Receive(buffer, size, flags, timeout);
}
int tSocketAPI::ReceiveProt(void* buffer, unsigned int size, int flags, int seconds,
                            long microseconds) {
    return delegate->ReceiveProt(buffer, size, flags, seconds, microseconds);
}
int tSocketAPI::ReceiveDataBlock(char* buffer, int length, int timeout) {
    return delegate->ReceiveDataBlock(buffer, length, timeout);
}
bool tSocketAPI::WaitForReceive(long seconds, long microseconds) {
    return delegate->WaitForReceive(seconds, microseconds);
}
bool tSocketAPI::WaitForSend(long seconds, long microseconds) {
    return delegate->WaitForSend(seconds, microseconds);
}
int tSocketAPI::SendTo(sockaddr_in* destination, void* data, unsigned int length) {
    return delegate->SendTo(destination, data, length);
}
int tSocketAPI::ReceiveFrom(sockaddr_in* source, void* buffer, unsigned int size) {
    return delegate->ReceiveFrom(source, buffer, size);
}
unsigned short tSocketAPI::GetPort() {
    return delegate->GetPort();
}
void tSocketAPI::GetIPStr(tString& text) {
    delegate->GetIPStr(text);
}
void tSocketAPI::GetIPStrLocal(tString& text) {
    delegate->GetIPStrLocal(text);
}
bool tSocketAPI::GetHostAddress(tString& text) {
    return delegate->GetHostAddress(text);
}
bool tSocketAPI::GetAddressFromName(const char* name, tString& text) {
    return delegate->GetAddressFromName(name, text);
}
int tSocketAPI::GetType() {
    return delegate->GetType();
}
bool tSocketAPI::Initialize(bool value) {
    return delegate->Initialize(value);
}
// The only forwarder that checks for a null delegate, reporting false.
bool tSocketAPI::isConnectionSecure() {
    return delegate != nullptr && delegate->isConnectionSecure();
}

// Reads through this wrapper's own Receive, so the delegate performs each one-byte transfer.
int tSocketAPI::ReceiveLine(char* buffer, int maxLength, int timeout) {
    SocketLineSource source(*this, timeout);
    return ReadSocketLine(source, buffer, maxLength, lineRuleApi);
}

// Same reader as ReceiveLine, but under the FTP rule, whose nonzero length fields make
// ReadSocketLine refuse short buffers and drop overlong lines.
int tSocketAPI::ReceiveLineFTP(char* buffer, int maxLength, int timeout) {
    SocketLineSource source(*this, timeout);
    return ReadSocketLine(source, buffer, maxLength, lineRuleFtp);
}

// Splits a millisecond timeout into seconds and microseconds for ReceiveProt: 2500 gives 2 s and
// 500000 µs, and 300 gives 0 s and 300000 µs.
int tSocketAPI::ReceiveLineProt(char* buffer, int maxLength, int timeoutMs) {
    int seconds = 0;
    long microseconds;
    // Kept: the microseconds are worked out in single precision, as callers have seen them.
    if (timeoutMs >= 1000) {
        seconds = timeoutMs / 1000;
        microseconds =
            static_cast<long>(static_cast<float>(timeoutMs % 1000) / 1000.0f * 1000000.0f);
    } else {
        microseconds = static_cast<long>(static_cast<float>(timeoutMs) / 1000.0f * 1000000.0f);
    }
    // Like SocketLineSource, but with the split wait; after a CR both times are 0, which skips the
    // timed wait in receive.
    class ProtSource : public tLineSource {
    public:
        ProtSource(tSocketAPI& socket, int seconds, long microseconds)
            : socket(socket), seconds(seconds), microseconds(microseconds) {}
        int Next(char& byte, bool afterCarriageReturn) override {
            return socket.ReceiveProt(&byte, 1, 0, afterCarriageReturn ? 0 : seconds,
                                      afterCarriageReturn ? 0 : microseconds) > 0
                       ? 1
                       : 0;
        }

    private:
        tSocketAPI& socket;
        int seconds;
        long microseconds;
    } source(*this, seconds, microseconds);
    return ReadSocketLine(source, buffer, maxLength, lineRuleApi);
}

// ---------------------------------------------------------------------------------------------
// Line readers

const tLineRule lineRuleSocket{true, 0, 0};
const tLineRule lineRuleApi{false, 0, 0};
const tLineRule lineRuleFtp{false, 10240, 2};

// Reads one line from source into buffer and returns its length, line end included; 0 means
// nothing was kept. The buffer is zero-filled first and gets at most maxLength - 1 bytes, so it
// always ends in a zero byte. A CR is always followed by one more read: CR LF ends the line, and
// any other byte is kept while reading goes on. With maxLength 8 and input "AB\r\nCD", A, B, CR
// and LF are kept, 4 is returned and "CD" stays in the source.
int ReadSocketLine(tLineSource& source, char* buffer, int maxLength, const tLineRule& rule) {
    if (buffer == nullptr || maxLength <= 0)
        return 0;
    memset(buffer, 0, static_cast<size_t>(maxLength));
    // A buffer shorter than the rule's minimum length reads nothing and returns 0 with the buffer
    // cleared.
    if (maxLength < rule.minLength)
        return 0;
    const int room = maxLength - 1;
    int count = 0;
    // False once the line reached the drop length: the caller gets 0 and an empty buffer.
    auto keep = [&](char byte) {
        buffer[count++] = byte;
        if (rule.dropAt > 0 && count >= rule.dropAt) {
            memset(buffer, 0, static_cast<size_t>(count));
            count = 0;
            return false;
        }
        return true;
    };
    // Stops at room, leaving the rest of an overlong line in the source for the next call.
    while (count < room) {
        char byte;
        if (source.Next(byte, false) <= 0)
            break;
        if (!keep(byte))
            return 0;
        if (byte == '\r') {
            if (count >= room)
                break; // no room for what follows: it stays in the source
            char next;
            if (source.Next(next, true) <= 0)
                break;
            if (!keep(next))
                return 0;
            if (next == '\n')
                break;
            continue;
        }
        // With bareLineFeedEnds set, a lone LF also ends the line; otherwise the LF is kept like
        // any other byte.
        if (byte == '\n' && rule.bareLineFeedEnds)
            break;
    }
    return count;
}

// consumed counts every byte taken from data, line end included: "AB\r\nCD" gives a count of 4 and
// consumed 4, so the next call starts at "CD". Null data or a size of 0 or less reads as empty.
int ReadLineFromBytes(const char* data, int size, char* buffer, int maxLength,
                      const tLineRule& rule, int* consumed) {
    BytesLineSource source(data, data != nullptr && size > 0 ? size : 0);
    int count = ReadSocketLine(source, buffer, maxLength, rule);
    if (consumed != nullptr)
        *consumed = source.consumed();
    return count;
}

// ---------------------------------------------------------------------------------------------
// Support

tCriticalSection tSocketPorts::spMutex;
// iHostEntUsed is read and changed only under crSetHostEnt.
tCriticalSection tAutoSetHostEnt::crSetHostEnt;
int tAutoSetHostEnt::iHostEntUsed = 0;

// Made on first use under spMutex and never deleted, so the pointer stays valid for the life of
// the program.
tSocketPorts* tSocketPorts::instance() {
    static tSocketPorts* one = nullptr;
    tCriticalSectionHold hold(spMutex);
    if (one == nullptr)
        one = new tSocketPorts();
    return one;
}

// Four slots, chosen by portType 1 to 4. Only type 1 stores b, and other types are ignored.
void tSocketPorts::setPort(int portType, int port, unsigned char a, unsigned char b) {
    tCriticalSectionHold hold(spMutex);
    switch (portType) {
    case 1:
        ports[0] = port;
        optionA1 = a;
        optionB1 = b;
        break;
    case 2:
        ports[1] = port;
        optionA2 = a;
        break;
    case 3:
        ports[2] = port;
        optionA3 = a;
        break;
    case 4:
        ports[3] = port;
        optionA4 = a;
        break;
    default:
        break;
    }
}

// Unknown types give -1 with a and b at 0; types 2 to 4 always give b as 0.
int tSocketPorts::getPort(int portType, unsigned char& a, unsigned char& b) {
    tCriticalSectionHold hold(spMutex);
    int port = -1;
    a = 0;
    b = 0;
    switch (portType) {
    case 1:
        a = optionA1;
        b = optionB1;
        port = ports[0];
        break;
    case 2:
        a = optionA2;
        port = ports[1];
        break;
    case 3:
        a = optionA3;
        port = ports[2];
        break;
    case 4:
        a = optionA4;
        port = ports[3];
        break;
    default:
        break;
    }
    return port;
}

// Counts live guards: the first one calls sethostent(1) to keep the host database open across
// lookups, and the last one out calls endhostent.
tAutoSetHostEnt::tAutoSetHostEnt() {
    tCriticalSectionHold hold(crSetHostEnt);
    if (iHostEntUsed == 0)
        sethostent(1);
    iHostEntUsed++;
}

tAutoSetHostEnt::~tAutoSetHostEnt() {
    tCriticalSectionHold hold(crSetHostEnt);
    iHostEntUsed--;
    if (iHostEntUsed == 0)
        endhostent();
}

int tAutoSetHostEnt::Used() {
    tCriticalSectionHold hold(crSetHostEnt);
    return iHostEntUsed;
}

void SteSocketIPV6Default(bool value) {
    glbIPV6Default.store(value);
}

bool GetocketIPV6Default() {
    return glbIPV6Default.load();
}

// A null set is ignored.
void Set_Fd_Zero(fd_set* set) {
    if (set != nullptr)
        FD_ZERO(set);
}

// Adds the socket's descriptor to set and returns the descriptor divided by 64, so descriptor 130
// gives 2. Returns -1 for a null argument or a descriptor outside the set.
int Set_Fd_Sock(tSocketAPI* socket, fd_set* set) {
    if (socket == nullptr || set == nullptr)
        return -1;
    int fd = socket->Handle();
    // A set holds descriptors 0 to 1023 only; writing past it would damage the caller's memory.
    if (fd < 0 || fd >= FD_SETSIZE)
        return -1;
    FD_SET(fd, set);
    return fd / 64;
}

// Prints 16 bytes per row. The hex columns are padded with blanks to full width so the bracketed
// text lines up, and the text shows bytes below 0x20 as '_'. A row of 5 bytes prints 5 hex groups
// and 11 blank groups. A final empty line ends the dump.
void DumpBuffer(const void* data, int length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (int row = 0; bytes != nullptr && row < length; row += 16) {
        int count = length - row < 16 ? length - row : 16;
        char hex[16 * 3 + 1];
        char shown[16 + 1];
        int h = 0;
        for (int i = 0; i < 16; i++) {
            if (i < count)
                h += snprintf(hex + h, sizeof hex - h, "%02X ", bytes[row + i]);
            else
                h += snprintf(hex + h, sizeof hex - h, "   ");
        }
        for (int i = 0; i < count; i++) {
            unsigned char b = bytes[row + i];
            shown[i] = b < 0x20 ? '_' : static_cast<char>(b);
        }
        shown[count] = 0;
        vxprintf("%s%s%s%s\n", hex, "[", shown, "]");
    }
    vxprintf("\n");
}
