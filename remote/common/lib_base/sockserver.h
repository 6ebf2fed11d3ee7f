// The error texts of the client-socket code space (GetCUTErrorString) and tSockServer, an
// abstract accepting server that runs as a thread of the base library's framework: it opens a
// listening tSocket and hands the work of each cycle to its subclass (CheckInstances).
#pragma once

#include <memory>

#include "critsec.h"
#include "sockets.h"
#include "stringz.h"
#include "threads.h"

// The English text of a client-socket error code (0 to 125). Any other code gives
// "Error code (<code>) is unexpected.", valid on the calling thread until its next such call.
char const* GetCUTErrorString(int code);

class tSockServer : public tThread {
public:
    // Made in glbThreadList (DoAssert when there is none), auto-free: the thread deletes the
    // server when Execute returns.
    tSockServer();
    // Waits (100 ms steps, at most 150) while subclasses count work in progress, then
    // resets, closes and deletes the listening socket.
    ~tSockServer() override;

    // Every 600 ms until terminated or the process's thread list is cleared: update the
    // memory figures, CheckInstances (when listening), OnAcceptTimeOut. Refresh after cycle
    // 100 and then every 101 cycles; phase 1 becomes 2 after 60 cycles. At the end it wakes
    // and waits for a pending accept and closes the listening socket.
    int Execute() override;
    int DisableConn() override;
    int EnableConn() override;
    int TempDisableConn() override;
    int GetConnStatus() override;
    // Passed on only while the thread is not terminated yet.
    void Terminate(unsigned char kill) override;

    virtual tSocketBase* NewSocket(unsigned int address, unsigned short port, int type);
    virtual tSocketBase* NewSocket(const char* host, unsigned short port, int type);
    // Listens on every interface: 0, or 17 (socket not made), 18 (no bind after the attempts
    // or while the thread list is being cleared), 23 (listen failed), through OnError.
    virtual int ConnectToPort(unsigned short port);
    // Listens on host's address; results as above.
    virtual int ConnectToPort(unsigned short port, tString host);
    virtual void CheckInstances() = 0;
    virtual void Refresh() {}
    virtual bool OnCanAccept(const char*) { return true; }
    virtual void OnAcceptTimeOut() {}
    virtual void OnStatus(const char*) {}
    virtual int OnError(int code) { return code; }

    int SetPort(int value);
    // The stored port, or the listening socket's when that is 0.
    int GetPort();
    // n when it lies between 1 and 32,000 (stored), else -1.
    int SetMaxConnections(int n);
    int GetMaxConnections() const { return maxConnections; }
    int GetNumConnections() const { return numConnections; }
    int SetProtocol(int value) { return protocol = value; }
    int GetProtocol() const { return protocol; }
    int GetPhase() const { return phase.load(); }
    void SetPhase(int value) { phase.store(value); }
    // Runs CheckInstances unless a call is already running; then returns at once.
    void callCheckInstances();
    // How often ConnectToPort tries to bind and how long it waits between tries (30, 1 s).
    void SetBindAttempts(int attempts, unsigned int pauseMs);
    tSocketBase* ListenSocket() const { return listenSocket.get(); }

protected:
    std::unique_ptr<tSocketBase> listenSocket; // from NewSocket
    int maxConnections = 20;
    int numConnections = 0;
    std::atomic<int> phase{0};
    int protocol = 0;
    int port = -1;
    tSemaphore serverSemaphore;
    tCriticalSection serverLockA;
    tCriticalSection serverLockB;
    int connStatus = 0;
    tCriticalSection connStatusLock;
    int activeCount = 0;
    tCriticalSection activeCountLock;
    int checkRunning = 0;
    tCriticalSection checkRunningLock;

private:
    int listenOn(tSocketBase* socket);
    bool listClearing() const;

    int bindAttempts = 30;
    unsigned int bindPauseMs = 1000;
};
