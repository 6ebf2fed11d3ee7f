// A small blocking TLS WebSocket client for the end-to-end tests.
//
// It talks to a server on 127.0.0.1 only, verifies the server's certificate only when given a
// CA file (tests use throwaway ones), and never waits longer than its time-out, so a test that
// goes wrong fails instead of hanging. One client belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace testsupport {

struct WsClientOptions {
    // Sent as the Origin header when not empty (what a browser sends).
    std::string origin;
    // Local loopback address to bind before connecting (for example "127.0.0.2"); empty: any.
    std::string sourceAddress;
    // Connects from an IPv6 socket to ::ffff:127.0.0.1 (what some runtimes do by default).
    bool ipv6Mapped = false;
    // Request target of the upgrade request.
    std::string path = "/";
    // Longest wait of any single call (connect, send, receive, close), in milliseconds.
    int timeoutMs = 10000;
    // Largest message the client accepts; a longer one is a protocol error, not an allocation.
    std::size_t maxMessageSize = 256u * 1024u * 1024u;
    // Reads as much as the socket holds at once rather than one TLS record at a time: fewer
    // reads for a client that takes many small replies (a benchmark's).
    bool readAhead = false;
    // Waits this long between the TLS handshake and the upgrade request: a request that waits
    // its turn somewhere on the way, as behind a busy server.
    int upgradeDelayMs = 0;
    // Reads at most about this many bytes a second (0: as fast as they come): a client that
    // reads slowly on purpose.
    std::size_t readBytesPerSecond = 0;
    // When not empty, the server's certificate must chain to a certificate of this PEM file
    // and name 127.0.0.1, as a browser that trusts that file requires; the handshake fails
    // otherwise (lastError() says why). Empty: any certificate is taken.
    std::string caFile;
};

enum class WsResult {
    Ok,      // a whole message arrived
    Closed,  // the server closed the connection (close frame or end of stream)
    Timeout, // nothing complete arrived in time
    Error,   // transport or protocol error; see lastError()
};

class WsClient {
public:
    // WebSocket opcodes, for sendFrame.
    static constexpr std::uint8_t Continuation = 0x0;
    static constexpr std::uint8_t Text = 0x1;
    static constexpr std::uint8_t Binary = 0x2;
    static constexpr std::uint8_t Close = 0x8;
    static constexpr std::uint8_t Ping = 0x9;
    static constexpr std::uint8_t Pong = 0xA;

    WsClient();
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // TCP connection to 127.0.0.1:port, TLS handshake and WebSocket upgrade. True when the
    // server answered 101 with the right accept key; otherwise httpStatus() tells what it
    // answered (0: no HTTP answer at all) and lastError() why.
    bool connect(int port, const WsClientOptions& options = {});

    // Status code of the server's answer to the upgrade request, 0 when none arrived.
    int httpStatus() const { return status; }
    const std::string& lastError() const { return error; }
    bool isOpen() const { return ssl != nullptr && !closed; }

    // One whole message in one frame.
    bool sendBinary(std::string_view payload) { return sendFrame(Binary, payload, true); }
    bool sendText(std::string_view payload) { return sendFrame(Text, payload, true); }
    // One message split into frames of at most fragmentSize bytes (first frame, continuations).
    bool sendFragmented(std::string_view payload, std::size_t fragmentSize, bool binary = true);
    // One masked frame as given; lets a test interleave control frames with fragments.
    bool sendFrame(std::uint8_t opcode, std::string_view payload, bool fin);
    // The masked frame sendFrame writes, for a caller that sends many at once with sendRaw.
    static std::string frame(std::uint8_t opcode, std::string_view payload, bool fin);
    // Bytes already framed (frame()), in one write: a batch of pipelined requests.
    bool sendRaw(std::string_view frames);
    // While corked, small writes leave the socket only as full segments (TCP_CORK): a burst of
    // messages, each still a TLS record of its own, reaches the server in a few segments.
    // Uncorking sends what is held.
    void cork(bool on);

    // Waits for one whole message (continuations joined, pings answered, pongs skipped).
    // timeoutMs below 0 uses the options' time-out.
    WsResult receive(std::string& payload, int timeoutMs = -1);
    // Whether the last message received was binary (else text).
    bool lastMessageBinary() const { return lastBinary; }

    // Sends binary request and waits for one reply; true when a reply arrived.
    bool exchange(std::string_view request, std::string& reply, int timeoutMs = -1);

    // Sends a close frame with the code and waits for the server's close or end of stream.
    // True when the server ended the connection in time.
    bool close(std::uint16_t code = 1000);
    // Waits until the server ends the connection; messages that arrive first are dropped.
    bool waitClosed(int timeoutMs = -1);
    // Code of the server's close frame; 0 when it sent none (or none with a code).
    int closeCode() const { return serverCloseCode; }

    // Drops the connection without a close handshake.
    void disconnect();
    // Shuts the socket down both ways, from any thread: a send or receive that another thread
    // is blocked in returns with an error. The connection is unusable afterwards.
    void interrupt();

private:
    bool open(int port, const WsClientOptions& options);
    bool fail(const std::string& text);
    bool writeAll(const char* data, std::size_t length, long long deadline);
    // Appends at least one more byte to rx; Timeout/Closed/Error when none could be had.
    WsResult fill(long long deadline);
    WsResult need(std::size_t count, long long deadline);
    bool readUpgradeAnswer(const std::string& key, long long deadline);

    WsClientOptions opts;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;
    int status = 0;
    bool closed = false;
    bool closeSent = false;
    bool lastBinary = false;
    int serverCloseCode = 0;
    std::string error;
    std::string rx; // bytes received and not yet taken
    // Fragments of a message whose last frame has not arrived yet (kept across a time-out).
    std::string partial;
    bool inMessage = false;
    bool partialBinary = false;
};

} // namespace testsupport
