// tPoolingGET: the wake-up thread of a client WebSocket connection. While the connection
// lives, it sends the application server a GET every minute through an endpoint of its own,
// carrying the server's cookie and taking back the one the server sets. After more than three
// failed wake-ups (the count never falls) it tries once a second and reports itself failed:
// Send and Receive of the endpoint that started it answer with their error codes from then on.
//
// It shares with that endpoint only `running` and `failed`, both under its lock. The endpoint
// stops it (DoKill) and waits until it has left its thread list before deleting it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "threads.h"
#include "tws.h"

class tPoolingGET : public tThread {
public:
    // Copies every text; the thread owns its copies. clientCAFile and applicationPath are the
    // starting endpoint's, so that the wake-ups reach and verify the same server.
    tPoolingGET(const char* host, int port, bool useTLS, const tString& cookie, tThreadList* list,
                const tString& clientCAFile, const tString& applicationPath);
    ~tPoolingGET() override;

    eThreadType Type() override { return ttThread; }
    int Execute() override;
    char const* clName() override { return "tPoolingGET"; }
    unsigned char isMonitorEnabled() override;
    void SendUserMsg(tString&) override {}
    void ClearUserMsgList() override {}
    void DoAppKill() override;
    void DoKill() override;
    char const* ComputerName() override { return nullptr; }
    char const* UserName() override { return nullptr; }

    // Set after more than three failed wake-ups; never cleared.
    bool Failed();

    // 10 ms steps between two wake-ups: 6,000 (a minute). Tests shorten it.
    static int CountdownSteps();
    static void SetCountdownSteps(int steps);

private:
    bool keepRunning();

    // 1 while the thread shall go on. Set on construction, so that a stop asked for before
    // the body runs is not lost (it hides the framework's flag of the same name).
    int32_t running = 1;
    tCriticalSection lock;
    tString host;
    int port;
    bool useTLS;
    tString cookie;
    // The wake-ups' own endpoint: made by Execute, dropped before the thread leaves its list.
    std::unique_ptr<tWS> wakeEndpoint;
    bool failed = false;
    tString clientCAFile;
    tString applicationPath;

    static std::atomic<int> countdownSteps;
};
