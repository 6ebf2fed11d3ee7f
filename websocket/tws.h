// tWS: the TLS WebSocket endpoint through which every request arrives and every reply leaves.
//
// One libwebsockets context on one port of 127.0.0.1, the list of open connections with ids
// 1, 2, ... (never reused while the endpoint lives), the queue of complete received messages,
// and a blocking send. The endpoint has no thread of its own: it is serviced by the one thread
// that calls it, and every library callback runs inside that thread's service passes. Only
// tWSWaker may be used from another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <libwebsockets.h>

#include "list.h"
#include "stringz.h"

// One accepted connection. The library allocates the record zero-filled as the connection's
// user data and frees it when the connection is gone; the endpoint fills and lists it.
struct _tWebSocketConInfo {
    tString* buffer;     // fragments of the message being received
    struct lws* wsi;     // the library's handle of the connection
    int32_t id;          // 1 or more
    bool closeRequested; // set by CloseConnection, cleared by the writeable callback
    bool closing;        // either side has begun the close: nothing more is written
    bool serverSide;     // accepted by the listener (not a client connection)
};

// One complete received message. While queued it belongs to the endpoint; whoever removes
// it from receivedMessages deletes payload and entry.
struct _tWebSocketMessage {
    tString* payload; // the whole message, binary-safe (its length is the message length)
    int32_t connectionId;
};

// A received message taken out of the queue: the taker owns it, by value.
struct tWebSocketReceived {
    tString payload;
    int32_t connectionId = 0;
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
    // connection. When the connection's socket takes data now, the message is handed to the
    // library at once; otherwise the endpoint is serviced in 1 ms passes until the connection
    // is writeable and the library has taken it, or the budget (10 per pass) is spent. Either
    // way the library sends the whole message, keeping what the socket did not take yet.
    // The write result (the payload length for a whole message); -50 no such connection;
    // -98 budget below 0 or spent, connection closing or gone meanwhile, or a pass failed;
    // -99 error state, bad arguments or a failed write (the connection is then closed).
    int Send(const void* data, int length, int connectionId, int budget, int writeMode);

    // Closes the connection and services the endpoint until it is gone: 0 (also for an id that
    // is not listed), or -51 when it is still listed after 20 passes.
    int CloseConnection(int connectionId);
    // CloseConnection for every connection listed when called; 0.
    int CloseAllConnections();

    int nConnected() const { return connectedCount; }
    // Takes the oldest received message out of the queue into message; false when none waits.
    bool TakeReceivedMessage(tWebSocketReceived& message);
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

    // Settings, made before StartServer.
    tString certFile;           // PEM certificate; "plexa_certificate.crt" on construction
    tString keyFile;            // PEM private key; "plexa_certificate_key.pem" on construction
    bool localhostOnly = false; // accept only peers whose address text is "127.0.0.1"
    // Called on the servicing thread with the Origin text of each handshake refused for its
    // origin (answered with HTTP 403 before any upgrade).
    std::function<void(const char* origin)> onOriginRefused;

    // Complete received messages, oldest first; the consumer takes them from the front.
    tArray<_tWebSocketMessage> receivedMessages;

private:
    int accept(struct lws* wsi, _tWebSocketConInfo* record, bool serverSide);
    void unregister(_tWebSocketConInfo* record);
    int collect(struct lws* wsi, _tWebSocketConInfo* record, const void* in, size_t len);
    int writeable(struct lws* wsi, _tWebSocketConInfo* record);
    bool mayWriteAtOnce(_tWebSocketConInfo* record);
    static void writeMessage(_tWebSocketSend* send);
    int filterOrigin(struct lws* wsi);
    int32_t nextConnectionId();

    lws_context_creation_info contextInfo;
    lws_context* context = nullptr;
    lws_protocols* protocols = nullptr;
    int32_t connectedCount = 0;
    int32_t lastConnectionId = 0;
    bool errorFlag = false;
    tString lastError;
    tArray<_tWebSocketConInfo> connections;
    _tWebSocketSend* pendingSend = nullptr;
    int serviceDepth = 0; // service passes under way: callbacks may be running
    std::vector<std::string> allowedOrigins;
    lws_sorted_usec_list_t passTimer;
    std::shared_ptr<tWSWaker> waker;
};
