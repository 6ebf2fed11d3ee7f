// tWSBacklog: what one server connection has waiting at the endpoint, and the bounds that keep
// one client from taking the endpoint away from the others.
//
// A connection's complete requests wait in the endpoint's received queue until the worker
// takes them; its replies wait here until its socket takes them. A client that sends without
// reading would otherwise grow both without end (and, before replies were queued, held the
// worker in every send). So reading a connection stops while it has too much waiting
// (the library's rx flow control, resumed once half of it has gone), and a connection that
// leaves more replies unread than the bound is closed. Bytes only; no call into the WebSocket
// library (dropping megabytes of replies hands the freed heap back to the system).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

struct tWSBacklogBounds {
    // Reading stops at this many requests in the received queue...
    int maxRequests = 256;
    // ... or at this many bytes of them, whichever comes first.
    std::int64_t maxRequestBytes = 64ll * 1024 * 1024;
    // Reading also stops while this many bytes of replies have not been taken by the socket.
    std::int64_t pauseUnsentBytes = 16ll * 1024 * 1024;
    // A reply that finds more than this unsent closes the connection: its client does not read.
    std::int64_t maxUnsentBytes = 64ll * 1024 * 1024;
};

class tWSBacklog {
public:
    // One reply its socket has not taken yet.
    struct Reply {
        std::unique_ptr<unsigned char[]> buffer; // headroom bytes, then the payload
        std::int32_t length = 0;
        std::int32_t writeMode = 0;
    };

    // headroom: the bytes the library needs in front of every payload it frames.
    tWSBacklog(const tWSBacklogBounds& bounds, std::size_t headroom);

    void requestQueued(std::size_t bytes);
    void requestTaken(std::size_t bytes);

    // Copies the payload behind the headroom, at the back of the replies.
    void pushReply(const void* data, std::int32_t length, std::int32_t writeMode);
    bool hasReplies() const { return !replies.empty(); }
    Reply& oldestReply() { return replies.front(); }
    unsigned char* payloadOf(Reply& reply) const { return reply.buffer.get() + headroom; }
    void popReply();
    // Frees every reply not yet written (the connection is being closed or has gone).
    void dropReplies();
    // Whether a further reply must close the connection instead of waiting here.
    bool overflowing() const { return unsent > bounds.maxUnsentBytes; }

    // The reading state the backlog asks for now: stopped once a bound is reached, going again
    // once the requests and the unsent replies are down to half their bounds. True when it
    // changed; reading() then tells the new state.
    bool readingChanged();
    bool reading() const { return !paused; }

    int requestCount() const { return requests; }
    std::int64_t requestByteCount() const { return requestBytes; }
    std::int64_t unsentByteCount() const { return unsent; }

private:
    tWSBacklogBounds bounds;
    std::size_t headroom;
    int requests = 0;
    std::int64_t requestBytes = 0;
    std::deque<Reply> replies;
    std::int64_t unsent = 0;
    bool paused = false;
};
