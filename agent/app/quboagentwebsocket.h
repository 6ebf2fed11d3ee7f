// QuboAgentWebSocket: the agent's WebSocket application. It owns the TLS endpoint on the
// agent's port, the one worker thread that services it and takes every received request to
// its reply, the terminals of the sessions, and the stop of worker, endpoint and (through
// bExit) process.
//
// Two threads meet here. The main thread constructs, starts, asks to stop and destroys; the
// worker runs pingServer and everything it calls, and is the only thread that touches the
// endpoint after start, the terminals and webAppVersion.
//
// The request road and the worker are in quboagentwebsocket.cpp; the built-in actions
// ("get-info", "setSrvInfo", ...) in quboagentactions.cpp; the headless browser's end and the
// clean-up of headless profiles in quboagentheadless.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "descriptorreclaimer.h"
#include "quboagentbufferreader.h"
#include "requestlog.h"
#include "terminaltable.h"
#include "twsbacklog.h"
#include "twsrefusallimit.h"

// The budget of what the endpoint's clients hold at once: PLEXA_BUDGETLIMIT, bytes, lowers its
// limit, never raises it (tests that move the budget's worth of bytes on the wire do it at a
// fraction of the cost), every bound that follows from the limit scaled alike.
tWSBudgetBounds budgetBoundsFromEnvironment();

class QuboAgentBufferWriter;
class ReceiveMessageBase;
class TTerminalMessageHook;
class tWS;
class tWSWaker;

class QuboAgentWebSocket {
public:
    // Makes the endpoint with its peer check on; opens no port. The local log, when given,
    // outlives this object.
    explicit QuboAgentWebSocket(RequestLog* log = nullptr);
    // Stops the worker, waits for it without limit, then frees the terminals and endpoint.
    ~QuboAgentWebSocket();

    QuboAgentWebSocket(const QuboAgentWebSocket&) = delete;
    QuboAgentWebSocket& operator=(const QuboAgentWebSocket&) = delete;

    // Certificate and key beside the executable, TLS server on the port, worker thread.
    // 0 on success (also while the worker runs, which is left untouched); -100 when a file is
    // missing, the server context cannot be made, or the worker has ended (which is final).
    int start(int port);
    // Worker only: closes all connections, marks the stop, deletes the endpoint, sets bExit.
    void stop();
    // Main thread: asks the worker to stop and waits for it, at most 10 seconds.
    void stopPingServer();
    void setHeadless(std::string browserName, std::string profileGuid);
    // The browser origins allowed to connect ("*": any); applied to every endpoint made.
    void setAllowedOrigins(std::vector<std::string> origins);

    // The worker's body: service passes of at most waitMs, each followed by the drain.
    void pingServer(int waitMs);
    // Ends the headless browser of a launch: every process of the user whose command line
    // holds the profile's GUID.
    void closeHeadlessBrowserInstances();

    // The headless profiles (quboagentheadless.cpp). Their root: "ondrel-headless" in the
    // temporary folder, one folder per headless start, named by its GUID.
    static std::string headlessProfileRoot();
    // Removes every profile folder under the root that no browser holds any more. Nothing in
    // the agent runs it on its own.
    void cleanHeadlessDir();
    // True when the folder is a folder of the user (not a link) and none of its lock files
    // ("lockfile", "lock", "SingletonLock") is locked.
    bool canDelHeadlessTempDir(std::string folder);
    // True when the file exists and is locked; a name that cannot be opened (a link, another
    // user's file) counts as locked.
    bool isBrowserLockfileLocked(std::string path);

    bool isRunning() const { return workerStarted.load() && !workerEnded.load(); }
    bool hasEnded() const { return workerEnded.load(); }

    // The road of one request (worker thread). origin: the Origin its connection's handshake
    // named, "" for a local program.
    void onRead(const char* bytes, std::uint32_t length, int connectionId,
                const std::string& origin = std::string());
    void execMessage(QuboAgentBufferReader* reader, QuboAgentBufferWriter* writer,
                     int connectionId, const std::string& origin);
    // Runs the message on the pair's terminal; a QuitException deletes the terminal.
    void execMessage(TTerminalMessageHook* terminal, const std::string& sessionId,
                     const std::string& threadId, ReceiveMessageBase* message);
    void execAction(QuboAgentBufferReader* reader, QuboAgentBufferWriter* writer, int connectionId,
                    const std::string& origin);
    // The pair's terminal, made on first use for the origin that names it. A terminal belongs
    // to the origin that made it ("" a local program): for any other origin the answer is null,
    // and that request is not carried out (one page must not reach another's credentials,
    // files or sockets by naming its session). Null too when the terminal bounds leave no room
    // for a new pair (terminaltable.h).
    TTerminalMessageHook* getTerminal(const std::string& sessionId, const std::string& threadId,
                                      const std::string& origin = std::string());
    void deleteTerminal(const std::string& sessionId, const std::string& threadId);
    // The number of terminals of all sessions.
    std::size_t terminalCount() const;
    // Ends the terminal unused longest (of all, or of the origin that owns the descriptors
    // named by owner), when it has had no request for the idle time and its request is not the
    // one running; false when there is none. What the descriptor door asks for while the worker
    // serves.
    bool endUnusedTerminal(DescriptorOwner owner = kNoOwner);

    // The agent's local address towards the server of the URL, for the terminal: the first one
    // found serves that terminal (its localIp), and its lookup counts against the terminal's
    // share of the lookup slots. Empty when it cannot be had.
    std::string getLocalIp(std::string serverUrl, const TTerminalMessageHook& terminal);
    // Whether webAppVersion holds a version above major.minor.patch.
    bool isWebAppVersionGreater(int major, int minor, int patch);

    // Makes the terminals instead of plain new TTerminalMessageHook (tests give them fixed
    // handlers of their own). Set before start.
    std::function<TTerminalMessageHook*()> terminalFactory;

    bool headless = false;
    std::string browserName;
    std::string profileGuid;
    int port = 0;
    std::string webAppVersion;
    // The hashes the agentUpdate action compares with what the server offers: the agent's
    // own (never set, so any offered agent hash is an update) and the installed Extras'.
    std::string agentHash;
    std::string extrasHash;

private:
    // What the descriptor door asks of the worker: an unused terminal ended.
    struct TerminalReclaimer final : DescriptorReclaimer {
        explicit TerminalReclaimer(QuboAgentWebSocket& app) : app(app) {}
        bool reclaimDescriptors(DescriptorOwner owner) override {
            return app.endUnusedTerminal(owner);
        }
        QuboAgentWebSocket& app;
    };

    // How long the worker has served no client (launch mode ends the agent after a while).
    struct NoClientTimer {
        bool running = false;
        std::chrono::steady_clock::time_point since;
    };

    // The status of every reply frame.
    static constexpr std::int32_t statusOk = 200;

    tWS* makeEndpoint();
    // The steps of pingServer. True once a launched browser has left the agent without a
    // client for longer than its limit.
    bool noClientLimitReached(tWS* ep, NoClientTimer& timer);
    // One service pass of at most waitMs (none while requests wait), then a drain of at most
    // drainBatch requests; the pass's result.
    int servePass(tWS* ep, int waitMs);
    // Carries out queued requests oldest first: at most `most` of them within the drain's time
    // slice (at least one), or with most below 0 every one queued.
    void drain(tWS* ep, int most);
    // Whether a reply to the connection can still go out (it is open and not closing).
    bool connectionOpen(int connectionId);
    // The local log's line on why the worker ends.
    void logExitReason(int lastResult, bool timedOut);
    // One received message to its reply; a failure of this one request is reported and
    // ends nothing else.
    void handleRequest(const char* bytes, std::uint32_t length, int connectionId,
                       const std::string& origin);
    // The pair's terminal for the origin, or null with the refusal's (rate-limited) line. The
    // terminal found is the running one until the request ends; the caller names its origin
    // the owner of the descriptors the request makes from then on (ScopedDescriptorOwner with
    // terminals.ownerOfLast(), descriptorreclaimer.h).
    TTerminalMessageHook* terminalFor(const std::string& sessionId, const std::string& threadId,
                                      const std::string& origin);
    // Prints the line through vxprintf unless its cause was told within the refusal interval;
    // the line then carries how many of that cause went untold. The line, made only when it is
    // told, ends with "\n".
    void tellRefusal(const std::string& cause, const std::function<std::string()>& line);
    bool isLocalLogEnabled();
    void writeLocalLog(const char* text, bool withTime);
    void writeLocalLog(unsigned short msgId, unsigned short handle, const std::string& threadId,
                       const std::string& sessionId, bool received, std::int64_t size);
    // The session and thread ids at their fixed places of a frame; prints the failure line
    // and answers false when one cannot be read.
    static bool readSessionAndThread(QuboAgentBufferReader* reader, std::string& sessionId,
                                     std::string& threadId);
    // Sends the writer's frame on the connection; the send result.
    int sendReply(QuboAgentBufferWriter* writer, int connectionId);
    void markWorkerEnded();
    void agentUpdate(QuboAgentBufferReader* reader, QuboAgentBufferWriter* writer);

    RequestLog* log;
    // Deleted and cleared by the worker; tested by the main thread.
    std::atomic<tWS*> endpoint{nullptr};
    std::shared_ptr<tWSWaker> waker;
    std::vector<std::string> allowedOrigins;
    std::thread worker;
    std::atomic<bool> workerStarted{false};
    std::atomic<bool> workerEnded{false};
    std::atomic<bool> stopRequested{false};
    std::mutex endMutex;
    std::condition_variable endSignal;
    TerminalTable terminals{terminalBoundsFromEnvironment()};
    // The terminal of the request being carried out: never ended to make room, even when the
    // request has outlasted the idle time. Null between requests.
    TTerminalMessageHook* runningTerminal = nullptr;
    TerminalReclaimer reclaimer{*this};
    // How often refusals (peers, origins, terminals of another origin) are told.
    tWSRefusalLimit refusals;
    // The ids and text of the request being read, kept so that their storage serves the next.
    std::string requestSessionId;
    std::string requestThreadId;
    MessageHead requestHead;
};
