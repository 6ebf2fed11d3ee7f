// QuboAgentWebSocket: the agent's WebSocket application. It owns the TLS endpoint on the
// agent's port, the one worker thread that services it and takes every received request to
// its reply, the terminals of the sessions, and the stop of worker, endpoint and (through
// bExit) process.
//
// Two threads meet here. The main thread constructs, starts, asks to stop and destroys; the
// worker runs pingServer and everything it calls, and is the only thread that touches the
// endpoint after start, the terminals, localIp and webAppVersion.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QuboAgentBufferReader;
class QuboAgentBufferWriter;
class ReceiveMessageBase;
class TTerminalMessageHook;
class tWS;
class tWSWaker;

class QuboAgentWebSocket {
public:
    // Makes the endpoint with its peer check on; opens no port.
    QuboAgentWebSocket();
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
    // Ends the headless browser of a launch.
    void closeHeadlessBrowserInstances();

    bool isRunning() const { return workerStarted.load() && !workerEnded.load(); }
    bool hasEnded() const { return workerEnded.load(); }

    bool isLocalLogEnabled();
    void writeLocalLog(const char* text, bool withTime);
    void writeLocalLog(unsigned short msgId, unsigned short handle, std::string threadId,
                       std::string sessionId, bool received, std::uint64_t size, bool elapsed);

    // The road of one request (worker thread).
    void onRead(const char* bytes, std::uint32_t length, int connectionId);
    void execMessage(QuboAgentBufferReader* reader, QuboAgentBufferWriter* writer,
                     int connectionId);
    int execMessage(const std::string& sessionId, const std::string& threadId,
                    ReceiveMessageBase* message);
    void execAction(QuboAgentBufferReader* reader, QuboAgentBufferWriter* writer, int connectionId);
    TTerminalMessageHook* getTerminal(const std::string& sessionId, const std::string& threadId);
    void deleteTerminal(const std::string& sessionId, const std::string& threadId);
    // The number of terminals of all sessions.
    std::size_t terminalCount() const;

    // The agent's local address towards the server of the URL; the first one found serves the
    // whole process. Empty when it cannot be had.
    std::string getLocalIp(std::string serverUrl);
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
    std::string localIp;

private:
    using ThreadTerminals = std::map<std::string, std::unique_ptr<TTerminalMessageHook>>;

    tWS* makeEndpoint();
    // One received message to its reply; a failure of this one request is reported and
    // ends nothing else.
    void handleRequest(const char* bytes, std::uint32_t length, int connectionId);
    // Sends the writer's frame on the connection; the send result.
    int sendReply(QuboAgentBufferWriter* writer, int connectionId);
    void markWorkerEnded();
    void agentUpdate(QuboAgentBufferReader* reader, QuboAgentBufferWriter* writer);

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
    std::map<std::string, ThreadTerminals> terminals;
};
