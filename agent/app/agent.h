// Agent: the application object, one per process, published in `application` by the run
// mode that makes it. It owns the local log and the WebSocket application, runs the start-up
// checks (pending Extras update, port probe, TLS set-up), starts and stops the server, and is
// the one door through which every part of the system writes to the local log.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agentsettings.h"
#include "applicationlog.h"
#include "requestlog.h"

class QuboAgentWebSocket;
class TLocalLog;
typedef struct ossl_provider_st OSSL_PROVIDER;

class Agent : public RequestLog, public AgentSettings {
public:
    explicit Agent(int port);
    // Stops the worker first, then lets the local log write its closing lines.
    virtual ~Agent();

    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // The start-up checks; true when the agent may start.
    bool initialize();
    // True when something already accepts connections on the port of 127.0.0.1 (a bounded
    // probe: a listener that accepts nothing cannot hold the start).
    bool checkLocalPortInUse(int port);
    void initSSL();
    void termSSL();
    // Starts the server and its worker; true when it runs (also when it ran already). A
    // worker that has ended is final: a later start does nothing and gives false.
    bool start();
    // Asks the worker to stop and waits for it, at most 10 seconds.
    bool stop();
    // The stop sequence: worker stopped, TLS use ended, WebSocket application deleted.
    bool finalize();

    // Switching on opens the log file; when it cannot be used the switch stays off
    // (getLocalLog()->whyNotWriting() says why).
    void setUseLocalLog(bool on);
    bool isLocalLogEnabled() override;
    void writeLocalLog(const char* text, bool withTime) override;
    // The RCV/SND line of one message of the request road.
    void writeLocalLog(unsigned short msgId, unsigned short handle, const char* threadId,
                       const char* sessionId, bool received, std::int64_t size,
                       bool elapsed) override;

    // What the handlers read of the application (see agentsettings.h).
    std::vector<std::pair<std::string, std::string>> printerPortMap() override;
    void setHttpTrace(bool on) override { bLogHttpFuncs = on; }
    bool httpTrace() override { return bLogHttpFuncs; }

    // Completes a pending update of the Extras items beside the executable (see agent.cpp).
    void completeExtrasUpdate();

    QuboAgentWebSocket* getWebSocket() const { return webSocket.get(); }
    TLocalLog* getLocalLog() const { return localLog.get(); }
    int getPort() const { return port; }

    std::unique_ptr<QuboAgentWebSocket> webSocket;
    int port;
    std::unique_ptr<TLocalLog> localLog;
    // Written by the main thread, read by every thread that writes console output. Once the
    // file opened it stays on: a rotation never leaves the log off.
    std::atomic<bool> localLogEnabled{false};
    // The HTTP trace switch of the profile and HTTP handlers (worker thread only).
    bool bLogHttpFuncs = false;
    // LOGJUMPSERVER of section AGENT above 0; nothing acts on it on this platform.
    bool logJumpServer = false;
    OSSL_PROVIDER* legacyProvider = nullptr;
    OSSL_PROVIDER* defaultProvider = nullptr;
    bool sslInitialised = false;
    // EXTRASHASH of section AGENT: the hash of the installed Extras items.
    std::string extrasHash;
};

// The start that console and tray mode share: the start-up checks, then the server. False
// after the failure line ("Could not initialize!" or "Could not start!"); a server that did
// not start is finalized.
bool startAgent(Agent& agent);

// The application object of a mode: made with its port, published in `application` while it
// exists and taken out of it before it goes, so that no console line reaches a freed object.
class ModeAgent {
public:
    explicit ModeAgent(int port) : agent(std::make_unique<Agent>(port)) {
        application = agent.get();
    }
    ~ModeAgent() { application = nullptr; }
    ModeAgent(const ModeAgent&) = delete;
    ModeAgent& operator=(const ModeAgent&) = delete;

    Agent* operator->() const { return agent.get(); }
    Agent& operator*() const { return *agent; }

private:
    std::unique_ptr<Agent> agent;
};
