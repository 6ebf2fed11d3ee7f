/*
 * Implements a blocking TLS WebSocket client on top of a non-blocking socket, where every wait is
 * a poll bounded by a deadline derived from opts.timeoutMs. connect runs open in order: TCP
 * connect, TLS handshake, upgrade request, then readUpgradeAnswer. Received bytes pile up in rx
 * through fill and need. receive parses frames out of rx, joins fragments in partial, answers
 * pings and completes the close handshake. rx, partial and inMessage outlive a timed-out call, and
 * closed/closeSent track the close handshake; disconnect frees everything and marks the client
 * closed.
 */
#include "wsclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

namespace testsupport {

namespace {

// Steady clock, so deadlines do not move when the wall clock is changed.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Clamped to 0..INT_MAX because poll takes an int; 0 makes poll return at once.
int remainingMs(long long deadline) {
    long long left = deadline - nowMs();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// EVP_EncodeBlock writes 4 characters per 3 input bytes plus a NUL, so the buffer gets one extra
// byte and the resize drops the NUL: a 16-byte nonce gives 24 characters, a 20-byte digest 28.
std::string base64(const unsigned char* data, int length) {
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, length);
    out.resize(n);
    return out;
}

// The accept value the server must send back: SHA-1 over the key plus the fixed WebSocket GUID,
// base64-encoded.
std::string expectedAccept(const std::string& key) {
    std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64(digest, SHA_DIGEST_LENGTH);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Trailing '\r' is stripped as well as blanks, but only at the end; an all-blank text gives "".
std::string trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    size_t e = text.find_last_not_of(" \t\r");
    return text.substr(b, e - b + 1);
}

// Drains OpenSSL's error queue, so its entries do not also show up in a later message.
std::string sslErrorText(const char* what) {
    std::string text = what;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    return text;
}

} // namespace

WsClient::WsClient() {
    // A write on a socket the server has already closed must fail, not kill the test process.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

WsClient::~WsClient() {
    disconnect();
}

// shutdown rather than close: the descriptor stays valid while another thread may still be polling
// it, and that thread wakes with an error.
void WsClient::interrupt() {
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// SSL object before its context, socket last. Setting closed makes isOpen false and makes receive
// report Closed.
void WsClient::disconnect() {
    if (ssl) {
        SSL_free(ssl);
        ssl = nullptr;
    }
    if (ctx) {
        SSL_CTX_free(ctx);
        ctx = nullptr;
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    closed = true;
}

// Clears OpenSSL's error queue, so stale entries cannot attach to a later sslErrorText.
bool WsClient::fail(const std::string& text) {
    error = text;
    ERR_clear_error();
    return false;
}

// A failed open can leave a socket or TLS objects half set up; they are torn down here while the
// error text is kept for lastError().
bool WsClient::connect(int port, const WsClientOptions& options) {
    bool connected = open(port, options);
    if (!connected) {
        std::string why = error;
        disconnect();
        error = why;
    }
    return connected;
}

// Resets all per-connection state, so one client can connect again after a failure or close.
bool WsClient::open(int port, const WsClientOptions& options) {
    disconnect();
    opts = options;
    status = 0;
    closed = false;
    closeSent = false;
    serverCloseCode = 0;
    error.clear();
    rx.clear();
    partial.clear();
    inMessage = false;
    // One deadline covers TCP connect, TLS handshake and upgrade answer together.
    long long deadline = nowMs() + opts.timeoutMs;

    fd = ::socket(opts.ipv6Mapped ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("socket: " + std::string(strerror(errno)));
    int one = 1;
    // TCP_NODELAY keeps small frames from waiting behind Nagle's algorithm.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (opts.ipv6Mapped && !opts.sourceAddress.empty())
        return fail("no source address for an IPv6 socket");
    if (!opts.sourceAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, opts.sourceAddress.c_str(), &local.sin_addr) != 1 ||
            (ntohl(local.sin_addr.s_addr) >> 24) != 127)
            return fail("source address must be a loopback address: " + opts.sourceAddress);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return fail("bind: " + std::string(strerror(errno)));
    }
    // Non-blocking only after bind, so connect returns EINPROGRESS and the wait goes through poll
    // with the deadline.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 server6{};
    server6.sin6_family = AF_INET6;
    server6.sin6_port = server.sin_port;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &server6.sin6_addr);
    const int connected =
        opts.ipv6Mapped
            ? ::connect(fd, reinterpret_cast<sockaddr*>(&server6), sizeof server6)
            : ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    if (connected != 0) {
        if (errno != EINPROGRESS)
            return fail("connect: " + std::string(strerror(errno)));
        // Writability ends the wait, but only SO_ERROR says whether the connect succeeded.
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, remainingMs(deadline)) != 1)
            return fail("connect: timed out");
        int soError = 0;
        socklen_t len = sizeof soError;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0)
            return fail("connect: " + std::string(strerror(soError)));
    }

    ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return fail(sslErrorText("SSL_CTX_new"));
    // Without a CA file the server's certificate is not checked at all.
    if (opts.caFile.empty()) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    } else {
        if (SSL_CTX_load_verify_locations(ctx, opts.caFile.c_str(), nullptr) != 1)
            return fail(sslErrorText(("CA file " + opts.caFile).c_str()));
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    // A server that drops the connection without close_notify counts as closed, not as error.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    ssl = SSL_new(ctx);
    if (!ssl)
        return fail(sslErrorText("SSL_new"));
    // With partial writes SSL_write may accept fewer bytes than given, so writeAll loops; a retry
    // passes data + done, a moved buffer, which the second mode permits.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (options.readAhead)
        SSL_set_read_ahead(ssl, 1);
    if (!opts.caFile.empty() &&
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1") != 1)
        return fail(sslErrorText("X509_VERIFY_PARAM_set1_ip_asc"));
    SSL_set_fd(ssl, fd);
    // WANT_READ and WANT_WRITE mean wait and retry; any other error ends the handshake, and the
    // verify result is added when a certificate check failed.
    for (;;) {
        int r = SSL_connect(ssl);
        if (r == 1)
            break;
        int e = SSL_get_error(ssl, r);
        short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (!events) {
            const long verified = SSL_get_verify_result(ssl);
            return fail(
                sslErrorText("TLS handshake failed") +
                (verified == X509_V_OK
                     ? std::string()
                     : "; certificate: " + std::string(X509_verify_cert_error_string(verified))));
        }
        pollfd p{fd, events, 0};
        if (poll(&p, 1, remainingMs(deadline)) != 1)
            return fail("TLS handshake: timed out");
    }

    if (opts.upgradeDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(opts.upgradeDelayMs));
    unsigned char nonce[16];
    // 16 random bytes give a 24-character key, as the upgrade handshake requires.
    RAND_bytes(nonce, sizeof nonce);
    std::string key = base64(nonce, sizeof nonce);
    std::string request = "GET " + opts.path + " HTTP/1.1\r\n" +
                          "Host: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                          "Upgrade: websocket\r\n"
                          "Connection: Upgrade\r\n"
                          "Sec-WebSocket-Key: " +
                          key + "\r\nSec-WebSocket-Version: 13\r\n";
    if (!opts.origin.empty())
        request += "Origin: " + opts.origin + "\r\n";
    request += "\r\n";
    if (!writeAll(request.data(), request.size(), deadline))
        return false;
    return readUpgradeAnswer(key, deadline);
}

bool WsClient::readUpgradeAnswer(const std::string& key, long long deadline) {
    size_t end;
    // Reads until the blank line; frames the server sent right behind the 101 stay in rx for
    // receive.
    while ((end = rx.find("\r\n\r\n")) == std::string::npos) {
        // The cap stops a server that never ends its header from growing rx without bound.
        if (rx.size() > 16384)
            return fail("upgrade answer: header too long");
        WsResult r = fill(deadline);
        if (r != WsResult::Ok)
            return fail(r == WsResult::Timeout
                            ? "upgrade answer: timed out"
                            : "upgrade answer: connection ended (" + error + ")");
    }
    std::string head = rx.substr(0, end);
    rx.erase(0, end + 4);
    size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 101 Switching" has its space at index 8 and the code from index 9; at least 12
    // characters ensures all three digits are there.
    if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12 || statusLine[8] != ' ')
        return fail("upgrade answer: bad status line: " + statusLine);
    // Stored before the 101 check, so httpStatus() reports a refusal such as 403.
    status = std::atoi(statusLine.c_str() + 9);
    if (status != 101)
        return fail("upgrade refused: " + statusLine);
    std::string accept;
    size_t pos = lineEnd;
    // pos sits on each "\r\n"; the line runs from pos + 2 to the next one. Names compare
    // case-insensitively, and a repeated accept header is overwritten by the last one.
    while (pos != std::string::npos && pos < head.size()) {
        size_t next = head.find("\r\n", pos + 2);
        std::string line =
            head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        size_t colon = line.find(':');
        if (colon != std::string::npos &&
            lower(trim(line.substr(0, colon))) == "sec-websocket-accept")
            accept = trim(line.substr(colon + 1));
        pos = next;
    }
    // A missing header leaves accept empty, which never matches.
    if (accept != expectedAccept(key))
        return fail("upgrade answer: wrong Sec-WebSocket-Accept '" + accept + "'");
    return true;
}

bool WsClient::writeAll(const char* data, std::size_t length, long long deadline) {
    if (!ssl)
        return fail("not connected");
    size_t done = 0;
    while (done < length) {
        // SSL_write takes an int length, so each call gets at most 1 GiB.
        int chunk = static_cast<int>(std::min<size_t>(length - done, 1 << 30));
        int n = SSL_write(ssl, data + done, chunk);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        int e = SSL_get_error(ssl, n);
        // TLS may need to read before it can write, so the poll waits for whichever direction
        // SSL_get_error names.
        short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (!events)
            return fail(sslErrorText("write failed"));
        pollfd p{fd, events, 0};
        if (poll(&p, 1, remainingMs(deadline)) != 1)
            return fail("write: timed out");
    }
    return true;
}

WsResult WsClient::fill(long long deadline) {
    if (!ssl)
        return error = "not connected", WsResult::Error;
    // Each call returns after one successful SSL_read; callers loop through need.
    char buf[65536];
    for (;;) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) {
            rx.append(buf, static_cast<size_t>(n));
            // Sleeps n / rate seconds per read: 16384 bytes at 8192 bytes a second sleeps
            // 2,000,000 microseconds.
            if (opts.readBytesPerSecond > 0)
                std::this_thread::sleep_for(
                    std::chrono::microseconds(static_cast<long long>(n) * 1000000 /
                                              static_cast<long long>(opts.readBytesPerSecond)));
            return WsResult::Ok;
        }
        int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            int wait = remainingMs(deadline);
            // Deadline already passed: report Timeout without polling.
            if (wait == 0)
                return WsResult::Timeout;
            pollfd p{fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            if (poll(&p, 1, wait) == 0)
                return WsResult::Timeout;
            continue;
        }
        // The server ended the stream (TLS close, or end of file or reset on the socket): treated
        // as Closed, not as an error.
        if (e == SSL_ERROR_ZERO_RETURN ||
            (e == SSL_ERROR_SYSCALL && (errno == 0 || errno == ECONNRESET || errno == EPIPE))) {
            ERR_clear_error();
            disconnect(); // the server's end is gone; close ours so it need not wait
            return WsResult::Closed;
        }
        error = sslErrorText("read failed");
        return WsResult::Error;
    }
}

WsResult WsClient::need(std::size_t count, long long deadline) {
    // Reads until rx holds count bytes; rx keeps them across calls, so a Timeout loses nothing
    // already read.
    while (rx.size() < count) {
        WsResult r = fill(deadline);
        if (r != WsResult::Ok)
            return r;
    }
    return WsResult::Ok;
}

std::string WsClient::frame(std::uint8_t opcode, std::string_view payload, bool fin) {
    std::string frame;
    frame.reserve(payload.size() + 14);
    // FIN in the high bit, opcode in the low four bits.
    frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
    uint64_t length = payload.size();
    // Client frames always set the mask bit. Lengths below 126 fit in 7 bits; up to 65535 use 126
    // and 2 big-endian bytes (300 gives FE 01 2C); larger ones use 127 and 8 bytes. The 14
    // reserved bytes are the largest header: 2 + 8 + 4.
    if (length < 126) {
        frame.push_back(static_cast<char>(0x80 | length));
    } else if (length <= 0xFFFF) {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(length >> 8));
        frame.push_back(static_cast<char>(length & 0xFF));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    unsigned char mask[4];
    // A fresh random mask for each frame; payload byte i is XORed with mask[i % 4].
    RAND_bytes(mask, sizeof mask);
    frame.append(reinterpret_cast<char*>(mask), 4);
    size_t start = frame.size();
    frame.append(payload);
    for (size_t i = 0; i < payload.size(); ++i)
        frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i & 3]);
    return frame;
}

bool WsClient::sendFrame(std::uint8_t opcode, std::string_view payload, bool fin) {
    if (!ssl || closed)
        return fail("not connected");
    const std::string bytes = frame(opcode, payload, fin);
    // Marked before the write, so receive will not answer the server's close with a second close
    // frame.
    if (opcode == Close)
        closeSent = true;
    return writeAll(bytes.data(), bytes.size(), nowMs() + opts.timeoutMs);
}

void WsClient::cork(bool on) {
    const int value = on ? 1 : 0;
    if (fd >= 0)
        setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

bool WsClient::sendRaw(std::string_view frames) {
    if (!ssl || closed)
        return fail("not connected");
    return writeAll(frames.data(), frames.size(), nowMs() + opts.timeoutMs);
}

bool WsClient::sendFragmented(std::string_view payload, std::size_t fragmentSize, bool binary) {
    if (fragmentSize == 0)
        return fail("fragment size 0");
    size_t offset = 0;
    std::uint8_t opcode = binary ? Binary : Text;
    // do-while: an empty payload still goes out as one final frame. 10 bytes in fragments of 4
    // give Binary 4, Continuation 4, Continuation 2 with FIN.
    do {
        size_t n = std::min(fragmentSize, payload.size() - offset);
        bool last = offset + n >= payload.size();
        if (!sendFrame(opcode, payload.substr(offset, n), last))
            return false;
        opcode = Continuation;
        offset += n;
    } while (offset < payload.size());
    return true;
}

WsResult WsClient::receive(std::string& payload, int timeoutMs) {
    if (closed)
        return WsResult::Closed;
    if (!ssl)
        return error = "not connected", WsResult::Error;
    // One deadline for the whole call, including pings answered and pongs skipped on the way.
    long long deadline = nowMs() + (timeoutMs < 0 ? opts.timeoutMs : timeoutMs);
    for (;;) {
        // Nothing leaves rx until the whole frame is there, so after a Timeout the next call
        // parses the same header again.
        WsResult r = need(2, deadline);
        if (r != WsResult::Ok)
            return r;
        auto byte = [this](size_t i) { return static_cast<unsigned char>(rx[i]); };
        bool fin = byte(0) & 0x80;
        std::uint8_t opcode = byte(0) & 0x0F;
        bool masked = byte(1) & 0x80;
        uint64_t length = byte(1) & 0x7F;
        size_t header = 2;
        // RSV1 to RSV3 (0x70) set: no extension was negotiated, so this is a protocol error.
        if (byte(0) & 0x70)
            return error = "frame with reserved bits set", WsResult::Error;
        if (length == 126) {
            if ((r = need(4, deadline)) != WsResult::Ok)
                return r;
            length = (uint64_t(byte(2)) << 8) | byte(3);
            header = 4;
        } else if (length == 127) {
            if ((r = need(10, deadline)) != WsResult::Ok)
                return r;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | byte(i);
            header = 10;
        }
        // Control frames must be final and carry at most 125 bytes.
        bool control = opcode & 0x08;
        if (control && (!fin || length > 125))
            return error = "bad control frame", WsResult::Error;
        // Checked before anything is allocated for it.
        if (length > opts.maxMessageSize || partial.size() + length > opts.maxMessageSize)
            return error = "message larger than " + std::to_string(opts.maxMessageSize),
                   WsResult::Error;
        // Server frames arrive unmasked as a rule, but a mask that is present is still removed.
        size_t maskAt = header;
        if (masked)
            header += 4;
        if ((r = need(header + length, deadline)) != WsResult::Ok)
            return r;
        std::string data = rx.substr(header, length);
        if (masked)
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<char>(data[i] ^ rx[maskAt + (i & 3)]);
        rx.erase(0, header + length);

        switch (opcode) {
        // Pong echoes the ping's payload, then the wait goes on for a real message.
        case Ping:
            if (!sendFrame(Pong, data, true))
                return WsResult::Error;
            continue;
        case Pong:
            continue;
        case Close:
            // The close code is the first two payload bytes, big-endian: 03 E8 gives 1000.
            serverCloseCode = data.size() >= 2 ? (static_cast<unsigned char>(data[0]) << 8 |
                                                  static_cast<unsigned char>(data[1]))
                                               : 0;
            if (!closeSent) {
                // Echoes only the code (empty when the server sent none), as the reply to the
                // server's close.
                std::string code = data.substr(0, 2);
                sendFrame(Close, code, true);
            }
            // Both close frames are out: end the TCP connection too, so the server need not
            // wait for it.
            disconnect();
            return WsResult::Closed;
        case Text:
        case Binary:
            // Text or Binary opens a message; one already open without its final frame is a
            // protocol error.
            if (inMessage)
                return error = "new message inside a fragmented one", WsResult::Error;
            inMessage = true;
            partialBinary = opcode == Binary;
            partial = std::move(data);
            break;
        case Continuation:
            if (!inMessage)
                return error = "continuation without a message", WsResult::Error;
            partial += data;
            break;
        default:
            return error = "unknown opcode " + std::to_string(opcode), WsResult::Error;
        }
        // Whether the message is binary comes from its first frame, since continuations carry no
        // type.
        if (fin) {
            payload = std::move(partial);
            partial.clear();
            inMessage = false;
            lastBinary = partialBinary;
            return WsResult::Ok;
        }
    }
}

bool WsClient::exchange(std::string_view request, std::string& reply, int timeoutMs) {
    // && short-circuits: no wait for a reply when the send failed.
    return sendBinary(request) && receive(reply, timeoutMs) == WsResult::Ok;
}

bool WsClient::close(std::uint16_t code) {
    // Without an SSL object there is nothing to close; the result is just whether the client is
    // already marked closed.
    if (!ssl)
        return closed;
    if (!closed && !closeSent) {
        char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        if (!sendFrame(Close, std::string_view(body, 2), true))
            return false;
    }
    return waitClosed();
}

bool WsClient::waitClosed(int timeoutMs) {
    if (!ssl)
        return closed;
    long long deadline = nowMs() + (timeoutMs < 0 ? opts.timeoutMs : timeoutMs);
    for (;;) {
        std::string dropped;
        // Each receive gets only what is left of the one deadline; once it has passed, remainingMs
        // gives 0 and receive times out at once, so the loop ends with false.
        WsResult r = receive(dropped, remainingMs(deadline));
        if (r == WsResult::Closed)
            return true;
        if (r != WsResult::Ok)
            return false;
    }
}

} // namespace testsupport
