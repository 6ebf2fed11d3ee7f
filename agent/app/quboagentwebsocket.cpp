/*
 * Serves the agent's WebSocket endpoint and carries out its requests. start checks the certificate
 * and a key only this user can read, starts the tWS server and a worker thread that runs
 * pingServer; from then on the worker alone serves the network, drains the received requests and
 * turns each into an action or a message answered through the terminal table. The endpoint pointer
 * is atomic and nulled before it is freed, and stopRequested, workerStarted and workerEnded, with
 * endMutex and endSignal, let another thread ask the worker to stop and wait for it.
 * runningTerminal names the terminal of the request being handled and is null between requests.
 */
#include "quboagentwebsocket.h"

#include "logtext.h"
#include "processstate.h"
#include "handlerexceptions.h"
#include "messagebase.h"
#include "privatekey.h"
#include "quboagentbufferreader.h"
#include "quboagentbufferwriter.h"
#include "receivemessagebasefactory.h"
#include "settings.h"
#include "tterminalmessagehook.h"
#include "tws.h"
#include "utils/fs.h"
#include "utils/path.h"
#include "utils/string.h"
#include "vxbase.h"

#include <chrono>
#include <cstdlib>
#include <unistd.h>

namespace {

// Passed with every reply to Send as its budget argument.
constexpr int replyBudget = 1000;

// The drain goes back to a service pass after this many requests or this long, whichever comes
// first, so that new handshakes and other clients are served while a backlog is worked off.
constexpr int drainBatch = 64;
// Checked only after a drain's first request, so each drain takes at least one request even when
// that request outlasts the slice.
constexpr auto drainSlice = std::chrono::milliseconds(10);
// After a drain that held the worker this long (a request that builds a large reply), accepted
// connections still in their handshake get passes for up to this long before the next request:
// under load, beside three reads of 250 MiB, newcomers got one handshake step per read and the
// library ended them after its own time-out.
constexpr auto handshakeWindow = std::chrono::milliseconds(50);
constexpr int binaryMessage = 1; // LWS_WRITE_BINARY
constexpr auto stopWaitLimit = std::chrono::seconds(10);
// No-client limits, counted only once hasLaunchedBrowser is set: 10 s for a headless browser, 180
// s for a visible one.
constexpr long long headlessNoClientLimitMs = 10000;
constexpr long long visibleNoClientLimitMs = 180000;

// Printed for any exception other than an assertion, by the worker and by handleRequest alike.
const char* const catchAllText = "QuboAgentWebSocket::pingServer => catch ...\n";
// The origin of a local program's requests.
const std::string noOrigin;

// Takes ownership of the thrown exception: its texts are copied into the report before it is
// deleted, and the report is printed afterwards.
void reportAssertion(tAssertException* e) {
    vxprintf("QuboAgentWebSocket::pingServer => catch tAssertException* e\n");
    std::string report;
    utils::string::sprintf(report, "%s %s %s %s %u\n",
                           (e->message && *e->message) ? e->message : "assert failed", "in file",
                           e->file ? e->file : "(null)", "at line", e->line);
    delete e;
    vxprintf("%s", report.c_str());
}

} // namespace

// The endpoint exists from construction on, so origins set before start reach it.
QuboAgentWebSocket::QuboAgentWebSocket(RequestLog* requestLog) : log(requestLog) {
    endpoint = makeEndpoint();
}

// stopPingServer waits at most ten seconds, and join then waits for the worker without limit; only
// then are the terminals cleared, because the worker may use them until it ends. The exchange
// leaves a null pointer before the delete, and deleting null is harmless when stop has already
// freed the endpoint.
QuboAgentWebSocket::~QuboAgentWebSocket() {
    stopPingServer();
    if (worker.joinable())
        worker.join();
    // The worker used the terminals up to its last request; it has ended now.
    runningTerminal = nullptr;
    terminals.clear();
    delete endpoint.exchange(nullptr);
}

// Accepts only text that is wholly a decimal number above 0 and below the default limit: "abc" and
// "5000x" fail the parse, 0 and anything at or over the default keep the default bounds.
tWSBudgetBounds budgetBoundsFromEnvironment() {
    const tWSBudgetBounds bounds;
    const char* value = std::getenv("PLEXA_BUDGETLIMIT");
    if (value == nullptr)
        return bounds;
    char* end = nullptr;
    const long long limit = std::strtoll(value, &end, 10);
    if (end == value || *end != 0 || limit <= 0 || limit >= bounds.limit)
        return bounds;
    return bounds.scaledTo(limit);
}

// The callbacks capture this, so the endpoint must not outlive the object; the destructor and stop
// free it.
tWS* QuboAgentWebSocket::makeEndpoint() {
    tWS* ep = new tWS();
    ep->localhostOnly = true;
    ep->budget.bounds = budgetBoundsFromEnvironment();
    for (const std::string& origin : allowedOrigins)
        ep->AddAllowedOrigin(origin.c_str());
    // Every local account can reach 127.0.0.1: only this user's own processes are served.
    ep->peerUid = static_cast<std::uint32_t>(::geteuid());
    // The refusal callbacks run on the worker, inside its service passes.
    ep->onPeerRefused = [this](bool found, std::uint32_t uid) {
        // found is false when the owner of the peer's socket cannot be determined; either way the
        // peer is refused.
        if (found)
            tellRefusal("uid " + std::to_string(uid), [uid] {
                return "WebSocket peer refused: a process of another user (uid " +
                       std::to_string(uid) + ")\n";
            });
        else
            tellRefusal("no owner", [] {
                return std::string(
                    "WebSocket peer refused: the owner of its socket cannot be found\n");
            });
    };
    ep->onOriginRefused = [this](const char* origin) {
        // A null origin is shown as empty. makeLine captures text by reference, which holds
        // because tellRefusal calls it before returning.
        const std::string text = origin ? origin : "";
        // The allow-list is read at start: a change needs a restart.
        tellRefusal("origin " + text, [&text] {
            return "WebSocket origin refused: " + text +
                   " (allow it with ALLOWEDORIGINS in section AGENT of " + Settings::path() +
                   " and restart the agent)\n";
        });
    };
    return ep;
}

// Lines are rate-limited per cause; makeLine runs only when admit lets the line through, so a
// flood of refusals builds no texts. When earlier lines were held back, the final line feed is
// cut, the count of untold ones is appended and the line feed is restored; every line given here
// ends with one.
void QuboAgentWebSocket::tellRefusal(const std::string& cause,
                                     const std::function<std::string()>& makeLine) {
    std::uint64_t untold = 0;
    if (!refusals.admit(cause, tWSRefusalLimit::Clock::now(), untold))
        return;
    const std::string line = makeLine();
    if (untold == 0) {
        vxprintf("%s", line.c_str());
        return;
    }
    std::string told = line.substr(0, line.size() - 1) + tWSRefusalLimit::untoldSuffix(untold);
    vxprintf("%s\n", told.c_str());
}

// The list is always kept, but once the worker has started the running endpoint keeps the origins
// it had.
void QuboAgentWebSocket::setAllowedOrigins(std::vector<std::string> origins) {
    allowedOrigins = std::move(origins);
    if (tWS* ep = endpoint.load(); ep && !workerStarted.load()) {
        ep->ClearAllowedOrigins();
        for (const std::string& origin : allowedOrigins)
            ep->AddAllowedOrigin(origin.c_str());
    }
}

void QuboAgentWebSocket::setHeadless(std::string name, std::string guid) {
    headless = true;
    browserName = std::move(name);
    profileGuid = std::move(guid);
}

// The port is stored even on a repeated call. A repeat answers 0 while the worker runs and -100
// once it has ended; an endpoint freed by stop is made anew.
int QuboAgentWebSocket::start(int startPort) {
    port = startPort;
    if (workerStarted.load())
        return workerEnded.load() ? -100 : 0;
    tWS* ep = endpoint.load();
    if (!ep) {
        ep = makeEndpoint();
        endpoint = ep;
    }

    const std::string dir = utils::path::executableDir();
    std::string certPath, keyPath;
    utils::string::sprintf(certPath, "%splexa_certificate.crt", dir.c_str());
    utils::string::sprintf(keyPath, "%splexa_certificate_key.pem", dir.c_str());
    // A missing certificate, a missing key or a key that others can read each end the start with
    // -100, before anything listens.
    if (!utils::fs::exists(certPath)) {
        vxprintf("Certificate file not find: %s\n", certPath.c_str());
        return -100;
    }
    if (!utils::fs::exists(keyPath)) {
        vxprintf("Private Key file not find:  %s\n", keyPath.c_str());
        return -100;
    }
    std::string complaint;
    if (!privateKeyIsPrivate(keyPath, complaint)) {
        vxprintf("%s", complaint.c_str());
        return -100;
    }
    ep->certFile = certPath.c_str();
    ep->keyFile = keyPath.c_str();
    // A nonzero result from StartServer is handed back unchanged.
    int result = ep->StartServer(port, true);
    if (result != 0) {
        vxprintf("libwebsockets init failed!\n");
        return result;
    }
    // Taken before the worker starts, so stopPingServer can wake it out of its wait in PingServer.
    waker = ep->GetWaker();
    workerStarted = true;
    worker = std::thread([this] { pingServer(10); });
    return 0;
}

// Closes every connection, marks the stop and frees the endpoint after nulling the pointer, so
// later loads see null; bExit then lets the console and tray loops end.
void QuboAgentWebSocket::stop() {
    tWS* ep = endpoint.load();
    if (!ep)
        return;
    ep->CloseAllConnections();
    stopRequested = true;
    endpoint = nullptr;
    delete ep;
    bExit.exchange(1);
}

// Does nothing when there is no endpoint or no worker was ever started. The wake interrupts the
// current service wait; the predicate also covers a worker that ended before the wait began.
void QuboAgentWebSocket::stopPingServer() {
    if (!endpoint.load() || !workerStarted.load())
        return;
    stopRequested = true;
    if (waker)
        waker->Wake();
    bool ended;
    {
        std::unique_lock<std::mutex> lock(endMutex);
        ended = endSignal.wait_for(lock, stopWaitLimit, [this] { return workerEnded.load(); });
    }
    if (!ended && isLocalLogEnabled())
        writeLocalLog("Timeout waiting for Ondrel worker thread to finish!\n", true);
    // An endpoint still present means the worker's own stop has not run.
    if (endpoint.load() && isLocalLogEnabled())
        writeLocalLog("Unable to destroy Ondrel worker thread.\n", true);
}

void QuboAgentWebSocket::markWorkerEnded() {
    // Setting the flag under the mutex keeps the waiter in stopPingServer from missing the
    // notification.
    std::lock_guard<std::mutex> lock(endMutex);
    workerEnded = true;
    endSignal.notify_all();
}

// The loop ends on a stop request, a freed endpoint, the no-client limit or a negative service
// result. However it ends, even through an exception, bExit is set and markWorkerEnded runs last,
// so a waiting stopPingServer is released.
void QuboAgentWebSocket::pingServer(int waitMs) {
    int lastResult = 0;
    bool timedOut = false;
    NoClientTimer noClient;
    // Whatever fails in stop itself must not take the process down with it.
    auto stopQuietly = [this] {
        try {
            stop();
        } catch (tAssertException* e) {
            delete e;
        } catch (...) {
        }
    };
    // While the worker serves, a descriptor that finds no room above the reserve may end the
    // terminal unused longest (descriptorreclaimer.h); only this thread's descriptors ask.
    ScopedDescriptorReclaimer registration(&reclaimer);
    try {
        for (;;) {
            tWS* ep = endpoint.load();
            if (stopRequested.load() || !ep)
                break;
            if (noClientLimitReached(ep, noClient)) {
                timedOut = true;
                break;
            }
            lastResult = servePass(ep, waitMs);
            if (lastResult < 0)
                break;
        }
        // Requests that arrived before the stop are still carried out, each with its reply, those
        // left waiting for their clients to read too.
        if (tWS* ep = endpoint.load()) {
            ep->ReleaseHeldRequests();
            // -1 lifts both the batch and the time limit: every waiting request is carried out.
            drain(ep, -1);
        }
        logExitReason(lastResult, timedOut);
        if (headless)
            closeHeadlessBrowserInstances();
        bExit.exchange(1);
        vxprintf("WebSocket Server interrupted!\n");
        // stop comes last, after the headless browser is ended and bExit is set.
        stop();
    } catch (tAssertException* e) {
        reportAssertion(e);
        stopQuietly();
    } catch (...) {
        vxprintf("%s", catchAllText);
        stopQuietly();
    }
    bExit.exchange(1);
    markWorkerEnded();
}

// Any connected client stops the timer; the first pass without one starts it. With a headless
// browser, a pass at 10.001 s after that start ends the worker, since the limit must be exceeded,
// not merely reached.
bool QuboAgentWebSocket::noClientLimitReached(tWS* ep, NoClientTimer& timer) {
    if (!hasLaunchedBrowser.load())
        return false;
    if (ep->nConnected() >= 1) {
        timer.running = false;
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!timer.running) {
        timer.running = true;
        timer.since = now;
    }
    const long long idleMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - timer.since).count();
    return idleMs > (headless ? headlessNoClientLimitMs : visibleNoClientLimitMs);
}

int QuboAgentWebSocket::servePass(tWS* ep, int waitMs) {
    // With requests still waiting from the last drain, the pass only looks at the network.
    const int result = ep->PingServer(!ep->receivedMessages.empty() ? 0 : waitMs);
    if (result != 0)
        vxprintf("WS Service error! (%d)\n", result);
    // (The clock is read only while a newcomer is in its handshake.)
    const bool newcomers = ep->handshakesUnderWay() > 0;
    const auto drained =
        newcomers ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    drain(ep, drainBatch);
    if (newcomers && std::chrono::steady_clock::now() - drained >= handshakeWindow)
        ep->ServeHandshakes(handshakeWindow);
    return result;
}

// most below zero means no limit of count or time. received is reused for each request; a request
// without origin is handled as a local program's.
void QuboAgentWebSocket::drain(tWS* ep, int most) {
    if (ep->receivedMessages.empty())
        return;
    const auto sliceEnd = std::chrono::steady_clock::now() + drainSlice;
    tWebSocketReceived received;
    for (int taken = 0; most < 0 || taken < most; ++taken) {
        // The clock is read only when a further request waits.
        if (ep->receivedMessages.empty())
            break;
        if (most >= 0 && taken > 0 && std::chrono::steady_clock::now() >= sliceEnd)
            break;
        if (!ep->TakeReceivedMessage(received))
            break;
        handleRequest(received.payload.c_str(),
                      static_cast<std::uint32_t>(received.payload.Length()), received.connectionId,
                      received.origin ? *received.origin : noOrigin);
    }
}

// Parts are joined with " / ", for example "WS Service error (-3) / Interrupted"; when no cause
// applies, the reason is empty.
void QuboAgentWebSocket::logExitReason(int lastResult, bool timedOut) {
    if (!isLocalLogEnabled())
        return;
    std::string reason;
    auto add = [&reason](const std::string& part) {
        if (!reason.empty())
            reason += " / ";
        reason += part;
    };
    if (lastResult != 0)
        add("WS Service error (" + std::to_string(lastResult) + ")");
    if (stopRequested.load())
        add("Interrupted");
    if (timedOut)
        add("No connection timeout");
    std::string line;
    utils::string::sprintf(line, "Exiting Ondrel worker thread. Reason: %s\n", reason.c_str());
    writeLocalLog(line.c_str(), true);
}

void QuboAgentWebSocket::handleRequest(const char* bytes, std::uint32_t length, int connectionId,
                                       const std::string& origin) {
    // One bad request never ends the agent: it gets no reply, and the next one is taken.
    struct RequestEnd {
        QuboAgentWebSocket& app;
        // Its terminal has been used up to now; between requests none is running.
        ~RequestEnd() {
            if (app.runningTerminal)
                app.terminals.touch(app.runningTerminal, TerminalTable::Clock::now());
            app.runningTerminal = nullptr;
        }
    } requestEnd{*this};
    try {
        onRead(bytes, length, connectionId, origin);
    } catch (tAssertException* e) {
        reportAssertion(e);
    } catch (QuitException* e) {
        delete e;
        vxprintf("%s", catchAllText);
    } catch (const TRemoteException&) {
        vxprintf("%s", catchAllText);
    } catch (...) {
        vxprintf("%s", catchAllText);
    }
}

bool QuboAgentWebSocket::isLocalLogEnabled() {
    return log && log->isLocalLogEnabled();
}

void QuboAgentWebSocket::writeLocalLog(const char* text, bool withTime) {
    if (log)
        log->writeLocalLog(text, withTime);
}

void QuboAgentWebSocket::writeLocalLog(unsigned short msgId, unsigned short handle,
                                       const std::string& threadId, const std::string& sessionId,
                                       bool received, std::int64_t size) {
    if (log)
        log->writeLocalLog(msgId, handle, threadId.c_str(), sessionId.c_str(), received, size,
                           false);
}

// The session and thread ids at their fixed places of a frame; prints the failure line
// and answers false when one cannot be read.
bool QuboAgentWebSocket::readSessionAndThread(QuboAgentBufferReader* reader, std::string& sessionId,
                                              std::string& threadId) {
    if (reader->read_session(sessionId) == 0) {
        vxprintf("Fail reading Session ID\n");
        return false;
    }
    if (reader->read_thread(threadId) == 0) {
        vxprintf("Fail reading Thread ID\n");
        return false;
    }
    return true;
}

// ---- The road of one request ------------------------------------------------------------

void QuboAgentWebSocket::onRead(const char* bytes, std::uint32_t length, int connectionId,
                                const std::string& origin) {
    // An empty frame is refused before the reader looks at it.
    QuboAgentBufferReader reader(bytes, length);
    QuboAgentBufferWriter writer;
    if (length == 0) {
        vxprintf("Buffer error, the package doesn't contains a valid buffer. Message size: %d\n",
                 0);
        return;
    }
    if (reader.isAction())
        execAction(&reader, &writer, connectionId, origin);
    else
        execMessage(&reader, &writer, connectionId, origin);
}

bool QuboAgentWebSocket::connectionOpen(int connectionId) {
    tWS* ep = endpoint.load();
    return ep && ep->IsOpen(connectionId);
}

// -50 when the endpoint is gone, the same code execMessage reports as a connection not found.
int QuboAgentWebSocket::sendReply(QuboAgentBufferWriter* writer, int connectionId) {
    char* buffer = writer->getShrinkedSendBuffer();
    std::uint32_t size = writer->getSendBufferSize();
    tWS* ep = endpoint.load();
    if (!ep)
        return -50;
    return ep->Send(buffer, static_cast<int>(size), connectionId, replyBudget, binaryMessage);
}

void QuboAgentWebSocket::execMessage(QuboAgentBufferReader* reader, QuboAgentBufferWriter* writer,
                                     int connectionId, const std::string& origin) {
    // The ids are read into members that outlive the request.
    std::string& sessionId = requestSessionId;
    std::string& threadId = requestThreadId;
    if (!readSessionAndThread(reader, sessionId, threadId))
        return;
    reader->read_message_head(requestHead);
    const vxmsg id = requestHead.id;
    const vxhandlec handle = requestHead.handle;
    // An id of 0 is what a failed read of the message head leaves here.
    if (id == 0) {
        vxprintf("Fail reading Message ID\n");
        return;
    }

    writeLocalLog(id, handle, threadId, sessionId, true, reader->getSize());

    // The class is made before any terminal is looked up, so unknown ids never add a terminal to
    // the table.
    std::unique_ptr<ReceiveMessageBase> message(ReceiveMessageBaseFactory(id, handle));
    // An id without a class cannot be read or executed: no terminal, no reply.
    if (!message)
        return;

    TTerminalMessageHook* terminal = terminalFor(sessionId, threadId, origin);
    if (!terminal)
        return;
    const ScopedDescriptorOwner owner(terminals.ownerOfLast());
    reader->setCharset(terminal->charset);
    // Replies go back from the terminal's charset too, so a CP1251 terminal gets its
    // Cyrillic texts as UTF-8 and not as Latin-1 mojibake.
    writer->setCharset(terminal->charset);
    // The message is read only after the reader has the terminal's charset.
    message->read_buffer(reader);
    execMessage(terminal, sessionId, threadId, message.get());

    writer->write_status(statusOk);
    writer->write_actiontag(QUBOAGENTBUFFER_MESSAGE);
    writer->write_vxhandlec(handle);
    writer->write_vxmsg(id);
    message->write_buffer(writer);
    // The reply is already in the writer; the message is freed before the send.
    message.reset();

    // A client may send and leave: its requests are carried out, but nothing answers them.
    if (!connectionOpen(connectionId))
        return;
    int result = sendReply(writer, connectionId);
    writeLocalLog(id, handle, threadId, sessionId, false, result);
    // A result of 0 or below is a failed send: -50 for a missing connection, -98 for a write
    // time-out.
    if (result <= 0) {
        if (result == -50)
            vxprintf("WebSocket connection not found\n");
        else if (result == -98)
            vxprintf("WebSocket write timeout\n");
        else
            vxprintf("WebSocket write error\n");
    }
}

// A QuitException from the terminal ends that terminal; runningTerminal is cleared first so
// RequestEnd does not stamp a removed terminal. The caller still writes and sends the reply.
void QuboAgentWebSocket::execMessage(TTerminalMessageHook* terminal, const std::string& sessionId,
                                     const std::string& threadId, ReceiveMessageBase* message) {
    try {
        terminal->exec(message);
    } catch (QuitException* quit) {
        if (terminal == runningTerminal)
            runningTerminal = nullptr;
        deleteTerminal(sessionId, threadId);
        delete quit;
    }
}

// The same lookup as terminalFor, but it neither marks the terminal as running nor reports a
// refusal.
TTerminalMessageHook* QuboAgentWebSocket::getTerminal(const std::string& sessionId,
                                                      const std::string& threadId,
                                                      const std::string& origin) {
    TerminalTable::Refusal why;
    return terminals.find(sessionId, threadId, origin, TerminalTable::Clock::now(), terminalFactory,
                          why);
}

// A found terminal becomes the running one. Otherwise otherOrigin means the session and thread are
// held by another origin; every other refusal is reported as a full table. Refusal lines are
// rate-limited per origin.
TTerminalMessageHook* QuboAgentWebSocket::terminalFor(const std::string& sessionId,
                                                      const std::string& threadId,
                                                      const std::string& origin) {
    TerminalTable::Refusal why;
    TTerminalMessageHook* terminal = terminals.find(
        sessionId, threadId, origin, TerminalTable::Clock::now(), terminalFactory, why);
    if (terminal) {
        runningTerminal = terminal;
        return terminal;
    }
    const auto shown = [&origin] {
        return origin.empty() ? std::string("a local program") : logText(origin);
    };
    if (why == TerminalTable::Refusal::otherOrigin)
        tellRefusal("terminal " + origin, [&] {
            return "WebSocket request refused: session " + logText(sessionId) + " thread " +
                   logText(threadId) + " belongs to another origin than " + shown() + "\n";
        });
    else
        tellRefusal("terminals of " + origin, [&] {
            const TerminalBounds& bounds = terminals.bounds();
            return "WebSocket request refused: no terminal for session " + logText(sessionId) +
                   " thread " + logText(threadId) + ": " + shown() + " holds " +
                   std::to_string(terminals.sizeOf(origin)) + " of at most " +
                   std::to_string(bounds.perOrigin) + " (" + std::to_string(terminals.size()) +
                   " of " + std::to_string(bounds.total) + " in all), none unused for " +
                   std::to_string(bounds.idle.count() / 1000) + " s\n";
        });
    return nullptr;
}

void QuboAgentWebSocket::deleteTerminal(const std::string& sessionId, const std::string& threadId) {
    terminals.remove(sessionId, threadId);
}

std::size_t QuboAgentWebSocket::terminalCount() const {
    return terminals.size();
}

bool QuboAgentWebSocket::endUnusedTerminal(DescriptorOwner owner) {
    // runningTerminal is passed so the table knows which terminal the current request is using.
    return terminals.endUnusedLongest(TerminalTable::Clock::now(), runningTerminal, owner);
}
