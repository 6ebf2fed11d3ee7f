// The base library's thread framework: the thread object tThread, the fault handling that
// reports a fault inside a thread and recovers the threads that may be recovered, and the
// registry tThreadList of running threads with the shutdown of all of them.
//
// A subclass implements Execute and a few identity and control operations; Resume runs it on
// a detached POSIX thread through theThreadProc, which installs the fault handlers, sets a
// recovery point, links the thread into its list, runs Execute and, at the end, unlinks it,
// tells its observers and, for an auto-free thread, deletes the object.
//
// Faults (SIGSEGV, SIGBUS, SIGTRAP; the handlers hold for the whole process once the first
// thread has started): the report goes to the console error log (PLEXA_CONSOLEERROR), to
// standard error and through vxprintf. Only a thread found in glbThreadList, not terminated
// and with a recovery frame jumps back to its recovery point and the process goes on. Any
// other faulting thread (main, worker, an unlisted tThread) gets the exit report and the
// process then ends as a crash: going on with a thread gone and its locks held is not safe.
//
// Flags read by other threads are atomics; waits are polls with fixed sleeps (100 ms in
// Resume, 250 ms at thread end, 500 ms per shutdown pass).
#pragma once

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <pthread.h>

#include "critsec.h"
#include "list.h"
#include "stringz.h"

class TMemoryStream;
class tThread;
class tThreadList;
class tThreadNode;
class tManageSignal;

// What Resume waits for: only that the thread exists, also that Execute is about to run, or
// that the thread has finished.
enum eResumeType { rtNoWait = 0, rtWaitStart = 1, rtWaitEnd = 2 };

enum _eThreadPrior { tpLower = -1, tpNormal = 0, tpHigher = 1 };

// Thread kinds; ThreadTypeStr gives their names.
enum eThreadType : uint8_t {
    ttThread = 0,
    ttWThread = 1,
    ttLSThread = 2,
    ttRmtSockThread = 3,
    ttJobThread = 4,
    ttIPCJobThread = 5,
    ttWebJobThread = 6,
    ttWebJobExThread = 7,
    ttSockServer = 8,
    ttSecureSockServer = 9,
    ttDbgSockThread = 10,
    ttMonitSockThread = 11,
    ttSockClientMonitor = 12,
    ttHttpThread = 13,
    ttHttpServer = 14,
    ttFtpThread = 15,
    ttFtpServer = 16,
    ttRPCThread = 17,
    ttRpcSockThread = 18,
    ttLBSockThread = 19,
    ttHttpsThread = 20,
    ttHttpsServer = 21,
    ttFileRmt = 22,
    ttGenThread = 23,
    ttVtThread = 24,
    ttGenServer = 25,
    ttVtServer = 26,
    ttSockClientListener = 27,
    ttFileServerSockThread = 28,
    ttHttpCfgRefreshThread = 29,
    ttTCPServer = 30,
    ttTCPThread = 31,
    ttJobTCPThread = 32,
    ttRmtWTThread = 33,
    ttBrennTelnetServerThread = 34,
    ttBrennTelnetWTThread = 35,
    ttBrennRmtSockThread = 36,
    ttCompilerThread = 37,
    ttVtJobAppThread = 38,
    tt4GLJobThread = 39,
    ttSQLiteWThread = 40,
    ttSQLiteThread = 41,
    ttRestServerThread = 42,
};

// The kind's name; "*** UNKNOW ***" for a number outside the table.
char const* ThreadTypeStr(eThreadType kind);

// The state flags every thread object has, and the virtual operations in their fixed order.
class tThreadBase {
public:
    tThreadBase() = default;
    virtual ~tThreadBase() = default;
    tThreadBase(const tThreadBase&) = delete;
    tThreadBase& operator=(const tThreadBase&) = delete;

    virtual eThreadType Type() = 0;
    virtual int Execute() = 0;
    virtual char const* clName() = 0;
    virtual int DisableConn() { return 0; }
    virtual int EnableConn() { return 0; }
    virtual int TempDisableConn() { return 0; }
    virtual int GetConnStatus() { return 1; }
    virtual int getMonitorInfo(TMemoryStream*, unsigned char) { return 0; }
    virtual unsigned char isMonitorEnabled() = 0;
    virtual void SendUserMsg(tString& message) = 0;
    virtual void ClearUserMsgList() = 0;
    virtual void DoAppKill() = 0;
    virtual void DoKill() = 0;
    virtual char const* ComputerName() = 0;
    virtual char const* UserName() = 0;
    virtual char const* ThreadComments() { return nullptr; }
    virtual unsigned char Terminated() { return terminated.load(); }
    // Sets terminated; the kill flag becomes 1 when it was 1 or kill is not 0.
    virtual void Terminate(unsigned char kill);
    virtual void showException(char const*, double, double) {}
    // Observer hook: thread has finished, with its kill flag.
    virtual void Notification(tThread* thread, unsigned char kill) {}
    virtual void ThreadDone() = 0;

    // The thread procedure sets it at its start and clears it at its end.
    void ThreadRunning(unsigned char value) { procedureRunning.store(value); }
    unsigned char ProcedureRunning() const { return procedureRunning.load(); }
    // Set when Execute is about to run.
    unsigned char Running() const { return running.load(); }
    unsigned char KillFlag() const { return kill.load(); }

protected:
    std::atomic<unsigned char> running{0};
    std::atomic<unsigned char> terminated{0};
    std::atomic<unsigned char> kill{0};
    std::atomic<unsigned char> procedureRunning{0};
};

class tThread : public tThreadBase {
public:
    // list must not be null (DoAssert). stackSize is multiplied by 6; 0 gives 6 MiB.
    tThread(tThreadList* list, unsigned char autoFree, int callerValue, unsigned long stackSize);
    // If still executing, ThreadDone first; a thread that is not auto-free then waits (250 ms
    // steps) until its procedure has left: the owner must have stopped the work first.
    ~tThread() override;

    // Starts the thread (see eResumeType). True on success, with the kernel thread id in id
    // (the low 32 bits of the POSIX handle when the id was not published in time) and the
    // low 32 bits of the POSIX handle in handle. A thread that runs already is not started
    // again: true with its id.
    bool Resume(eResumeType kind, unsigned int& id, unsigned int& handle);
    bool Resume(eResumeType kind, unsigned int& id);

    // The body theThreadProc runs: link, Execute, terminated, unregister accounting.
    void DoExecute();
    // End of thread: unlink, post the done semaphore (kind 2), wait while Resume still runs,
    // tell the observers, call pGlbThreadExitFn.
    void ThreadDone() override;

    int priority() const { return prior; }
    // Records the priority and sets the running thread's scheduling to first-in-first-out with
    // 0, 2 or -2; the system call's result.
    int setPriority(_eThreadPrior value);

    unsigned int ThreadId() const { return threadId.load(); }
    unsigned long StackSize() const { return stackSize; }
    unsigned char AutoFree() const { return autoFree; }
    unsigned char Linked() const { return linked.load(); }
    unsigned char Executing() const { return executing.load(); }
    int CallerValue() const { return callerValue; }

    tManageSignal* RecoveryFrame() const { return recoveryFrame.load(); }
    void SetRecoveryFrame(tManageSignal* frame) { recoveryFrame.store(frame); }
    // The owner handed to the recovery frame of DoExecute; null, so no frame is pushed there.
    tThread* RecoveryOwner() const { return recoveryOwner; }

    // The accounting figure of this thread (mirrored by the memory accounting) and its peak.
    int64_t MemoryUsed() const { return memoryUsed.load(); }
    int64_t PeakMemoryUsed() const { return peakMemoryUsed.load(); }
    void SetMemoryUsed(int64_t value) { memoryUsed.store(value); }
    void SetPeakMemoryUsed(int64_t value) { peakMemoryUsed.store(value); }

    // The mark tThreadList::setClearThreadMsgBox sets and CheckThreadUserMsgList clears.
    unsigned char ClearUserMsgsMark() const { return clearUserMsgs.load(); }
    void SetClearUserMsgsMark(unsigned char value) { clearUserMsgs.store(value); }

    // Observers are told by Notification when this thread is done; not owned.
    void AddObserver(tThread* observer);
    tCriticalSection& ThreadLock() { return threadLock; }

    // Called with the kernel id of every thread that ends; null unless the program sets it.
    static void (*pGlbThreadExitFn)(unsigned int);

protected:
    friend class tThreadList;
    friend void* theThreadProc(void* argument);

    std::atomic<unsigned int> threadId{0};
    tThread* recoveryOwner = nullptr;
    std::atomic<unsigned char> linked{0};
    pthread_t handle{};
    void* accountingRecord = nullptr;
    int prior = 0;
    tSemaphore doneSemaphore;
    tSemaphore startedSemaphore;
    std::atomic<int> resumeKind{-1};
    std::atomic<unsigned char> resuming{0};
    unsigned char autoFree;
    std::atomic<unsigned char> executing{0};
    tArray<tThread> observers;
    std::atomic<int64_t> memoryUsed{0};
    std::atomic<int64_t> peakMemoryUsed{0};
    std::atomic<unsigned char> clearUserMsgs{0};
    tThreadList* list;
    tThreadNode* slot = nullptr;
    tCriticalSection threadLock;
    unsigned long stackSize;
    int callerValue;
    std::atomic<tManageSignal*> recoveryFrame{nullptr};
};

// A worker-thread base: forwards ClearUserMsgList to the thread that serves its client.
class tWThreadBase : public tThread {
public:
    using tThread::tThread;
    void ClearUserMsgList() override;
    // The thread object that serves this worker's client; none by default.
    virtual tThread* GetSockApp() { return nullptr; }
};

// A recovery frame of a running thread: a fault in the thread jumps back to the innermost
// frame. Pushed only for a non-null thread; popped when it goes out of scope. The jump point
// must be set in the frame of the code being guarded, so frames are made with
// TMANAGESIGNAL below, never by hand.
class tManageSignal {
public:
    tManageSignal(tThread* thread, char const* file, int line);
    ~tManageSignal();
    tManageSignal(const tManageSignal&) = delete;
    tManageSignal& operator=(const tManageSignal&) = delete;

    bool Pushed() const { return thread != nullptr; }
    // Prints "Application Server: tManageSignal(threads.hpp) error: <count>" after a jump.
    void ReportJump();

    volatile int jumpCount = 0;
    sigjmp_buf jumpPoint;
    tManageSignal* previous = nullptr;
    tThread* thread = nullptr;
    char file[512] = {};
    int line = 0;
    int reserved = 0;
};

// Pushes a frame named name for owner and sets its jump point here: after a fault execution
// continues right after this statement.
#define TMANAGESIGNAL(name, owner, file, line)                                                     \
    tManageSignal name((owner), (file), (line));                                                   \
    if (name.Pushed()) {                                                                           \
        if (sigsetjmp(name.jumpPoint, 1) != 0) {                                                   \
            name.ReportJump();                                                                     \
        }                                                                                          \
    }

// The thread procedure, and the fault handlers (sigseg installed; sigseg_exit installed by
// nothing, it only reports).
void* theThreadProc(void* argument);
void sigseg(int signal);
void sigseg_exit(int signal);

// The console error log: PLEXA_CONSOLEERROR, or "console_error.log" in the working
// directory, opened for appending before main; standard error when it cannot be opened.
struct stErrorHandler {
    static FILE* _FdError;
};
// The second report stream: standard error.
extern FILE* PLEXA_fFileLog;

// Fills ten rows with the framework's fixed message texts.
void getThreadMsg(char (*rows)[256]);
int threadIDtoVXInt(unsigned int id);

// ---------------------------------------------------------------------------------------------
// Registry

// One slot of a thread list; its own lock is the slot lock.
class tThreadNode : public tCriticalSection {
public:
    tThreadNode() = default;
    ~tThreadNode() override = default;

    std::atomic<tThread*> thread{nullptr};
    tThreadNode* previous = nullptr;
    std::atomic<tThreadNode*> next{nullptr};
    // Visits without the slot lock (ForAllTryLock) in progress; Unlink waits for them.
    std::atomic<int> visitors{0};
};

using tThreadVisitor = unsigned char (*)(tThread*, void*, int&, unsigned char);

class tThreadList {
public:
    tThreadList();
    // clear(), then the slots are deleted, last first.
    virtual ~tThreadList();
    tThreadList(const tThreadList&) = delete;
    tThreadList& operator=(const tThreadList&) = delete;

    void Link(tThread* thread);
    void Unlink(tThread* thread);

    // The running, non-terminated thread with that kernel id, or null.
    tThread* FindThread(unsigned int id);
    // As FindThread, but returns its slot still locked; the caller releases it.
    tThreadNode* FindThreadWithLock(unsigned int id);
    tThread* FindThread(eThreadType kind);
    unsigned int ThreadCount();
    unsigned int ThreadCount(eThreadType kind);
    // Appends "Total Threads" and one line per kind in use, each "%30s ... %u\n"; the total.
    unsigned int ThreadCountType(tString& out);

    // 0 at once while clearing; otherwise visits every thread whose slot lock can be taken
    // without waiting. The sum of the counters the visits left.
    int ForAll(tThreadVisitor visitor, void* context, unsigned char flag);
    // As ForAll without the clearing test; a thread whose slot is busy is visited too,
    // without the lock (its Unlink waits until the visit is over).
    int ForAllTryLock(tThreadVisitor visitor, void* context, unsigned char flag);
    // Appends a heap copy of the kernel id of every live thread of the handle-list kinds.
    void getThreadHandleList(tAutoArray<unsigned int>& out);

    unsigned char Clearing() const { return clearing.load(); }
    std::atomic<unsigned char>* GetClearingFlagPtr() { return &clearing; }
    unsigned char inPreShutDown();
    int inPreShutDown(unsigned char value);
    unsigned char ShouldWaitPreShutDown();
    int ShouldWaitPreShutDown(unsigned char value);

    void AddThreadUserMsgList(tString id);
    void DelThreadUserMsgList(tString id);
    // Marks every listed thread whose ComputerName equals name (any case).
    void setClearThreadMsgBox(char const* name);
    void CheckThreadUserMsgList();
    int UserMsgCount();

    // Stops every thread: the stop-first kinds, then all, repeating the request every 500 ms
    // until no thread is left. Returns at once when clearing has begun already.
    void clear();

private:
    template <class F> void eachSlot(F f);
    bool isLive(tThread* thread) const;
    unsigned char readPreShutDown(const unsigned char& flag);
    int writePreShutDown(unsigned char& flag, unsigned char value);

    tCriticalSection listLock;
    tCriticalSection clearingLock;
    tCriticalSection preShutDownLock;
    tThreadNode* first;
    std::atomic<tThreadNode*> last;
    std::atomic<unsigned char> clearing{0};
    unsigned char preShutDown = 0;
    unsigned char waitPreShutDown = 0;
    tStringList userMsgList;
    std::atomic<unsigned char> checkUserMsgs{0};
    tCriticalSection userMsgLock;
    unsigned char stopFirst[48] = {};
};

// Holds the slot of the thread with a kernel id locked for its life, with the thread in
// *found (left unchanged when not found or when glbThreadList is null).
class tAutoFindThreadLock {
public:
    tAutoFindThreadLock(unsigned int id, tThread** found);
    virtual ~tAutoFindThreadLock();
    tAutoFindThreadLock(const tAutoFindThreadLock&) = delete;
    tAutoFindThreadLock& operator=(const tAutoFindThreadLock&) = delete;

private:
    tThreadNode* slot = nullptr;
};

// The process's thread list; null unless the program sets it (before threads start, and
// cleared only after they ended). The fault handler and the socket server consult it.
extern tThreadList* glbThreadList;
