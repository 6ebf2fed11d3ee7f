/*
 * Wraps one socket in use (connection) and an optional listening socket (listening), and reports
 * each failure as a numeric code through OnError, which records the code and its text for
 * GetLastError. A connection comes from Connect (name lookup, then a connect within one deadline),
 * from ConnectBound or CreateUDPSocket (bound only), or from AcceptConnection on the socket that
 * WaitForConnect set up. The send and receive calls then work on connection and answer 15 when
 * there is none. The time-outs are kept in fields and applied to each socket once it is made
 * (applyTimeOuts). closeSockets ends both sockets and clears the peer address and the ports.
 */
#include "tsockclient.h"

#include <memory>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sockserver.h"
#include "systexts.h"

namespace {

// Copies text into buffer when it fits (with its NUL): 0, else 35.
int copyFitting(const tString& text, char* buffer, int size) {
    // A text of Length 10 needs a size of 11 or more; with a size of 10, or a null buffer, the
    // result is 35 and nothing is written.
    if (buffer == nullptr || text.Length() >= size)
        return 35;
    memcpy(buffer, text.c_str(), static_cast<size_t>(text.Length()) + 1);
    return 0;
}

// The part of a name after its last "@"; the whole name when there is no "@" after its first
// character.
const char* hostPart(const char* name) {
    const char* at = strrchr(name, '@');
    // "user@host" gives "host", "a@b@c" gives "c", and "@host" stays whole because its only "@" is
    // its first character.
    return at != nullptr && at != name ? at + 1 : name;
}

} // namespace

// The count of peeked bytes that belong to the current line: up to and including the first '\n'
// (lineEnded set), or all of them when there is none. For example, "ab\ncd" with count 5 gives 3
// and sets lineEnded; "abc" with count 3 gives 3 and leaves it clear.
int SockClientLineTake(const char* peeked, int count, bool& lineEnded) {
    lineEnded = false;
    if (peeked == nullptr || count <= 0)
        return 0;
    const void* feed = memchr(peeked, '\n', static_cast<size_t>(count));
    if (feed == nullptr)
        return count;
    lineEnded = true;
    return static_cast<int>(static_cast<const char*>(feed) - peeked) + 1;
}

// A client that goes (FREE, a new component under its handle, its terminal's end) closes
// without lingering: the system still sends what is queued and ends the connection in the
// background, and a terminal of a thousand components whose peers read nothing would otherwise
// hold the worker three seconds for each.
tSockClient::~tSockClient() {
    closeSockets(false);
}

tSocket* tSockClient::NewSocket(unsigned int address, unsigned short port, int type) {
    return new tSocket(address, port, type);
}

tSocket* tSockClient::NewSocket(const char* host, unsigned short port, int type) {
    return new tSocket(host, port, type);
}

int tSockClient::OnError(int code) {
    // Code 0 passes through and records nothing, so callers can wrap results such as copyFitting's
    // directly.
    if (code == 0)
        return 0;
    // errno is read before any call below can change it. The socket's detail is appended, as "text
    // (error:detail)", only when errno was set and a socket exists.
    int systemError = errno;
    lastError = code;
    lastErrorText = GetCUTErrorString(code);
    if (systemError != 0 && connection != nullptr) {
        tString detail;
        connection->GetLastErrorStr(detail);
        lastErrorText.Concat(" (");
        lastErrorText.Concat(itostrz(connection->GetLastError()));
        lastErrorText.Concat(":");
        lastErrorText.Concat(detail);
        lastErrorText.Concat(")");
    }
    return code;
}

int tSockClient::GetLastError(tString& text) {
    text = lastErrorText;
    return lastError;
}

bool tSockClient::IsIPAddress(const char* text) {
    if (text == nullptr)
        return false;
    // The room is sized for an IPv6 address, the larger of the two forms tried.
    unsigned char scratch[sizeof(in6_addr)];
    return inet_pton(AF_INET, text, scratch) == 1 || inet_pton(AF_INET6, text, scratch) == 1;
}

int tSockClient::storePeer(const char* peer) {
    // Refused rather than cut: a cut address text names another host.
    if (peer == nullptr || strlen(peer) >= sizeof hostAddress)
        return 100;
    strcpy(hostAddress, peer);
    return 0;
}

void tSockClient::applyTimeOuts() {
    SetReceiveTimeOut(receiveTimeOut);
    SetSendTimeOut(sendTimeOut);
}

// The ports of a socket just made: the remote port (the socket's address before GetName),
// then the local one.
void tSockClient::takePorts(tSocket* socket, bool remoteFromSocket) {
    if (remoteFromSocket)
        remotePort = socket->GetPort();
    socket->GetName();
    localPort = socket->GetPort();
}

long tSockClient::connectLimitMs() const {
    // The send time-out also bounds a connect when it is positive and below maxConnectWaitMs. A
    // sendTimeOut of 0 or less gives maxConnectWaitMs.
    return sendTimeOut > 0 && sendTimeOut < maxConnectWaitMs ? sendTimeOut : maxConnectWaitMs;
}

int tSockClient::Connect(unsigned int port, const char* address, long, int familyValue, int type) {
    // Codes: 16 when a connection exists already, 100 for a bad address, port or lookup, 17 when
    // no socket is made, and 1 when the connect fails.
    if (connection != nullptr)
        return OnError(16);
    if (address == nullptr || port > 65535)
        return OnError(100);
    // One bound for the whole connect, the name lookup included: the worker serves nobody
    // else meanwhile, and a peer decides how long a connect or a lookup takes.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(connectLimitMs());
    if (IsIPAddress(address)) {
        if (storePeer(address) != 0)
            return OnError(100);
    } else if (GetAddressFromName(address, hostAddress, sizeof hostAddress,
                                  static_cast<int>(std::min<long>(kLookupLimitMs,
                                                                  connectLimitMs()))) != 0) {
        return OnError(100);
    }
    family = familyValue;
    // Any type other than a datagram is taken as a stream.
    socketType = type == SOCKET_DATAGRAM ? SOCKET_DATAGRAM : SOCKET_STREAM;
    std::unique_ptr<tSocket> made(
        NewSocket(hostAddress, static_cast<unsigned short>(port), socketType));
    if (made == nullptr)
        return OnError(17);
    // The address did not resolve as this family: no socket is left, and no connect is tried
    // on an address that never resolved.
    if (made->AddressLength() == 0)
        return OnError(100);
    if (made->Handle() < 0)
        return OnError(17);
    // The socket is owned from here on, so OnError can add its error detail.
    connection = std::move(made);
    tSocket* socket = connection.get();
    errno = 0;
    // The time left after the lookup. When the lookup used it all, ConnectWithin still gets 1 ms,
    // a positive bound.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (!socket->ConnectWithin(left > 0 ? left : 1)) {
        // A connect still under way when the time ran out (a full accept queue, a host that
        // drops the SYN) is answered as the system's own time-out would be.
        if (socket->GetLastError() == 0)
            socket->SetLastError(ETIMEDOUT, "Connect()");
        // Handing the socket's error to errno makes OnError append the socket's detail.
        errno = socket->GetLastError();
        // Recorded while the socket still exists, so the text keeps the system error.
        int result = OnError(1);
        socket->Close();
        connection.reset();
        return result;
    }
    applyTimeOuts();
    takePorts(socket, true);
    int on = 1;
    socket->SetSockOpt(SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    // A datagram socket has no Nagle delay to switch off.
    if (socketType == SOCKET_STREAM)
        socket->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // This is the socket's own call, not tSockClient::SetBlockingMode, so the blockingMode field
    // stays as it was.
    socket->SetBlockingMode(0);
    return 0;
}

int tSockClient::ConnectBound(unsigned int localPort, unsigned int, const char* localAddress,
                              const char* peerAddress, int familyValue, int type) {
    if (connection != nullptr)
        return OnError(16);
    // Only the peer text is stored here: no connect is made. SendTo later sends to hostAddress.
    if (storePeer(peerAddress) != 0 || localPort > 65535)
        return OnError(100);
    family = familyValue;
    socketType = type;
    std::unique_ptr<tSocket> made(
        localAddress != nullptr ? NewSocket(localAddress, static_cast<unsigned short>(localPort), type)
                                : NewSocket(0u, static_cast<unsigned short>(localPort), type));
    if (made == nullptr || made->AddressLength() == 0 || made->Handle() < 0)
        return OnError(17);
    connection = std::move(made);
    // After a failed bind the socket stays in connection, so every later call answers 16 until
    // CloseConnection.
    if (!connection->Bind())
        return OnError(18); // kept until CloseConnection
    takePorts(connection.get(), true);
    applyTimeOuts();
    return 0;
}

int tSockClient::CreateUDPSocket(unsigned int port, unsigned int, const char* peerAddress,
                                 const char* localAddress) {
    if (connection != nullptr)
        return OnError(16);
    if (storePeer(peerAddress) != 0 || port > 65535)
        return OnError(100);
    family = 2;
    socketType = SOCKET_DATAGRAM;
    std::unique_ptr<tSocket> made(
        localAddress != nullptr
            ? NewSocket(localAddress, static_cast<unsigned short>(port), SOCKET_DATAGRAM)
            : NewSocket(0u, static_cast<unsigned short>(port), SOCKET_DATAGRAM));
    if (made == nullptr || made->AddressLength() == 0 || made->Handle() < 0)
        return OnError(17);
    // Unlike ConnectBound, a failed bind closes the socket and drops it, so the call can be tried
    // again.
    if (!made->Bind()) {
        made->Close();
        return OnError(18);
    }
    connection = std::move(made);
    takePorts(connection.get(), true);
    applyTimeOuts();
    return 0;
}

int tSockClient::CloseConnection() {
    return closeSockets(true);
}

// Each step runs even after one fails, and the result is 1 when any of them failed. A shutdown is
// made only for a stream. With lingering, SO_LINGER is set on with 3 seconds before the close.
// Addresses and ports are cleared in every case.
int tSockClient::closeSockets(bool lingering) {
    int failed = 0;
    if (connection != nullptr) {
        if (socketType == SOCKET_STREAM && !connection->ShutDown(SHUT_RDWR))
            failed = 1;
        if (lingering) {
            linger graceful{1, 3};
            connection->SetSockOpt(SOL_SOCKET, SO_LINGER,
                                   reinterpret_cast<const char*>(&graceful), sizeof graceful);
        }
        if (!connection->Close())
            failed = 1;
        connection.reset();
    }
    if (listening != nullptr) {
        if (!listening->ShutDown(SHUT_RDWR))
            failed = 1;
        if (!listening->Close())
            failed = 1;
        listening.reset();
    }
    hostAddress[0] = 0;
    remotePort = 0;
    localPort = 0;
    acceptPort = 0;
    return failed;
}

int tSockClient::Reset() {
    // Both sockets are dropped without a shutdown. The peer address and the ports are left as they
    // were.
    if (connection == nullptr)
        return OnError(15);
    connection->Reset();
    connection.reset();
    listening.reset();
    return 0;
}

int tSockClient::WaitForConnect(unsigned short port, int backlog, short, unsigned long address) {
    if (listening != nullptr)
        return OnError(16);
    // An address of all ones makes the socket with address 0. Any other value is passed on as the
    // address.
    listening.reset(address == static_cast<unsigned long>(-1)
                        ? NewSocket(0u, port, SOCKET_STREAM)
                        : NewSocket(static_cast<unsigned int>(address), port, SOCKET_STREAM));
    // The socket that failed stays in listening, so a later call answers 16 until CloseConnection.
    if (listening == nullptr || listening->AddressLength() == 0 || listening->Handle() < 0)
        return OnError(18); // kept until CloseConnection
    if (!listening->Bind())
        return OnError(18);
    if (!listening->Listen(static_cast<unsigned int>(backlog)))
        return OnError(23);
    applyTimeOuts();
    // acceptPort is the listening socket's own port, read once the listen succeeds.
    acceptPort = listening->GetPort();
    return 0;
}

int tSockClient::WaitForAccept(long seconds) {
    if (listening == nullptr)
        return OnError(15);
    // The listening socket becomes readable when a connection is waiting to be accepted.
    return listening->WaitForReceive(seconds, 0) ? 0 : OnError(1);
}

int tSockClient::AcceptConnection() {
    if (listening == nullptr)
        return OnError(15);
    // The socket in use is closed first. If that fails, the result is 1 with nothing accepted, and
    // the old socket is gone all the same.
    if (connection != nullptr) {
        bool failed = socketType == SOCKET_STREAM && !connection->ShutDown(SHUT_RDWR);
        failed = !connection->Close() || failed;
        connection.reset();
        if (failed)
            return OnError(1);
    }
    connection.reset(static_cast<tSocket*>(listening->Accept()));
    if (connection == nullptr)
        return OnError(1);
    socketType = SOCKET_STREAM;
    takePorts(connection.get(), true);
    return 0;
}

int tSockClient::Send(const void* data, int length) {
    if (connection == nullptr)
        return OnError(15);
    // A length below 1 means a NUL-terminated text: Send("abc", 0) sends 3 bytes. A failed send
    // returns 0 and records no error.
    if (length < 1)
        length = data != nullptr ? static_cast<int>(strlen(static_cast<const char*>(data))) : 0;
    int sent = connection->Send(const_cast<void*>(data), static_cast<unsigned int>(length), 0);
    return sent > 0 ? sent : 0;
}

int tSockClient::SendBlock(const void* data, int length) {
    if (connection == nullptr)
        return OnError(15);
    // An empty block sends nothing; it never stands for the text length of no data.
    if (data == nullptr || length <= 0)
        return 0;
    return Send(data, length);
}

int tSockClient::SendAsLine(const char* text, int length, int chunk) {
    if (text == nullptr)
        return 0;
    if (length < 0)
        length = static_cast<int>(strlen(text));
    // A chunk size below 1 would never advance: the text goes as one piece.
    if (chunk < 1)
        chunk = length > 0 ? length : 1;
    int total = 0;
    tString piece;
    for (int position = 0; position < length; position += chunk) {
        int size = length - position < chunk ? length - position : chunk;
        piece = tString(text + position, static_cast<unsigned char>(0),
                        static_cast<unsigned long>(size));
        piece.Concat("\r\n", 2);
        int sent = Send(piece.c_str(), piece.Length());
        if (sent < 1)
            return sent;
        total += sent;
    }
    return total;
}

int tSockClient::SendTo(const void* data, int& length) {
    if (connection == nullptr)
        return OnError(15);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<unsigned short>(remotePort));
    // Only an IPv4 peer is sent to. A hostAddress that is not dotted IPv4 text gives 22, with
    // length set to 0.
    if (inet_pton(AF_INET, hostAddress, &peer.sin_addr) != 1) {
        length = 0;
        return OnError(22);
    }
    int sent = connection->SendTo(&peer, const_cast<void*>(data),
                                  static_cast<unsigned int>(length > 0 ? length : 0));
    if (sent < 0) {
        length = 0;
        return OnError(22);
    }
    length = sent;
    return 0;
}

int tSockClient::WaitForSend(long seconds, long microseconds) {
    if (connection == nullptr)
        return OnError(15);
    return connection->WaitForSend(seconds, microseconds) ? 0 : OnError(1);
}

int tSockClient::WaitForReceive(long seconds, long microseconds) {
    if (connection == nullptr)
        return OnError(15);
    // A time-out returns 1 without OnError, so the last error stays as it was.
    return connection->WaitForReceive(seconds, microseconds) ? 0 : 1;
}

int tSockClient::Receive(void* buffer, int size, int timeout) {
    if (connection == nullptr)
        return OnError(15);
    // The timeout is in seconds. When nothing arrives in time, the result is 0, as for an empty
    // read.
    if (timeout > 0 && WaitForReceive(timeout, 0) != 0)
        return 0;
    return connection->Receive(buffer, static_cast<unsigned int>(size > 0 ? size : 0), 0, timeout);
}

int tSockClient::ReceiveLine(char* buffer, int size, int timeout) {
    if (connection == nullptr || buffer == nullptr || size < 1)
        return 0;
    // The buffer is always NUL-terminated within size - 1 bytes. A size of 8 with "hi\nthere"
    // waiting peeks 7 bytes, takes 3 and returns "hi\n", and "there" stays in the socket for the
    // next call.
    buffer[0] = 0;
    const int room = size - 1;
    int count = 0;
    while (count < room) {
        if (timeout > 0 && WaitForReceive(timeout, 0) != 0)
            break;
        // Look without taking: only the line itself leaves the socket.
        int waiting = 0;
        if (ioctl(connection->Handle(), FIONREAD, &waiting) != 0 || waiting <= 0)
            break;
        int look = waiting < room - count ? waiting : room - count;
        int peeked =
            connection->Receive(buffer + count, static_cast<unsigned int>(look), MSG_PEEK, 0);
        if (peeked <= 0)
            break;
        bool ended = false;
        int take = SockClientLineTake(buffer + count, peeked, ended);
        int taken = connection->Receive(buffer + count, static_cast<unsigned int>(take), 0, 0);
        if (taken != take)
            return 0;
        count += taken;
        buffer[count] = 0;
        if (ended)
            break;
    }
    return count;
}

int tSockClient::ClearReceiveBuffer() {
    char drop[256];
    // The socket is drained 256 bytes at a time while data is reported waiting. The result is
    // always 0.
    while (IsDataWaiting()) {
        if (Receive(drop, sizeof drop, 0) <= 0)
            break;
    }
    return 0;
}

int tSockClient::ReceiveFrom(void* buffer, int& size, unsigned long timeout) {
    if (connection == nullptr)
        return OnError(15);
    // The timeout is in seconds. Nothing arriving gives 20 and a failed read gives 21, each with
    // size set to 0. The sender's address is not kept.
    if (!connection->WaitForReceive(static_cast<long>(timeout), 0)) {
        size = 0;
        return OnError(20);
    }
    sockaddr_in from{};
    int received =
        connection->ReceiveFrom(&from, buffer, static_cast<unsigned int>(size > 0 ? size : 0));
    if (received < 0) {
        size = 0;
        return OnError(21);
    }
    size = received;
    return 0;
}

int tSockClient::ReceiveAvailable(TBinaryBuffer& out, int timeoutMs, int limit) {
    // A negative wait would have no bound: it waits not at all.
    if (timeoutMs > 0 && WaitForReceive(timeoutMs / 1000, (timeoutMs % 1000) * 1000L) != 0)
        return 0;
    char* collected = nullptr;
    int total = 0;
    int capacity = 0;
    // A negative limit, like one above maxReceiveBlock, becomes maxReceiveBlock.
    if (limit < 0 || limit > maxReceiveBlock)
        limit = maxReceiveBlock;
    while (total < limit && IsDataWaiting()) {
        int want = limit - total < receiveChunk ? limit - total : receiveChunk;
        if (socketType == SOCKET_DATAGRAM) {
            // A datagram is taken whole: a shorter read would drop the rest of it. One that
            // no longer fits under the limit waits for the next call.
            int datagram = 0;
            if (ioctl(connection->Handle(), FIONREAD, &datagram) != 0 || datagram > limit - total)
                break;
            want = datagram;
        }
        // The room starts at 65536 and doubles, capped at limit + 1 so the trailing zero byte
        // fits. With a limit of 100000 and 60000 bytes collected, wanting 10000 needs 70001, which
        // doubles to 131072 and is cut to 100001.
        if (total + want + 1 > capacity) {
            int grown = capacity == 0 ? 65536 : capacity;
            while (grown < total + want + 1)
                grown *= 2;
            if (grown > limit + 1)
                grown = limit + 1;
            char* bigger = static_cast<char*>(realloc(collected, static_cast<size_t>(grown)));
            if (bigger == nullptr)
                break; // what was collected so far is answered
            collected = bigger;
            capacity = grown;
        }
        int n = connection->Receive(collected + total, static_cast<unsigned int>(want), 0, 0);
        if (n <= 0)
            break;
        total += n;
    }
    // out's old buffer is released on every call that gets past the wait, even when nothing
    // arrives. out must hold a malloc'd block or null.
    free(out.data);
    if (total == 0) {
        free(collected);
        out.data = nullptr;
        out.length = 0;
        return 0;
    }
    collected[total] = 0; // one spare zero byte after the data
    out.data = collected;
    out.length = total;
    return total;
}

int tSockClient::SetReceiveTimeOut(long milliseconds) {
    // The value is kept even without a socket, and applyTimeOuts sets it on the next one made.
    // 1500 ms becomes 1 s and 500000 µs.
    receiveTimeOut = milliseconds;
    if (connection != nullptr) {
        timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
        connection->SetSockOpt(SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                               sizeof limit);
    }
    return 0;
}

int tSockClient::SetSendTimeOut(long milliseconds) {
    sendTimeOut = milliseconds;
    if (connection != nullptr) {
        timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
        connection->SetSockOpt(SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
                               sizeof limit);
    }
    return 0;
}

int tSockClient::SetBlockingMode(int mode) {
    int value = mode;
    // The mode is recorded only when the ioctl succeeds. Without a connection the result is 1.
    if (connection == nullptr || ioctl(connection->Handle(), FIONBIO, &value) != 0)
        return 1;
    blockingMode = mode;
    return 0;
}

bool tSockClient::IsDataWaiting() {
    // Without a connection this records error 15. A failed ioctl answers false and records
    // nothing.
    if (connection == nullptr) {
        OnError(15);
        return false;
    }
    int waiting = 0;
    if (ioctl(connection->Handle(), FIONREAD, &waiting) != 0)
        return false;
    return waiting > 0;
}

bool tSockClient::IsConnected() {
    return connection != nullptr && connection->IsConnected(false);
}

// Options are read or set only at the SOL_SOCKET level. The getsockopt length is a local copy, so
// the caller never sees it change.
bool tSockClient::socketOption(bool set, int option, void* value, socklen_t length) {
    if (connection == nullptr)
        return false;
    if (set)
        return setsockopt(connection->Handle(), SOL_SOCKET, option, value, length) == 0;
    return getsockopt(connection->Handle(), SOL_SOCKET, option, value, &length) == 0;
}

int tSockClient::GetMaxSend() {
    int size = 0;
    return socketOption(false, SO_SNDBUF, &size, sizeof size) ? size : -1;
}

int tSockClient::GetMaxReceive() {
    int size = 0;
    return socketOption(false, SO_RCVBUF, &size, sizeof size) ? size : -1;
}

bool tSockClient::SetMaxSend(int size) {
    return socketOption(true, SO_SNDBUF, &size, sizeof size);
}

bool tSockClient::SetMaxReceive(int size) {
    return socketOption(true, SO_RCVBUF, &size, sizeof size);
}

bool tSockClient::SetSocketOption(int option, long value) {
    return socketOption(true, option, &value, sizeof value);
}

bool tSockClient::GetSocketOption(int option, int& value) {
    return socketOption(false, option, &value, sizeof value);
}

int tSockClient::GetAddressFromName(const char* name, char* buffer, int size, int limitMs) {
    // Only the part after the last "@" is looked up, and only as IPv4 text. A failed lookup gives
    // 7; a buffer too small for the text and its NUL gives 35.
    if (name == nullptr)
        return OnError(7);
    tString text;
    if (!vxgethostipv4byname(hostPart(name), text, limitMs, lookups) || text.IsEmpty())
        return OnError(7);
    return OnError(copyFitting(text, buffer, size));
}

// A reverse lookup of an IPv4 text only. With NI_NAMEREQD an address without a name gives 7
// instead of its numeric form.
int tSockClient::GetNameFromAddress(const char* address, char* buffer, int size) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    if (address == nullptr || inet_pton(AF_INET, address, &peer.sin_addr) != 1)
        return OnError(7);
    char name[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), sizeof peer, name, sizeof name, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return OnError(7);
    return OnError(copyFitting(tString(name), buffer, size));
}

int tSockClient::GetHostAddress(char* buffer, int size, int flag) {
    // With flag 0, the machine's own host name is resolved first. The 257-byte array with a limit
    // of 256 keeps a NUL even for a full-length name. A failed lookup records its error before the
    // fallback to the connection's address.
    if (flag == 0) {
        char host[257] = {};
        if (gethostname(host, 256) == 0 && GetAddressFromName(host, buffer, size) == 0)
            return 0;
    }
    if (connection == nullptr)
        return 1;
    if (buffer == nullptr || size < 1)
        return 0;
    memset(buffer, 0, static_cast<size_t>(size));
    tString text;
    connection->GetIPStr(text);
    // The connection's address text is cut to size - 1 bytes and the rest of the buffer stays
    // zero. A null buffer or a size below 1 returns 0 with nothing written.
    strncpy(buffer, text.c_str(), static_cast<size_t>(size - 1));
    return 0;
}
