#include "tws.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "logtext.h"
#include "socketowner.h"
#include "socketprogress.h"
#include "vxbase.h"

namespace {

constexpr int ReceiveBufferSize = 1048576;
constexpr int ClosePasses = 20;
constexpr int BudgetPerPass = 10;
// Replies up to this size are written at once from the endpoint's reusable buffer; larger ones
// go through the backlog's own buffer, whose allocation their size dwarfs.
constexpr int ScratchReplyLimit = 64 * 1024;
// How often the budget's connections are looked at: how far each has got (what is held still),
// peers that have left while stopped, and a stall of the budget.
constexpr auto BudgetLook = std::chrono::milliseconds(250);
// A text from outside is cut to this many bytes on the console and in the log.
constexpr size_t MaxTextShown = 200;
// Freeing at least this much with the connections that go (messages they never finished,
// replies they left or were sent, what they received) hands the heap's free pages back to the
// system once the pass ends.
constexpr long long GiveBackBytes = 1 << 20;

// The context whose pass runs on this thread.
thread_local lws_context* servicing = nullptr;

// Bounds the wait of a pass: lws_service sleeps until its next scheduled event. A timer that is
// already due when the library looks (a 0 ms pass, or a thread held up for longer than the
// pass) fires before the wait instead of ending it, so it ends the wait itself; without that
// the pass would wait for the next activity or the library's next timer, however far off.
void passTimerExpired(lws_sorted_usec_list_t*) {
    if (servicing)
        lws_cancel_service(servicing);
}

bool equalsIgnoringAsciiCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

} // namespace

void tWSWaker::Wake() {
    std::lock_guard<std::mutex> hold(mutex);
    if (context)
        lws_cancel_service(context);
}

tWS::tWS()
    : certFile("plexa_certificate.crt"), keyFile("plexa_certificate_key.pem"),
      waker(std::make_shared<tWSWaker>()) {
    memset(&contextInfo, 0, sizeof contextInfo);
    memset(&passTimer, 0, sizeof passTimer);
    lws_set_log_level(0, nullptr);
}

tWS::~tWS() {
    stopPollThread();
    {
        std::lock_guard<std::mutex> hold(waker->mutex);
        waker->context = nullptr;
    }
    // The connections closed below leave the budget without touching one another.
    destroying = true;
    budget.bounds.limit = INT64_MAX;
    if (context) {
        lws_sul_cancel(&passTimer);
        // Closes every open connection; their callbacks still find this endpoint intact.
        lws_context_destroy(context);
        context = nullptr;
    }
    delete[] protocols;
    protocols = nullptr;
}

bool tWS::TakeReceivedMessage(tWebSocketReceived& message) {
    while (!receivedMessages.empty()) {
        tWebSocketReceived& oldest = receivedMessages.front();
        _tWebSocketConInfo* record = findWebSocketConn(oldest.connectionId);
        // Its client has not read what it asked for before: this waits for that, behind the
        // connection's earlier requests left waiting.
        if (record && record->backlog && holdingRequests &&
            (record->held || record->backlog->repliesPastBound() ||
             (budget.over() && !budget.takesRequestsOf(*record->backlog)))) {
            tWebSocketReceived waiting = std::move(oldest);
            receivedMessages.pop_front();
            holdBack(record, std::move(waiting));
            continue;
        }
        message = std::move(oldest); // the characters change hands, no copy
        receivedMessages.pop_front();
        if (record && record->backlog) {
            record->backlog->requestTaken(static_cast<size_t>(message.payload.Length()));
            releaseWhereAllowed();
            // Taking never stops reading; it may let a stopped connection go on.
            if (!record->backlog->reading())
                applyReading(record);
        } else if (!record &&
                   budget.departedTaken(message.connectionId, message.payload.Length())) {
            releaseWhereAllowed();
        }
        return true;
    }
    return false;
}

void tWS::holdBack(_tWebSocketConInfo* record, tWebSocketReceived&& message) {
    if (!record->held) {
        record->held = new std::deque<tWebSocketReceived>();
        ++heldConnections;
    }
    record->held->push_back(std::move(message));
}

void tWS::returnHeldRequests(_tWebSocketConInfo* record) {
    if (!record->held)
        return;
    // They came before everything of theirs still queued.
    receivedMessages.insert(receivedMessages.begin(),
                            std::make_move_iterator(record->held->begin()),
                            std::make_move_iterator(record->held->end()));
    delete record->held;
    record->held = nullptr;
    --heldConnections;
}

void tWS::releaseWaitingRequests() {
    // One look over the owners for all of them, not one per connection.
    const bool repliersRoom = budget.repliersHaveRoom();
    for (int i = 0; i < connections.GetCount() && heldConnections > 0; ++i) {
        _tWebSocketConInfo* record = connections[i];
        if (record->held && !record->backlog->repliesPastBound() &&
            budget.takesRequestsOf(*record->backlog, repliersRoom))
            returnHeldRequests(record);
    }
}

void tWS::ReleaseHeldRequests() {
    holdingRequests = false;
    for (int i = 0; i < connections.GetCount() && heldConnections > 0; ++i)
        returnHeldRequests(connections[i]);
}

int tWS::StartServer(int port, bool useTLS) {
    if (context)
        return -99;
    delete[] protocols;
    protocols = new lws_protocols[2]();
    protocols[0].name = "";
    protocols[0].callback = webSocketCallback;
    protocols[0].per_session_data_size = sizeof(_tWebSocketConInfo);
    protocols[0].rx_buffer_size = ReceiveBufferSize;
    protocols[0].id = 0;
    protocols[0].user = this;

    memset(&contextInfo, 0, sizeof contextInfo);
    contextInfo.port = port;
    // Loopback only, IPv4 only: only local peers are served anyway, the handshake is not
    // offered to the network, and peers read as "127.0.0.1" rather than an IPv4-mapped
    // IPv6 text that the peer check would refuse.
    contextInfo.iface = "127.0.0.1";
    contextInfo.options = LWS_SERVER_OPTION_DISABLE_IPV6;
    contextInfo.protocols = protocols;
    contextInfo.gid = -1;
    contextInfo.uid = -1;
    // The accept filter runs on the listener, before any protocol is bound: it finds the
    // endpoint through the context.
    contextInfo.user = this;
    // HTTP/1.1 only. Offered HTTP/2, a client could open its WebSocket as an HTTP/2 stream,
    // and the library then frames a message of 64 KiB or more with more header bytes than
    // the LWS_PRE headroom holds, writing in front of the send buffer.
    contextInfo.alpn = "http/1.1";
    // A step of a newcomer's handshake may wait unread behind one request of the worker that
    // builds a large reply (seconds under load): the library's 5 s for a round trip of the
    // handshake ended such handshakes beside three reads of 250 MiB. Unfinished handshakes stay
    // bounded in number (maxHandshakes) and only the user's own processes get this far.
    contextInfo.timeout_secs = 20;
    if (useTLS) {
        contextInfo.ssl_cert_filepath = certFile.c_str();
        contextInfo.ssl_private_key_filepath = keyFile.c_str();
        contextInfo.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    }
    context = lws_create_context(&contextInfo);
    if (!context)
        return -100;
    std::lock_guard<std::mutex> hold(waker->mutex);
    waker->context = context;
    return 0;
}

int tWS::PingServer(int waitMs) {
    if (!context)
        return -1;
    lws_usec_t wait = waitMs > 0 ? static_cast<lws_usec_t>(waitMs) * LWS_US_PER_MS : 1;
    lws_sul_schedule(context, 0, &passTimer, passTimerExpired, wait);
    ++serviceDepth;
    lws_context* outer = servicing;
    servicing = context;
    int result = lws_service(context, 0);
    servicing = outer;
    --serviceDepth;
    if (serviceDepth == 0 && readingToApply)
        applyReadingAfterPass();
    if (serviceDepth == 0 && !clientContext && connectedCount > 0) {
        if (heldConnections > 0)
            releaseWaitingRequests();
        // Nothing held, nothing to look at (every measure starts again with what comes).
        if (budget.total > 0 || budget.stopped > 0)
            lookAtBudget();
    }
    if (heapToGiveBack && serviceDepth == 0) {
        // Once per pass however many connections went in it: the library has freed its own
        // buffers of theirs by now too. Without this, the megabytes of messages that clients
        // left unfinished, and the receive buffers of connections that took large messages,
        // stay with the agent (malloc keeps medium blocks for reuse).
        heapToGiveBack = false;
        freedSinceGiveBack = 0;
        ::malloc_trim(0);
    }
    return result;
}

void tWS::ServeHandshakes(std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!handshaking.empty() && std::chrono::steady_clock::now() < end)
        if (PingServer(1) < 0)
            return;
}

void tWS::lookAtBudget() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastBudgetLook < BudgetLook)
        return;
    lastBudgetLook = now;
    if (budget.stopped > 0)
        releaseFinishedPeers();
    // The library tells only when it has written all it keeps of a reply: how far the client
    // reads it meanwhile, its kernel tells.
    for (int i = 0; i < connections.GetCount(); ++i) {
        _tWebSocketConInfo* record = connections[i];
        std::uint64_t acknowledged = 0;
        if (record->backlog && record->backlog->libraryKeepsSome() && !record->closing &&
            socketBytesAcknowledged(lws_get_socket_fd(record->wsi), acknowledged))
            record->backlog->socketAcknowledged(acknowledged);
    }
    budget.look(now);
    if (budget.takeStall())
        relieveStall();
}

void tWS::relieveStall() {
    budget.relieveStall([this](tWSBacklog& dropped) {
        for (int i = 0; i < connections.GetCount(); ++i) {
            // Its bytes leave the budget at once, its connection by the next pass.
            if (connections[i]->backlog == &dropped) {
                closeAtOnce(connections[i]);
                return;
            }
        }
        // Not listed (it cannot be): its message at least goes.
        dropped.partialDropped();
    });
    releaseWhereAllowed();
    // Those the relief let go on to their end.
    for (int i = 0; i < connections.GetCount(); ++i)
        applyReading(connections[i]);
}

void tWS::releaseFinishedPeers() {
    for (int i = 0; i < connections.GetCount(); ++i) {
        _tWebSocketConInfo* record = connections[i];
        if (!record->backlog || !record->backlog->stoppedForBudget() || record->closing)
            continue;
        // A peer that has closed while this side read nothing cannot send its FIN into the full
        // window: its own socket tells, no longer ESTABLISHED (every peer is a local socket).
        const int fd = lws_get_socket_fd(record->wsi);
        tcp_info info{};
        socklen_t size = sizeof info;
        std::uint32_t owner = 0;
        const bool finished = (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
                               info.tcpi_state == TCP_CLOSE_WAIT) ||
                              !ownerFinder.peerOwner(fd, owner);
        if (!finished)
            continue;
        // A message it left unfinished cannot be answered: its bytes leave the budget now, not
        // after the rest of it has been read for nothing.
        if (record->backlog->partialByteCount() > 0) {
            closeAtOnce(record);
            continue;
        }
        // Read to its end: what is left is at most what the kernels held for it.
        record->backlog->exemptFromBudget();
        applyReading(record);
    }
    releaseWhereAllowed();
}

int tWS::Send(const void* data, int length, int connectionId, int budget, int writeMode) {
    _tWebSocketConInfo* record = findWebSocketConn(connectionId);
    if (!record)
        return -50;
    bool wasError = errorFlag;
    errorFlag = false;
    if (wasError)
        return -99;
    if (wakeUpFailed())
        return -99;
    // One send at a time; a send from inside a callback would overwrite the pending one.
    if (pendingSend || length < 0 || (length > 0 && !data) ||
        (writeMode != LWS_WRITE_TEXT && writeMode != LWS_WRITE_BINARY))
        return -99;
    if (budget < 0)
        return -98;
    if (record->backlog)
        return queueReply(record, data, length, writeMode);

    auto* send = new _tWebSocketSend();
    send->buffer = static_cast<unsigned char*>(malloc(LWS_PRE + static_cast<size_t>(length)));
    if (!send->buffer) {
        delete send;
        return -99;
    }
    if (length > 0)
        memcpy(send->buffer + LWS_PRE, data, static_cast<size_t>(length));
    send->length = length;
    send->result = -1;
    send->writeMode = writeMode;
    send->wsi = record->wsi;

    int result;
    pendingSend = send;
    lws_callback_on_writable(record->wsi);
    for (;;) {
        if (send->result >= 0) {
            result = send->result;
            break;
        }
        // A library write result of -1 is a failed write, not a pending one.
        if (send->result < -1 || send->written) {
            result = -99;
            break;
        }
        // The connection closed while we waited: its writeable callback cannot come.
        if (!send->wsi) {
            result = -98;
            break;
        }
        budget -= BudgetPerPass;
        int pass = PingServer(1);
        if (pass < 0 || budget < 0) {
            result = -98;
            break;
        }
    }
    free(send->buffer);
    delete send;
    pendingSend = nullptr;
    return result;
}

// ---- The server half's send path ------------------------------------------------------------

int tWS::queueReply(_tWebSocketConInfo* record, const void* data, int length, int writeMode) {
    if (record->closing || record->closeRequested)
        return -98;
    tWSBacklog* backlog = record->backlog;
    if (backlog->libraryKeepsSome() && !lws_partial_buffered(record->wsi))
        backlog->libraryDrained();
    // Between passes, with nothing of the connection waiting, a small reply goes to the library
    // at once, without a copy of its own.
    if (serviceDepth == 0 && !backlog->hasReplies() && length <= ScratchReplyLimit &&
        !record->closing && !lws_partial_buffered(record->wsi)) {
        if (!writeAtOnce(record, data, length, writeMode))
            return -99;
    } else {
        backlog->pushReply(data, length, writeMode);
        // Between passes the socket is written at once as far as it takes data, which saves the
        // pass per reply that waiting for the writeable callback costs; inside a pass (or what
        // the socket does not take) waits for that callback.
        if (serviceDepth == 0) {
            if (!writeReplies(record))
                return -99;
        } else {
            lws_callback_on_writable(record->wsi);
            applyReading(record);
        }
    }
    // Kept, however large and whatever the budget: a client that does not read it has its
    // further requests wait (TakeReceivedMessage) and, held still, loses it only at a stall.
    return length;
}

bool tWS::writeAtOnce(_tWebSocketConInfo* record, const void* data, int length, int writeMode) {
    const size_t size = LWS_PRE + static_cast<size_t>(length);
    if (sendScratch.size() < size)
        sendScratch.resize(size);
    if (length > 0)
        memcpy(sendScratch.data() + LWS_PRE, data, static_cast<size_t>(length));
    // What the socket does not take, the library keeps (lws_partial_buffered) and writes before
    // anything else of the connection.
    const int written =
        lws_write(record->wsi, sendScratch.data() + LWS_PRE, static_cast<size_t>(length),
                  static_cast<lws_write_protocol>(writeMode));
    if (written < 0) {
        // The library wants a connection whose write failed closed.
        closeAtOnce(record);
        return false;
    }
    if (lws_partial_buffered(record->wsi)) {
        record->backlog->libraryKeeps(length);
        lws_callback_on_writable(record->wsi);
    }
    return true;
}

bool tWS::writeReplies(_tWebSocketConInfo* record) {
    tWSBacklog* backlog = record->backlog;
    if (backlog->libraryKeepsSome() && !lws_partial_buffered(record->wsi))
        backlog->libraryDrained();
    // One message at a time, and only while the library holds nothing of an earlier one: what
    // the socket does not take of a message stays in the library until it drains. (The
    // library's buffer tells that without the poll a socket check would cost per reply.)
    while (backlog->hasReplies() && !record->closing && !lws_partial_buffered(record->wsi)) {
        tWSBacklog::Reply& reply = backlog->oldestReply();
        const int written =
            lws_write(record->wsi, backlog->payloadOf(reply), static_cast<size_t>(reply.length),
                      static_cast<lws_write_protocol>(reply.writeMode));
        backlog->popReply(written >= 0 && lws_partial_buffered(record->wsi));
        if (written < 0) {
            // The library wants a connection whose write failed closed.
            closeAtOnce(record);
            return false;
        }
    }
    // Also when only the library's part waits: its drain is told by the next writeable callback.
    if ((backlog->hasReplies() || lws_partial_buffered(record->wsi)) && !record->closing)
        lws_callback_on_writable(record->wsi);
    releaseWhereAllowed();
    applyReading(record);
    return true;
}

void tWS::releaseWhereAllowed() {
    if (!budget.letsSomeGoOn() || destroying)
        return;
    for (int i = 0; i < connections.GetCount(); ++i) {
        _tWebSocketConInfo* record = connections[i];
        if (record->backlog && budget.letsGoOn(*record->backlog) &&
            record->backlog->releaseFromBudget())
            applyReading(record);
    }
}

void tWS::applyReading(_tWebSocketConInfo* record) {
    if (!record->backlog || !record->backlog->readingChanged())
        return;
    // During a pass the change waits for the pass's end. Stopped inside its receive callback,
    // the library keeps the rest of what it read and goes through it again on every pass while
    // the connection stays stopped, copying it each time: a client whose many small requests
    // came in one read held the worker at full load for about 100 ms a pass. Let through, the
    // rest of that read is taken whole (one read of a TLS record: at most 16 KiB of requests).
    if (serviceDepth > 0) {
        record->readingToApply = true;
        readingToApply = true;
        return;
    }
    lws_rx_flow_control(record->wsi, record->backlog->reading() ? 1 : 0);
}

void tWS::applyReadingAfterPass() {
    readingToApply = false;
    for (int i = 0; i < connections.GetCount(); ++i) {
        _tWebSocketConInfo* record = connections[i];
        if (!record->readingToApply)
            continue;
        record->readingToApply = false;
        if (record->backlog)
            lws_rx_flow_control(record->wsi, record->backlog->reading() ? 1 : 0);
    }
}

void tWS::closeAtOnce(_tWebSocketConInfo* record) {
    record->closing = true;
    // Nothing of it is read or written any more: what it holds leaves the budget now.
    noteFreed(record);
    if (record->buffer)
        record->buffer->mpCleanUp();
    record->backlog->partialDropped();
    record->backlog->dropReplies();
    // Closed by the next pass: a close from here could run callbacks under the caller.
    lws_set_timeout(record->wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
}

bool tWS::IsOpen(int connectionId) {
    _tWebSocketConInfo* record = findWebSocketConn(connectionId);
    return record && !record->closing && !record->closeRequested;
}

void tWS::writeMessage(_tWebSocketSend* send) {
    send->written = true;
    send->result = lws_write(send->wsi, send->buffer + LWS_PRE, static_cast<size_t>(send->length),
                             static_cast<lws_write_protocol>(send->writeMode));
}

int tWS::CloseConnection(int connectionId) {
    _tWebSocketConInfo* record = findWebSocketConn(connectionId);
    if (!record)
        return 0;
    record->closeRequested = true;
    lws_callback_on_writable(record->wsi);
    for (int pass = 1;; ++pass) {
        // Looked up afresh each time: the library frees the record with the connection.
        record = findWebSocketConn(connectionId);
        if (!record || !record->closeRequested)
            return 0;
        int result = PingServer(1);
        if (!findWebSocketConn(connectionId))
            return 0;
        if (pass == ClosePasses)
            return -51;
        if (result < 0)
            return 0;
    }
}

int tWS::CloseAllConnections() {
    // Ids first: closing one connection may remove others from the list meanwhile.
    std::vector<int32_t> ids;
    for (int i = 0; i < connections.GetCount(); ++i)
        ids.push_back(connections[i]->id);
    for (int32_t id : ids)
        CloseConnection(id);
    return 0;
}

_tWebSocketConInfo* tWS::findWebSocketConn(int connectionId) {
    if (connectionId < 0)
        return nullptr;
    // A request's connection is looked up when it is taken, checked and answered.
    if (lastFound && lastFound->id == connectionId)
        return lastFound;
    for (int i = 0; i < connections.GetCount(); ++i)
        if (connections[i]->id == connectionId)
            return lastFound = connections[i];
    return nullptr;
}

void tWS::setError(const char* text) {
    lastError = text ? text : "";
    errorFlag = true;
}

void tWS::AddAllowedOrigin(const char* origin) {
    if (origin && *origin)
        allowedOrigins.emplace_back(origin);
}

void tWS::ClearAllowedOrigins() {
    allowedOrigins.clear();
}

bool tWS::IsOriginAllowed(const char* origin) const {
    if (!origin)
        return false;
    // An origin is "scheme://host[:port]": only letters differ by case, and the port is
    // digits, so one case-blind comparison compares scheme and host without case and the
    // port exactly.
    for (const std::string& allowed : allowedOrigins)
        if (allowed == "*" || equalsIgnoringAsciiCase(allowed.c_str(), origin))
            return true;
    return false;
}

int32_t tWS::nextConnectionId() {
    // Never an id that a listed connection holds, and not reused after a close either: a
    // reply to a connection that has gone must not reach a newer one.
    do {
        lastConnectionId = lastConnectionId == INT32_MAX ? 1 : lastConnectionId + 1;
    } while (findWebSocketConn(lastConnectionId) || budget.leftRequests(lastConnectionId));
    return lastConnectionId;
}

int tWS::filterConnection(int fd) {
    // Whoever is refused here costs a lookup and a close: no TLS, no HTTP, no record.
    if (filterPeer(fd) != 0)
        return -1;
    if (static_cast<int>(handshaking.size()) >= maxHandshakes)
        return -1;
    return 0;
}

int tWS::filterPeer(int fd) {
    if (!peerUid)
        return 0;
    std::uint32_t owner = 0;
    const bool found = ownerFinder.peerOwner(fd, owner);
    if (found && owner == *peerUid)
        return 0;
    if (onPeerRefused) {
        try {
            onPeerRefused(found, owner);
        } catch (...) {
        }
    }
    return -1;
}

int tWS::filterOrigin(struct lws* wsi) {
    int length = lws_hdr_total_length(wsi, WSI_TOKEN_ORIGIN);
    if (length <= 0)
        return 0; // no browser: a local program
    std::string origin(static_cast<size_t>(length) + 1, '\0');
    int copied = lws_hdr_copy(wsi, origin.data(), length + 1, WSI_TOKEN_ORIGIN);
    origin.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    if (copied > 0 && IsOriginAllowed(origin.c_str())) {
        // Kept with the connection: what a page's requests may reach depends on it.
        handshakeOrigins[wsi] = std::make_shared<const std::string>(std::move(origin));
        return 0;
    }
    lws_return_http_status(wsi, HTTP_STATUS_FORBIDDEN, nullptr);
    if (onOriginRefused) {
        try {
            onOriginRefused(logText(origin, MaxTextShown).c_str());
        } catch (...) {
        }
    }
    return -1;
}

int tWS::accept(struct lws* wsi, _tWebSocketConInfo* record, bool serverSide) {
    handshaking.erase(wsi);
    if (localhostOnly) {
        char address[16] = {};
        const char* peer = lws_get_peer_simple(wsi, address, sizeof address);
        if (!peer || strcmp(address, "127.0.0.1") != 0) {
            lwsl_err("Connection Refused from IP: %s\n", address);
            return -1;
        }
    }
    record->buffer = new tString();
    record->wsi = wsi;
    record->closeRequested = false;
    record->closing = false;
    record->readingToApply = false;
    record->serverSide = serverSide;
    record->origin = nullptr;
    record->held = nullptr;
    if (auto origin = handshakeOrigins.find(wsi); origin != handshakeOrigins.end()) {
        record->origin = new std::shared_ptr<const std::string>(std::move(origin->second));
        handshakeOrigins.erase(origin);
    }
    // Its bytes count against its origin's (a local program's against all local programs'):
    // a client that splits them over many connections is still one owner.
    record->backlog = serverSide ? new tWSBacklog(backlogBounds, LWS_PRE, &budget,
                                                  record->origin ? **record->origin : std::string())
                                 : nullptr;
    record->id = nextConnectionId();
    connections.Add(record);
    connectedCount++;
    return 0;
}

void tWS::unregister(_tWebSocketConInfo* record) {
    if (lastFound == record)
        lastFound = nullptr;
    for (int i = 0; i < connections.GetCount(); ++i) {
        if (connections[i] == record) {
            connections.Remove(i);
            connectedCount--;
            break;
        }
    }
    noteFreed(record);
    delete record->buffer;
    record->buffer = nullptr;
    delete record->origin;
    record->origin = nullptr;
    // A page may send and leave: what it asked for is still carried out, and counts in the
    // budget until it is.
    returnHeldRequests(record);
    if (record->backlog) {
        record->backlog->dropReplies();
        record->backlog->leaveRequests(record->id);
    }
    delete record->backlog;
    record->backlog = nullptr;
    releaseWhereAllowed();
}

void tWS::noteFreed(const _tWebSocketConInfo* record) {
    const long long partial = record->buffer ? record->buffer->Capacity() : 0;
    const tWSBacklog* backlog = record->backlog;
    // A connection that has received a megabyte has filled the library's receive buffer of it
    // (1 MiB each, so a burst of whole messages on many connections leaves hundreds of MiB).
    // Summed over the connections that go: many that each held a little leave as much behind
    // as a few large ones (800 that each left a reply of 0.9 MiB unread kept 257 MiB).
    if (backlog)
        freedSinceGiveBack +=
            backlog->unsentByteCount() + backlog->sentByteCount() + backlog->receivedByteCount();
    freedSinceGiveBack += partial;
    if (freedSinceGiveBack >= GiveBackBytes)
        heapToGiveBack = true;
}

int tWS::collect(struct lws* wsi, _tWebSocketConInfo* record, const void* in, size_t len) {
    tString* buffer = record->buffer;
    if (!buffer)
        return 0;
    // A server connection being closed has had its message dropped: what still comes of it
    // is neither kept nor counted.
    if (record->backlog && record->closing)
        return 0;
    // Asked once: the library's call checks its log level each time.
    const bool final = lws_is_final_fragment(wsi) != 0;
    if (len > 0) {
        long long needed = static_cast<long long>(buffer->Length()) + static_cast<long long>(len);
        // A message that no string can hold, or a server connection's message past its share
        // of the budget: the connection is closed and the message dropped.
        if (needed > static_cast<long long>(glbMaxStringSize) - 2 ||
            (record->backlog && needed > budget.bounds.maxMessageBytes)) {
            noteFreed(record);
            buffer->mpCleanUp();
            if (record->backlog)
                record->backlog->partialDropped();
            return -1;
        }
        try {
            // Room doubles, so a message of many fragments is not copied once per fragment.
            if (needed + 1 > buffer->Capacity()) {
                long long room = std::max(needed + 1, 2LL * buffer->Capacity());
                room = std::min(room, static_cast<long long>(glbMaxStringSize) - 1);
                buffer->Unlink(static_cast<int>(room));
            }
            buffer->Concat(static_cast<const char*>(in), static_cast<int>(len));
        } catch (tAssertException* e) {
            delete e;
            buffer->mpCleanUp();
            if (record->backlog)
                record->backlog->partialDropped();
            return -1;
        }
        // Counted as it arrives: a message never finished holds its bytes all the same.
        if (record->backlog && !final) {
            record->backlog->partialArrived(len);
            applyReading(record);
        }
    }
    if (final) {
        const size_t length = static_cast<size_t>(buffer->Length());
        // The collected characters change hands, no copy; the next message starts a new buffer.
        // Behind its connection's requests left waiting, if any.
        std::deque<tWebSocketReceived>& queue = record->held ? *record->held : receivedMessages;
        queue.emplace_back(std::move(*buffer), record->id,
                           record->origin ? *record->origin : std::shared_ptr<const std::string>());
        buffer->mpCleanUp();
        if (record->backlog) {
            record->backlog->requestQueued(length);
            applyReading(record);
        }
    }
    return 0;
}

int tWS::writeable(struct lws* wsi, _tWebSocketConInfo* record) {
    if (record->closeRequested) {
        // Replies queued before the close go first, as far as the socket takes them; a client
        // that does not read them is closed all the same once CloseConnection's passes are up.
        if (record->backlog && record->backlog->hasReplies() && !record->closing) {
            writeReplies(record);
            if (record->backlog->hasReplies() || record->closing)
                return record->closing ? -1 : 0;
        }
        record->closeRequested = false;
        record->closing = true;
        return -1;
    }
    if (record->backlog)
        return writeReplies(record) ? 0 : -1;
    _tWebSocketSend* send = pendingSend;
    if (send && send->wsi == wsi && !send->written && !record->closing) {
        writeMessage(send);
        // A failed write leaves the connection unusable: have the library close it.
        if (send->result < 0) {
            record->closing = true;
            return -1;
        }
    }
    return 0;
}

int tWS::webSocketCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                           size_t len) {
    if ((static_cast<int>(reason) > LWS_CALLBACK_RAW_ADOPT &&
         reason != LWS_CALLBACK_CLIENT_CLOSED) ||
        !wsi)
        return 0;
    if (reason == LWS_CALLBACK_FILTER_NETWORK_CONNECTION) {
        // wsi is the listener here, in the one context a listening endpoint makes.
        tWS* self = static_cast<tWS*>(lws_context_user(lws_get_context(wsi)));
        if (!self)
            return 0;
        try {
            return self->filterConnection(static_cast<int>(reinterpret_cast<intptr_t>(in)));
        } catch (...) {
            return -1;
        }
    }
    const lws_protocols* protocol = lws_get_protocol(wsi);
    if (!protocol || !protocol->user)
        return 0;
    tWS* self = static_cast<tWS*>(protocol->user);
    auto* record = static_cast<_tWebSocketConInfo*>(user);
    // Nothing may unwind through the library's C frames.
    try {
        if (reason == LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED && !self->clientContext) {
            self->handshaking.insert(wsi);
            return 0;
        }
        if (reason == LWS_CALLBACK_WSI_DESTROY) {
            self->handshaking.erase(wsi);
            self->handshakeOrigins.erase(wsi);
        }
        if (isClientReason(reason))
            return self->clientCallback(wsi, reason, record, in, len);
        switch (reason) {
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            // The peer was checked at accept.
            return self->filterOrigin(wsi);
        case LWS_CALLBACK_ESTABLISHED:
            return record ? self->accept(wsi, record, true) : -1;
        case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
            // The library answers the close on its own; replies from now on would be dropped.
            if (record)
                record->closing = true;
            return 0;
        case LWS_CALLBACK_CLOSED:
        case LWS_CALLBACK_CLIENT_CLOSED:
        case LWS_CALLBACK_RAW_CLOSE:
            if (self->pendingSend && self->pendingSend->wsi == wsi)
                self->pendingSend->wsi = nullptr;
            if (record)
                self->unregister(record);
            return 0;
        case LWS_CALLBACK_RECEIVE:
        case LWS_CALLBACK_CLIENT_RECEIVE:
        case LWS_CALLBACK_RAW_RX:
            return record ? self->collect(wsi, record, in, len) : 0;
        case LWS_CALLBACK_CLIENT_WRITEABLE:
        case LWS_CALLBACK_SERVER_WRITEABLE:
        case LWS_CALLBACK_CLIENT_HTTP_WRITEABLE:
        case LWS_CALLBACK_RAW_WRITEABLE:
            return record ? self->writeable(wsi, record) : 0;
        default:
            return 0;
        }
    } catch (tAssertException* e) {
        delete e;
        return -1;
    } catch (...) {
        return -1;
    }
}
