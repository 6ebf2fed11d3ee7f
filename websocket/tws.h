// tWS: the TLS WebSocket endpoint through which every request arrives and every reply leaves.
//
// One libwebsockets context on one port of 127.0.0.1, the list of open connections with ids
// 1, 2, ... (never reused while the endpoint lives), the queue of complete received messages,
// and the send: queued per server connection (tWSBacklog, which also bounds how much of a
// connection is read ahead), blocking with a budget on client connections. The endpoint has no
// thread of its own: it is serviced by the one thread that calls it, and every library callback
// runs inside that thread's service passes. Only tWSWaker may be used from another thread.
//
// The same class has a client half (tws_client.cpp): an endpoint that never listens opens a
// connection to an application server with Connect, in a library context of its own without a
// listener, and reads it with Receive; Send and the connection list are shared with the server
// half.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <libwebsockets.h>

#include "list.h"
#include "socketowner.h"
#include "stringz.h"
#include "twsbacklog.h"

class tPoolingGET;
class tThreadList;

// One complete received message, held by value: in the received queue, and by whoever takes
// it from there. The payload shares the characters the endpoint collected (no copy).
struct tWebSocketReceived {
    tString payload; // the whole message, binary-safe (its length is the message length)
    int32_t connectionId = 0;
    // The Origin of its connection's handshake; null for a local program's connection.
    std::shared_ptr<const std::string> origin;
};

// One accepted connection. The library allocates the record zero-filled as the connection's
// user data and frees it when the connection is gone; the endpoint fills and lists it.
struct _tWebSocketConInfo {
    tString* buffer;     // fragments of the message being received
    struct lws* wsi;     // the library's handle of the connection
    int32_t id;          // 1 or more
    bool closeRequested; // set by CloseConnection, cleared by the writeable callback
    bool closing;        // either side has begun the close: nothing more is written
    bool serverSide;     // accepted by the listener (not a client connection)
    bool readingToApply; // its reading state changed during a pass: applied when the pass ends
    // Server connections: their requests in the received queue and their unsent replies;
    // null for client connections.
    tWSBacklog* backlog;
    // The Origin its handshake named (a browser's page), shared with its received messages;
    // null for a local program and for client connections.
    std::shared_ptr<const std::string>* origin;
    // Its requests the worker leaves waiting, in order, until its client has read enough of
    // its replies (twsbacklog.h); null while none waits so.
    std::deque<tWebSocketReceived>* held;
};

// The send under way (made and freed by Send).
struct _tWebSocketSend {
    unsigned char* buffer; // LWS_PRE bytes of headroom, then the payload
    int32_t length;
    int32_t result;    // -1 while pending, then the library's write result
    int32_t writeMode; // LWS_WRITE_TEXT (0) or LWS_WRITE_BINARY (1)
    struct lws* wsi;   // target connection; null once it has closed
    bool written;      // the library was handed the payload (its result may be -1)
};

// Wakes a service pass of an endpoint from any thread, for example to have a stop request
// seen at once. Stays valid after the endpoint is gone; waking then does nothing.
class tWSWaker {
public:
    void Wake();

private:
    friend class tWS;
    std::mutex mutex;
    lws_context* context = nullptr;
};

class tWS {
public:
    tWS();
    ~tWS();
    tWS(const tWS&) = delete;
    tWS& operator=(const tWS&) = delete;

    // Creates the library context listening on 127.0.0.1:port, with TLS from certFile and
    // keyFile when useTLS is set. 0, or -100 when the context could not be made (port taken,
    // unreadable certificate or key); -99 when a context exists already (left untouched).
    int StartServer(int port, bool useTLS);

    // One service pass that waits at most waitMs milliseconds for activity (0: none); every
    // callback of the pass runs inside it. The library's result: 0, or negative on failure.
    int PingServer(int waitMs);

    // Sends length bytes as one message (writeMode LWS_WRITE_BINARY or LWS_WRITE_TEXT) on the
    // connection.
    // A server connection never makes the caller wait: the message goes to the library at once
    // when nothing of the connection is waiting and its socket takes data, else it waits in
    // the connection's backlog, in order, for the passes that find the socket writeable; the
    // result is then the length. A reply is never thrown away for waiting: the worker leaves
    // the connection's further requests waiting instead (TakeReceivedMessage).
    // A client connection: the endpoint is serviced in 1 ms passes until the connection is
    // writeable and the library has taken the message, or the budget (10 per pass) is spent;
    // the library sends the whole message, keeping what the socket did not take yet.
    // The write result (the payload length for a whole message); -50 no such connection;
    // -98 budget below 0 or spent, connection closing or gone meanwhile, or a pass failed;
    // -99 error state, bad arguments or a failed write (the connection is then closed).
    int Send(const void* data, int length, int connectionId, int budget, int writeMode);
    // Whether the connection is listed and no close of it has begun: a reply can still reach it.
    bool IsOpen(int connectionId);

    // Closes the connection and services the endpoint until it is gone: 0 (also for an id that
    // is not listed), or -51 when it is still listed after 20 passes.
    int CloseConnection(int connectionId);
    // CloseConnection for every connection listed when called; 0.
    int CloseAllConnections();

    int nConnected() const { return connectedCount; }
    // Takes the oldest received message out of the queue into message; false when none waits.
    // A server connection whose reading stopped at its backlog bound is read again once half
    // of its backlog has been taken this way. The requests of a server connection with more
    // replies unsent than backlogBounds.maxUnsentBytes, or that the budget leaves waiting
    // (tWSBudget::takesRequestsOf), are passed over and wait, in order, until its client has
    // read its replies: then they come before the later ones of other connections. Those of a
    // connection that has gone come back at once (a page may send and leave).
    bool TakeReceivedMessage(tWebSocketReceived& message);
    // Every request left waiting comes back to the received queue, and none is left waiting
    // from now on: the worker's last drain, at stop, carries out every request it has read.
    void ReleaseHeldRequests();
    int GetPort() const { return contextInfo.port; }
    // The listed record with that id, or null.
    _tWebSocketConInfo* findWebSocketConn(int connectionId);
    // Records the text (empty for null) and raises the error state that the next Send reports.
    void setError(const char* text);

    // Browser origins allowed to open a connection, each "scheme://host[:port]" compared
    // exactly except for the case of scheme and host; "*" allows every origin. A handshake
    // without an Origin header (a local program, not a browser) is always allowed.
    void AddAllowedOrigin(const char* origin);
    void ClearAllowedOrigins();
    // Whether a handshake with this Origin header text may proceed.
    bool IsOriginAllowed(const char* origin) const;

    // The waker of this endpoint; valid from StartServer on.
    std::shared_ptr<tWSWaker> GetWaker() const { return waker; }

    // The library callback of the endpoint's protocol entry.
    static int webSocketCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user,
                                 void* in, size_t len);

    // ---- Client half (tws_client.cpp) ----

    // Opens a connection to an application server: a WebSocket when method is empty (woken
    // first with a GET that picks up the server's cookie), else one HTTP request with that
    // method. Waits at most timeout seconds in all (0: 300), the wake-up included. The server's
    // certificate is always verified, against the system's trust store and clientCAFile.
    // 0 connected (a GET: answered 200 by the application server or by a broker); -51 refused,
    // failed, not answered in time or not accepted; -100 no library context or no wake-up
    // thread. A WebSocket connection with a cookie starts the wake-up thread (tPoolingGET).
    int Connect(const char* host, int port, int timeout, bool useTLS, const char* method,
                bool usePollTimeout);
    // One GET of the application path that wakes the server: cookie goes out and comes back as
    // the server set it. 0, or what the GET's Connect answered. Waits at most 300 seconds.
    int wakeUpServer(const char* host, int port, bool useTLS, bool usePollTimeout, tString& cookie);
    // Copies at most size bytes of the oldest received message into buffer, with its
    // connection's id; what is left of the message stays first in the queue. Runs 1 ms passes
    // while nothing waits, the budget falling by 10 per pass (0: one pass). The count copied;
    // -88 nothing arrived within the budget; -89 error state, or the wake-up thread failed.
    int Receive(void* buffer, int size, int& connectionId, int budget);
    // The id of the listed client connection; 1 when none is listed (so Send answers -50).
    int ClientConnectionId();

    // Client state, written by the endpoint, read by its owner.
    int32_t connectState = 0; // 0 while opening; 3 after an error or a close
    int32_t established = 0;  // 1 while connected, or a GET answered and accepted
    struct lws* clientConnection = nullptr;
    int32_t httpStatus = 0;    // of the last GET; 599 an unknown server; 0 once a 200 body begins
    tString cookie;            // the server's last "set-cookie:", sent back
    bool brokerServer = false; // the last GET was answered by a broker
    // Frees the wake-up thread and its list where their classes are known (tws_client.cpp).
    struct PollThreadDelete {
        void operator()(tPoolingGET* thread) const;
        void operator()(tThreadList* list) const;
    };
    std::unique_ptr<tPoolingGET, PollThreadDelete> pollThread;     // the wake-up thread
    std::unique_ptr<tThreadList, PollThreadDelete> pollThreadList; // its thread list

    // Client settings, made before Connect.
    tString applicationPath;   // path of the web application; empty or "/" means "/webapp/"
    int32_t pollTimeout = 300; // the library's time-out (s) of a GET asked to use it; 0 its own
    tString clientCAFile;      // PEM CA file trusted beside the system store; empty: the store

    // Settings, made before StartServer.
    tString certFile;           // PEM certificate; "plexa_certificate.crt" on construction
    tString keyFile;            // PEM private key; "plexa_certificate_key.pem" on construction
    bool localhostOnly = false; // accept only peers whose address text is "127.0.0.1"
    // Called on the servicing thread with the Origin text of each handshake refused for its
    // origin (answered with HTTP 403 before any upgrade).
    std::function<void(const char* origin)> onOriginRefused;
    // When set, a connection is served only when its other end is an ESTABLISHED socket of
    // this user id (one lookup of that connection by the kernel, socketowner.h); any other,
    // and one whose owner cannot be found, is closed as it is accepted, before TLS or HTTP.
    std::optional<std::uint32_t> peerUid;
    // Called on the servicing thread for each connection refused for its peer: whether the
    // owner was found, and its uid.
    std::function<void(bool found, std::uint32_t uid)> onPeerRefused;
    // Accepted connections whose WebSocket handshake (TLS, HTTP upgrade) has not finished yet
    // may be at most this many; past it a new connection is closed as it is accepted, so no
    // flood of unfinished handshakes, not even the user's own, takes the listener's
    // descriptors. The library ends an unfinished handshake after its own time-out.
    int maxHandshakes = 256;
    // The connections counted against maxHandshakes now.
    int handshakesUnderWay() const { return static_cast<int>(handshaking.size()); }
    // Passes of at most 1 ms while connections are in their handshake, for at most `within`. A
    // handshake takes a few round trips, one pass each, and the library ends one that takes too
    // long, counting time the worker spent on requests: after a long request, a newcomer's
    // handshake finishes before the next one rather than one step per request.
    void ServeHandshakes(std::chrono::milliseconds within);
    // The backlog bounds of every server connection accepted from now on.
    tWSBacklogBounds backlogBounds;
    // What all server connections hold at once (requests arriving and queued, unsent replies),
    // in all and per owner (the origin of a connection's handshake; local programs one owner):
    // past its ceiling every connection whose bytes grow is no longer read, and past its limit
    // one whose owner is among the largest holders, each until its own bytes fall or the budget
    // lets it go on; one message past the budget's share closes its connection; past its
    // ceiling the worker leaves the requests of owners holding replies waiting; and when a
    // stopped connection has waited too long, or the budget has been over its limit too long,
    // it is relieved (twsbacklog.h). Its bounds (budget.bounds) are set before StartServer.
    tWSBudget budget;

    // Complete received messages, oldest first; the consumer takes them from the front (the
    // server's consumer with TakeReceivedMessage, which keeps each server connection's
    // backlog count).
    std::deque<tWebSocketReceived> receivedMessages;

private:
    friend class tPoolingGET;
    using Deadline = std::chrono::steady_clock::time_point;

    // Client half (tws_client.cpp).
    static bool isClientReason(int reason);
    int clientCallback(struct lws* wsi, enum lws_callback_reasons reason,
                       _tWebSocketConInfo* record, void* in, size_t len);
    int connectionError(struct lws* wsi, const void* in);
    int appendHandshakeHeaders(struct lws* wsi, void* in, size_t len);
    int httpResponse(struct lws* wsi);
    int connectBy(const char* host, int port, Deadline deadline, bool useTLS, const char* method,
                  bool usePollTimeout);
    int wakeUpBy(const char* host, int port, bool useTLS, bool usePollTimeout, tString& cookie,
                 Deadline deadline);
    int makeClientContext(bool isGet, bool usePollTimeout, bool useTLS);
    void dropClientContext();
    void abandonClientConnection();
    bool mayGoOnWaiting(Deadline deadline) const;
    bool wakeUpFailed();
    void stopPollThread();

    int accept(struct lws* wsi, _tWebSocketConInfo* record, bool serverSide);
    void unregister(_tWebSocketConInfo* record);
    int collect(struct lws* wsi, _tWebSocketConInfo* record, const void* in, size_t len);
    int writeable(struct lws* wsi, _tWebSocketConInfo* record);
    static void writeMessage(_tWebSocketSend* send);
    int filterOrigin(struct lws* wsi);
    // At accept, before anything is read of the connection: 0 to keep it, -1 to close it.
    int filterConnection(int fd);
    int filterPeer(int fd);
    int32_t nextConnectionId();
    // The server half's send path: the backlog of replies and the reading it allows.
    int queueReply(_tWebSocketConInfo* record, const void* data, int length, int writeMode);
    bool writeReplies(_tWebSocketConInfo* record);
    // A reply written at once from sendScratch, when nothing of its connection waits.
    bool writeAtOnce(_tWebSocketConInfo* record, const void* data, int length, int writeMode);
    void applyReading(_tWebSocketConInfo* record);
    void applyReadingAfterPass();
    // After the budget's total has fallen: reads again every stopped connection the budget
    // lets go on (tWSBudget::letsGoOn). (Each connection stops and goes on by its own bytes in
    // tWSBacklog.)
    void releaseWhereAllowed();
    // Every 250 ms while server connections are open: releaseFinishedPeers while some are
    // stopped, how far their peers have read what the library keeps, the budget's look, and
    // relieveStall once it has stalled.
    void lookAtBudget();
    // Leaves the message waiting behind the connection's earlier ones.
    void holdBack(_tWebSocketConInfo* record, tWebSocketReceived&& message);
    // After a pass: the requests left waiting of every connection whose client has read enough
    // go back to the front of the received queue.
    void releaseWaitingRequests();
    // Puts the connection's waiting requests back at the front of the received queue.
    void returnHeldRequests(_tWebSocketConInfo* record);
    // The connections stopped for the budget whose peers have finished sending (a connection
    // not read would not see its peer leave, and keep its bytes for good): one that left a
    // message unfinished is closed, its bytes leaving the budget at once; the others are read
    // on to their end.
    void releaseFinishedPeers();
    // The stalled budget's relief (tWSBudget::relieveStall): the connections whose unfinished
    // messages it gives up are closed, and those it lets go are read again.
    void relieveStall();
    // Drops what the server connection holds and closes it by the next pass.
    void closeAtOnce(_tWebSocketConInfo* record);
    // Notes that what the connection holds is about to be freed: a message or replies of 1 MiB
    // or more, or a receive buffer it filled, have the heap given back after the pass.
    void noteFreed(const _tWebSocketConInfo* record);

    lws_context_creation_info contextInfo;
    lws_context* context = nullptr;
    lws_protocols* protocols = nullptr;
    int32_t connectedCount = 0;
    int32_t lastConnectionId = 0;
    bool errorFlag = false;
    tString lastError;
    tArray<_tWebSocketConInfo> connections;
    _tWebSocketConInfo* lastFound = nullptr; // the record findWebSocketConn found last, listed
    _tWebSocketSend* pendingSend = nullptr;
    // The headroom and payload of a small reply written at once, kept for the next one.
    std::vector<unsigned char> sendScratch;
    int serviceDepth = 0; // service passes under way: callbacks may be running
    bool readingToApply = false; // some connection's reading state waits for the pass's end
    bool destroying = false; // the destructor closes every connection
    bool heapToGiveBack = false;      // connections freed megabytes during the pass
    long long freedSinceGiveBack = 0; // what the connections that went had in the heap since
    std::chrono::steady_clock::time_point lastBudgetLook;
    int heldConnections = 0;     // connections with requests left waiting (record->held)
    bool holdingRequests = true; // false from ReleaseHeldRequests on
    std::vector<std::string> allowedOrigins;
    tSocketOwnerFinder ownerFinder;
    // Server connections accepted whose handshake has not finished.
    std::unordered_set<struct lws*> handshaking;
    // The allowed Origin of a handshake under way, until its connection is established.
    std::unordered_map<struct lws*, std::shared_ptr<const std::string>> handshakeOrigins;
    lws_sorted_usec_list_t passTimer;
    std::shared_ptr<tWSWaker> waker;

    // Client half.
    bool clientContext = false; // context was made by Connect (never a listener)
    std::string protocolName;   // the client context's protocol name, kept while it lives
    std::string caFilePath;     // clientCAFile as the context was made with it
    int getOutcome = 0;         // of the GET under way: 1 accepted, -1 refused, 0 no answer yet
    std::function<bool()> goOn; // the wake-up thread's stop check, between passes
};

// A log sink in the form libwebsockets takes (lws_set_log_level): appends the library's time
// stamp, "[thread id]" and line to "wslog<thread id>.log" in the working directory. Nothing
// installs it; it is there for debugging the library.
void lll_debug(int level, const char* line);
