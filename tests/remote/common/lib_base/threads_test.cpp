// The thread framework: starting threads (resume kinds, stacks, ids), their end (observers,
// auto-free, exceptions), the registry (slots, look-ups, counts, user messages, shutdown) and
// fault recovery. Faults run in a fresh run of this binary per case, with the console error
// log in the case's temporary folder; they are skipped in sanitizer builds, whose own fault
// handling the handlers would replace.
#include "threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testsupport.h"
#include "threadstubs.h"
#include "vxbase.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set from the GCC address and thread sanitizer macros; the fault test skips itself when this is
// 1.
#define ONDREL_SANITIZED 1
#else
#define ONDREL_SANITIZED 0
#endif

namespace {

using testsupport::readFile;
using testsupport::TempDir;

// Polls until pred holds or timeoutMs passes; whether it held.
bool waitFor(const std::function<bool()>& pred, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Checks pred before the deadline, so a pred already true returns at once; otherwise polls
    // every 2 ms and returns false only once the deadline has passed with pred still false.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each TestThread::Terminate call takes the next value, so terminatedAt orders calls across
// threads; it is never reset, so only comparisons within one test mean anything.
std::atomic<int> terminateSequence{0};

// A thread whose work is a function; it records what the framework does to it.
class TestThread : public ThreadStubs<tThread> {
public:
    using Body = std::function<void(TestThread&)>;
    TestThread(tThreadList* list, Body body, eThreadType kind = ttThread,
               unsigned char autoFree = 0, unsigned long stack = 0)
        : ThreadStubs(list, autoFree, 0, stack), body(std::move(body)), kind(kind) {}
    // Auto-free threads delete themselves, so a test learns of the deletion only through this
    // external flag.
    ~TestThread() override {
        if (deleted != nullptr)
            deleted->store(true);
    }

    eThreadType Type() override { return kind; }
    int Execute() override {
        // Records the kernel id of the thread actually running the body, which tests compare with
        // the id Resume returned.
        executeThread.store(static_cast<unsigned int>(gettid()));
        entered.store(true);
        body(*this);
        // Stays false when the body throws, since the store is skipped.
        finished.store(true);
        return 0;
    }
    void ClearUserMsgList() override { cleared++; }
    char const* ComputerName() override { return computer.c_str(); }
    // Records the call count and global order, then defers to the base so the real stop request
    // still happens.
    void Terminate(unsigned char kill) override {
        terminateCalls++;
        terminatedAt.store(++terminateSequence);
        tThread::Terminate(kill);
    }
    // Called when an observed thread ends; stores who ended and its kill flag.
    void Notification(tThread* thread, unsigned char kill) override {
        notifiedBy.store(thread);
        notifiedKill.store(kill);
    }

    // Blocks the body until release() or a stop request.
    void waitForRelease() {
        // Also leaves on a stop request, so list shutdown can end a body that was never released.
        while (!released.load() && !Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void release() { released.store(true); }
    void waitForEnd() {
        // Requires a published ThreadId as well as a stopped procedure; the wait's false result
        // after ten seconds is ignored.
        waitFor([&] { return !ProcedureRunning() && ThreadId() != 0; });
    }

    Body body;
    eThreadType kind;
    std::string computer = "host";
    std::atomic<bool> released{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<unsigned int> executeThread{0};
    std::atomic<int> terminateCalls{0};
    std::atomic<int> terminatedAt{0};
    std::atomic<int> cleared{0};
    std::atomic<tThread*> notifiedBy{nullptr};
    std::atomic<int> notifiedKill{-1};
    // Null unless a test points it at its own flag.
    std::atomic<bool>* deleted = nullptr;
};

void untilReleased(TestThread& t) {
    t.waitForRelease();
}

// Ignores release(); only a stop request ends this body, which makes shutdown tests depend on the
// list terminating it.
void untilTerminated(TestThread& t) {
    while (!t.Terminated())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A started thread that waits in its body until released; it is released and waited for
// when the object goes.
class Running {
public:
    Running(tThreadList* list, eThreadType kind = ttThread, std::string computer = "host")
        : thread(list, untilReleased, kind) {
        thread.computer = std::move(computer);
        unsigned int id = 0;
        // rtWaitStart means the thread runs once construction returns; started keeps Resume's
        // result.
        started = thread.Resume(rtWaitStart, id);
    }
    // Releasing before waiting lets the body return, so the member thread is not destroyed while
    // it still runs.
    ~Running() {
        thread.release();
        thread.waitForEnd();
    }
    unsigned int id() { return thread.ThreadId(); }
    TestThread thread;
    bool started = false;
};

// ---------------------------------------------------------------------------------------------
// Thread objects

TEST(Thread, ConstructionWithoutAListFails) {
    try {
        // A null list makes the constructor throw, and the test checks the recorded file and line.
        TestThread thread(nullptr, untilReleased);
        FAIL() << "no failure";
    } catch (tAssertException* e) {
        EXPECT_STREQ(e->file, "remote/common/lib_base/threads");
        EXPECT_EQ(e->line, 1500u);
        delete e;
    }
}

TEST(Thread, KindNames) {
    const struct {
        int kind;
        const char* name;
    } cases[] = {{0, "Thread"},          {3, "RmtSockThread"},     {8, "SockServer"},
                 {39, "4GLJobThread"},   {42, "RestServerThread"}, {43, "*** UNKNOW ***"},
                 {255, "*** UNKNOW ***"}};
    // Kinds past the named range, here 43 and 255, all get the same fallback text.
    for (const auto& c : cases)
        EXPECT_STREQ(ThreadTypeStr(static_cast<eThreadType>(c.kind)), c.name) << c.kind;
}

TEST(Thread, ResumeKindsWaitForWhatTheyName) {
    const struct {
        eResumeType kind;
        bool blockBody; // the body waits for release(): kind 2 would wait for ever
        bool runningAtReturn;
        bool finishedAtReturn;
    } cases[] = {
        {rtNoWait, true, false, false},
        {rtWaitStart, true, true, false},
        {rtWaitEnd, false, true, true},
    };
    // rtNoWait returns with the body still blocked, rtWaitStart returns while it runs, and
    // rtWaitEnd (body released beforehand) returns only after it finished and left the list.
    for (const auto& c : cases) {
        tThreadList list;
        TestThread thread(&list, untilReleased);
        if (!c.blockBody)
            thread.release();
        unsigned int id = 0, handle = 0;
        ASSERT_TRUE(thread.Resume(c.kind, id, handle)) << c.kind;
        if (c.runningAtReturn) {
            EXPECT_TRUE(thread.Running()) << c.kind;
        }
        EXPECT_EQ(thread.finished.load(), c.finishedAtReturn) << c.kind;
        if (c.finishedAtReturn) {
            EXPECT_FALSE(thread.Executing());
            EXPECT_FALSE(thread.Linked());
        }
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(id, thread.ThreadId()) << "the kernel id, once published";
        thread.release();
        thread.waitForEnd();
        // The id handed back by Resume is the same gettid value Execute recorded.
        EXPECT_EQ(thread.executeThread.load(), id);
        EXPECT_TRUE(thread.Terminated());
    }
}

TEST(Thread, ResumingARunningThreadStartsNoSecond) {
    tThreadList list;
    std::atomic<int> runs{0};
    TestThread thread(&list, [&](TestThread& t) {
        runs++;
        t.waitForRelease();
    });
    unsigned int first = 0, second = 0;
    ASSERT_TRUE(thread.Resume(rtWaitStart, first));
    // Resuming a running thread hands back the same id and the body runs once.
    ASSERT_TRUE(thread.Resume(rtNoWait, second));
    EXPECT_EQ(first, second);
    thread.release();
    thread.waitForEnd();
    EXPECT_EQ(runs.load(), 1);
}

TEST(Thread, StackIsSixTimesTheArgument) {
    const struct {
        unsigned long argument;
        size_t bytes;
    } cases[] = {{0, 6291456}, {1048576, 6291456}, {131072, 786432}};
    for (const auto& c : cases) {
        tThreadList list;
        std::atomic<size_t> seen{0};
        TestThread thread(
            &list,
            [&](TestThread&) {
                pthread_attr_t attributes;
                size_t size = 0;
                // A GNU extension that reads the running thread's actual attributes; if it fails,
                // size stays 0 and the lower bound check fails.
                if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                    pthread_attr_getstacksize(&attributes, &size);
                    pthread_attr_destroy(&attributes);
                }
                seen = size;
            },
            ttThread, 0, c.argument);
        EXPECT_EQ(thread.StackSize(), c.bytes);
        unsigned int id = 0;
        ASSERT_TRUE(thread.Resume(rtWaitEnd, id));
        // At least what was asked; the C library may hand out the cached stack of a finished
        // thread instead, never more than four times the size asked.
        EXPECT_GE(seen.load(), c.bytes) << c.argument;
        EXPECT_LE(seen.load(), 4 * c.bytes) << c.argument;
        thread.waitForEnd();
    }
}

TEST(Thread, ListedWhileItRunsOnly) {
    tThreadList list;
    Running running(&list);
    ASSERT_TRUE(running.started);
    // While running the thread is found by id, counted and linked; after its end all three revert.
    EXPECT_EQ(list.FindThread(running.id()), &running.thread);
    EXPECT_EQ(list.ThreadCount(), 1u);
    EXPECT_TRUE(running.thread.Linked());
    running.thread.release();
    running.thread.waitForEnd();
    EXPECT_EQ(list.FindThread(running.thread.ThreadId()), nullptr);
    EXPECT_EQ(list.ThreadCount(), 0u);
    EXPECT_FALSE(running.thread.Linked());
}

TEST(Thread, AutoFreeThreadDeletesItself) {
    tThreadList list;
    std::atomic<bool> deleted{false};
    auto* thread = new TestThread(
        &list, [](TestThread&) {}, ttThread, 1);
    thread->deleted = &deleted;
    unsigned int id = 0;
    ASSERT_TRUE(thread->Resume(rtNoWait, id));
    EXPECT_TRUE(waitFor([&] { return deleted.load(); }));
}

TEST(Thread, AnExceptionOutOfExecuteIsPrintedAndEndsTheThread) {
    // A standard exception, a library assertion and a non-class value: each must be caught on the
    // thread, printed, and end it unlinked.
    const std::vector<std::function<void()>> throwers = {
        [] { throw std::runtime_error("boom"); },
        [] { DoAssert("somewhere", 7, "assertion", 0); },
        [] { throw 42; },
    };
    for (size_t i = 0; i < throwers.size(); i++) {
        tThreadList list;
        TestThread thread(&list, [&](TestThread&) { throwers[i](); });
        // Capture starts before Resume because the report is printed on the worker thread.
        testing::internal::CaptureStdout();
        unsigned int id = 0;
        ASSERT_TRUE(thread.Resume(rtWaitEnd, id));
        thread.waitForEnd();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("*** Unexpected exception found ***\n*** tThread::DoExecute() ***\n"),
                  std::string::npos)
            << i << out;
        EXPECT_NE(out.find("Please, contact PLEXA Technology Department.\n"), std::string::npos);
        EXPECT_TRUE(thread.Terminated());
        EXPECT_FALSE(thread.Linked());
    }
}

unsigned int exitedThread = 0;
void recordExit(unsigned int id) {
    exitedThread = id;
}

TEST(Thread, ObserversAndTheExitFunctionHearOfTheEnd) {
    tThreadList list;
    TestThread observer(&list, untilReleased);
    // The thread stops itself with kill 1; the observer is never resumed and only receives
    // Notification.
    TestThread thread(&list, [](TestThread& t) { t.Terminate(1); });
    thread.AddObserver(&observer);
    // The exit hook is process-wide, so it is set only around this run and cleared afterwards.
    tThread::pGlbThreadExitFn = recordExit;
    unsigned int id = 0;
    ASSERT_TRUE(thread.Resume(rtWaitEnd, id));
    thread.waitForEnd();
    tThread::pGlbThreadExitFn = nullptr;
    EXPECT_EQ(observer.notifiedBy.load(), &thread);
    EXPECT_EQ(observer.notifiedKill.load(), 1);
    EXPECT_EQ(exitedThread, id);
}

TEST(Thread, TerminateKeepsAKillOnceAsked) {
    const struct {
        int first; // -1: no earlier request
        int second;
        int kill;
    } cases[] = {{-1, 0, 0}, {-1, 1, 1}, {-1, 7, 1}, {1, 0, 1}, {0, 0, 0}};
    for (const auto& c : cases) {
        tThreadList list;
        TestThread thread(&list, untilReleased);
        if (c.first >= 0)
            thread.Terminate(static_cast<unsigned char>(c.first));
        thread.Terminate(static_cast<unsigned char>(c.second));
        EXPECT_TRUE(thread.Terminated());
        EXPECT_EQ(thread.KillFlag(), c.kill) << c.first << " " << c.second;
    }
}

TEST(Thread, RecoveryFramesArePushedForAThreadOnly) {
    tThreadList list;
    std::atomic<bool> checked{false};
    TestThread thread(&list, [&](TestThread& t) {
        // Inside the procedure a frame is already on top.
        tManageSignal* outer = t.RecoveryFrame();
        EXPECT_NE(outer, nullptr) << "the thread procedure's own frame";
        {
            // A frame built without a thread is not pushed and leaves the top unchanged.
            TMANAGESIGNAL(empty, nullptr, "file", 1);
            EXPECT_FALSE(empty.Pushed());
            EXPECT_EQ(t.RecoveryFrame(), outer);
            // A frame built with the thread becomes the top, links to the previous one and keeps
            // its file and line with a zero jump count.
            TMANAGESIGNAL(frame, &t, "guarded.cpp", 42);
            EXPECT_TRUE(frame.Pushed());
            EXPECT_EQ(t.RecoveryFrame(), &frame);
            EXPECT_EQ(frame.previous, outer);
            EXPECT_STREQ(frame.file, "guarded.cpp");
            EXPECT_EQ(frame.line, 42);
            EXPECT_EQ(frame.jumpCount, 0);
        }
        EXPECT_EQ(t.RecoveryFrame(), outer) << "popped at the end of its scope";
        checked = true;
    });
    unsigned int id = 0;
    ASSERT_TRUE(thread.Resume(rtWaitEnd, id));
    thread.waitForEnd();
    EXPECT_TRUE(checked.load());
    // After the end no frame remains on the thread.
    EXPECT_EQ(thread.RecoveryFrame(), nullptr);
}

TEST(Thread, FixedTexts) {
    char rows[10][256];
    // Filling with 'x' first makes the string checks also prove each row was terminated.
    memset(rows, 'x', sizeof rows);
    getThreadMsg(rows);
    EXPECT_STREQ(rows[0], "Error thread");
    EXPECT_STREQ(rows[4], "theThreadProc -DoExecute()");
    EXPECT_STREQ(rows[9], "Thread Info");
    EXPECT_EQ(threadIDtoVXInt(12345u), 12345);
}

// ---------------------------------------------------------------------------------------------
// Registry

TEST(ThreadList, CountsByKind) {
    tThreadList list;
    // Two job threads and one plain thread, all running until their Running objects go.
    Running a(&list, ttJobThread), b(&list, ttJobThread), c(&list, ttThread);
    ASSERT_TRUE(a.started && b.started && c.started);
    tString text;
    EXPECT_EQ(list.ThreadCountType(text), 3u);
    char expected[256];
    // Each label is right-aligned to 30 columns followed by " ... " and its count: the total
    // first, then Thread before JobThread.
    snprintf(expected, sizeof expected, "%30s ... %u\n%30s ... %u\n%30s ... %u\n", "Total Threads",
             3u, "Thread", 1u, "JobThread", 2u);
    EXPECT_STREQ(text.c_str(), expected);
    EXPECT_EQ(list.ThreadCount(ttJobThread), 2u);
    EXPECT_EQ(list.ThreadCount(ttSockServer), 0u);
    EXPECT_EQ(list.FindThread(ttThread), &c.thread);
    EXPECT_EQ(list.FindThread(ttHttpServer), nullptr);
    tAutoArray<unsigned int> ids;
    list.getThreadHandleList(ids);
    ASSERT_EQ(ids.GetCount(), 2) << "JobThread is a handle-list kind, Thread is not";
    EXPECT_TRUE((*ids[0] == a.id() && *ids[1] == b.id()) ||
                (*ids[0] == b.id() && *ids[1] == a.id()));
}

TEST(ThreadList, LinkPassesOverABusySlot) {
    tThreadList list;
    Running first(&list);
    ASSERT_TRUE(first.started);
    // The first slot held by this thread; the next two threads must not wait for it.
    tThreadNode* held = list.FindThreadWithLock(first.id());
    ASSERT_NE(held, nullptr);
    {
        // These two must start while that slot stays locked; a Link that waited for it would block
        // Resume here.
        Running second(&list), third(&list);
        EXPECT_TRUE(second.started && third.started);
        held->Exit();
        EXPECT_EQ(list.FindThread(second.id()), &second.thread);
        EXPECT_EQ(list.FindThread(third.id()), &third.thread);
        EXPECT_EQ(list.ThreadCount(), 3u);
    }
    // After two threads left, a newcomer links again.
    Running fourth(&list);
    EXPECT_EQ(list.FindThread(fourth.id()), &fourth.thread);
    // Two remain: first and fourth.
    EXPECT_EQ(list.ThreadCount(), 2u);
}

// Adds flag to the int behind context and sets counter to 1; in these tests the visit functions
// return the number of threads visited.
unsigned char countVisit(tThread*, void* context, int& counter, unsigned char flag) {
    counter = 1;
    *static_cast<int*>(context) += flag;
    return 0;
}

TEST(ThreadList, VisitsSkipOrIncludeBusySlots) {
    tThreadList list;
    Running a(&list), b(&list);
    int flags = 0;
    // Two threads visited with flag 1 make flags 2.
    EXPECT_EQ(list.ForAll(countVisit, &flags, 1), 2);
    EXPECT_EQ(flags, 2);

    // Another thread holds b's slot: ForAll passes it over, ForAllTryLock visits it anyway.
    std::atomic<bool> holding{false}, done{false};
    // The slot is locked from a different thread than the test's and held until done is set.
    std::thread holder([&] {
        tThreadNode* node = list.FindThreadWithLock(b.id());
        holding = true;
        waitFor([&] { return done.load(); });
        if (node != nullptr)
            node->Exit();
    });
    waitFor([&] { return holding.load(); });
    // Flag 0 leaves flags unchanged; only the count of visits is checked here.
    EXPECT_EQ(list.ForAll(countVisit, &flags, 0), 1);
    EXPECT_EQ(list.ForAllTryLock(countVisit, &flags, 0), 2);
    done = true;
    holder.join();
}

TEST(ThreadList, AutoFindHoldsTheSlot) {
    tThreadList list;
    Running running(&list);
    // A sentinel that shows whether the guard wrote found; with no process list it is left as is.
    tThread* found = reinterpret_cast<tThread*>(0x1);
    {
        tAutoFindThreadLock none(running.id(), &found); // no process list
        EXPECT_EQ(found, reinterpret_cast<tThread*>(0x1));
    }
    // The guard looks threads up through this process-wide list, which is cleared again at the
    // end.
    glbThreadList = &list;
    {
        tAutoFindThreadLock lock(running.id(), &found);
        EXPECT_EQ(found, &running.thread);
        int ignored = 0;
        int visited = -1;
        // ForAll runs on another thread so the slot locked by the guard counts as busy.
        std::thread([&] { visited = list.ForAll(countVisit, &ignored, 0); }).join();
        EXPECT_EQ(visited, 0) << "the slot stays locked while the guard lives";
    }
    int ignored = 0;
    int visited = -1;
    std::thread([&] { visited = list.ForAll(countVisit, &ignored, 0); }).join();
    EXPECT_EQ(visited, 1);
    glbThreadList = nullptr;
}

TEST(ThreadList, UserMessagesAreClearedForTheMarkedComputer) {
    tThreadList list;
    // Names differ from the mark set below only in letter case for mine.
    Running mine(&list, ttThread, "PC-1"), other(&list, ttThread, "pc-2");
    list.AddThreadUserMsgList(uitostrz(mine.id()));
    // The duplicate id is counted once: three additions give a count of 2.
    list.AddThreadUserMsgList(uitostrz(mine.id()));
    list.AddThreadUserMsgList(uitostrz(other.id()));
    EXPECT_EQ(list.UserMsgCount(), 2);

    list.CheckThreadUserMsgList(); // nothing marked yet
    EXPECT_EQ(mine.thread.cleared.load(), 0);

    // Marks only the thread whose computer name matches, ignoring case.
    list.setClearThreadMsgBox("pc-1");
    EXPECT_EQ(mine.thread.ClearUserMsgsMark(), 1);
    EXPECT_EQ(other.thread.ClearUserMsgsMark(), 0);
    // Clears the marked thread's messages, resets its mark and drops its entry, so the count goes
    // from 2 to 1.
    list.CheckThreadUserMsgList();
    EXPECT_EQ(mine.thread.cleared.load(), 1);
    EXPECT_EQ(other.thread.cleared.load(), 0);
    EXPECT_EQ(mine.thread.ClearUserMsgsMark(), 0);
    EXPECT_EQ(list.UserMsgCount(), 1);

    list.DelThreadUserMsgList(uitostrz(other.id()));
    EXPECT_EQ(list.UserMsgCount(), 0);
}

TEST(ThreadList, WorkerBaseForwardsToTheServedThread) {
    tThreadList list;
    TestThread served(&list, untilReleased);
    // Its ClearUserMsgList defers to tWThreadBase, which forwards to the thread GetSockApp
    // returns.
    class Worker : public ThreadStubs<tWThreadBase> {
    public:
        Worker(tThreadList* list, tThread* served) : ThreadStubs(list, 0, 0, 0), served(served) {}
        eThreadType Type() override { return ttWThread; }
        int Execute() override { return 0; }
        void ClearUserMsgList() override { tWThreadBase::ClearUserMsgList(); }
        tThread* GetSockApp() override { return served; }
        tThread* served;
    };
    Worker worker(&list, &served);
    worker.ClearUserMsgList();
    EXPECT_EQ(served.cleared.load(), 1);
    Worker alone(&list, nullptr);
    alone.ClearUserMsgList(); // nothing to forward to
    EXPECT_EQ(served.cleared.load(), 1);
}

TEST(ThreadList, ClearBeginsOnceAndStopsVisits) {
    tThreadList list;
    auto start = std::chrono::steady_clock::now();
    // Even on an empty list clear takes two passes with a pause each.
    list.clear();
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(950)) << "one 500 ms pause per pass";
    EXPECT_TRUE(list.Clearing());

    // A thread started after clearing began still starts and is listed, but ForAll no longer
    // visits while ForAllTryLock does.
    Running late(&list);
    ASSERT_TRUE(late.started);
    int ignored = 0;
    EXPECT_EQ(list.ForAll(countVisit, &ignored, 0), 0) << "no visits once clearing began";
    EXPECT_EQ(list.ForAllTryLock(countVisit, &ignored, 0), 1);
    list.clear(); // begun already: returns without a pass
    EXPECT_EQ(late.thread.terminateCalls.load(), 0);
}

TEST(ThreadList, ClearStopsWorkerKindsFirst) {
    tThreadList list;
    // Both bodies end only when terminated, so clear itself must stop them.
    TestThread server(&list, untilTerminated, ttSockServer);
    TestThread worker(&list, untilTerminated, ttJobThread);
    unsigned int id = 0;
    ASSERT_TRUE(server.Resume(rtWaitStart, id));
    ASSERT_TRUE(worker.Resume(rtWaitStart, id));
    list.clear();
    EXPECT_TRUE(server.finished.load());
    EXPECT_TRUE(worker.finished.load());
    EXPECT_EQ(list.ThreadCount(), 0u);
    ASSERT_GT(worker.terminatedAt.load(), 0);
    // The job thread is terminated before the socket server and gets kill flag 1.
    EXPECT_LT(worker.terminatedAt.load(), server.terminatedAt.load());
    EXPECT_EQ(worker.KillFlag(), 1);
    server.waitForEnd();
    worker.waitForEnd();
}

// ---------------------------------------------------------------------------------------------
// Fault recovery, each case in a fresh run of this binary.

struct FaultRun {
    // exited and exitStatus come from waitpid; signal is set only when the child was killed by
    // one.
    bool exited = false;
    int exitStatus = -1;
    int signal = 0;
    std::string consoleLog, out, err;
};

// Re-runs this binary filtered to the child case, passing the scenario and a console error log
// path inside a fresh temporary folder, and sends its standard output and error to files there.
FaultRun runFaultChild(const std::string& scenario) {
    TempDir dir;
    std::string self = testsupport::selfPath();
    std::string logVariable = "PLEXA_CONSOLEERROR=" + dir.file("console_error.log");
    std::string scenarioVariable = "ONDREL_FAULT_SCENARIO=" + scenario;
    std::string filter = "--gtest_filter=ThreadFaultInChild.Scenario";
    std::string outPath = dir.file("out"), errPath = dir.file("err");
    std::vector<char*> environment;
    // Any inherited console-error variable is dropped so the child sees only the one pointing into
    // dir; 19 is the length of that prefix.
    for (char** e = environ; *e != nullptr; e++)
        if (strncmp(*e, "PLEXA_CONSOLEERROR=", 19) != 0)
            environment.push_back(*e);
    environment.push_back(logVariable.data());
    environment.push_back(scenarioVariable.data());
    environment.push_back(nullptr);
    char* arguments[] = {self.data(), filter.data(), nullptr};

    FaultRun run;
    // The child removes its core limit, redirects, and execs; _exit(127) on any failure skips the
    // parent's exit handlers in the copy.
    pid_t child = fork();
    if (child == 0) {
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore); // the expected crash leaves no core file
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0)
            _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        execve(self.c_str(), arguments, environment.data());
        _exit(127);
    }
    int status = 0;
    // Blocks with no timeout until the child ends.
    waitpid(child, &status, 0);
    run.exited = WIFEXITED(status);
    run.exitStatus = run.exited ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // dir lives until return, so the files are still there to read.
    run.consoleLog = readFile(dir.file("console_error.log"));
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

TEST(ThreadFault, ListedThreadsRecoverOthersEndTheProcess) {
    if (ONDREL_SANITIZED)
        GTEST_SKIP() << "the sanitizer's own fault handling would be replaced";
    const struct {
        const char* scenario;
        int signal;      // the signal reported
        bool survives;   // the process goes on (else it ends by SIGSEGV)
        const char* out; // expected on standard output
    } cases[] = {
        {"listed-segv", SIGSEGV, true, "exception count1\n"},
        {"listed-sigbus", SIGBUS, true, "exception count1\n"},
        {"listed-frame", SIGSEGV, true,
         "Application Server: tManageSignal(threads.hpp) error: 1\n"},
        {"unlisted", SIGSEGV, false, ""},
        {"main", SIGSEGV, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        FaultRun run = runFaultChild(c.scenario);
        char received[64];
        snprintf(received, sizeof received, " Signal #%3d received               \n", c.signal);
        // Both the console log and standard error must carry the header and signal line; "Jump
        // THR: " appears only when the thread recovered.
        for (const std::string* stream : {&run.consoleLog, &run.err}) {
            EXPECT_NE(stream->find("Application Server Error: thread @"), std::string::npos)
                << *stream;
            EXPECT_NE(stream->find(received), std::string::npos) << *stream;
            EXPECT_EQ(stream->find("Jump THR: ") != std::string::npos, c.survives) << *stream;
        }
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        // A surviving child exits 0 after printing "child alive"; otherwise it dies by SIGSEGV and
        // logs that no thread was found.
        if (c.survives) {
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
            EXPECT_NE(run.out.find("child alive"), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.signal, SIGSEGV) << run.out << run.err;
            EXPECT_NE(run.consoleLog.find("Application Server Error: Unable to find thread @"),
                      std::string::npos)
                << run.consoleLog;
            EXPECT_NE(run.consoleLog.find(" - free: -1 terminated: -1\n"), std::string::npos)
                << run.consoleLog;
            EXPECT_EQ(run.out.find("child alive"), std::string::npos);
        }
    }
}

// volatile keeps the write through this null pointer from being optimised away.
int* volatile nowhere = nullptr;

// The child of the fault cases: runs only when the scenario variable is set.
TEST(ThreadFaultInChild, Scenario) {
    const char* scenario = std::getenv("ONDREL_FAULT_SCENARIO");
    // In a normal run the variable is absent and this case skips.
    if (scenario == nullptr)
        GTEST_SKIP() << "runs only as the child of ThreadFault";
    std::string name = scenario;
    std::atomic<bool> deleted{false};
    tThreadList* privateList = new tThreadList;
    // A prefix test: "unlisted" does not start with "listed", so it and "main" fault with no
    // process list set.
    bool listed = name.rfind("listed", 0) == 0;
    if (listed)
        glbThreadList = privateList;

    // The empty default serves "main", whose fault is raised on the main thread after the worker
    // is gone.
    TestThread::Body body = [](TestThread&) {};
    if (name == "listed-segv" || name == "unlisted")
        body = [](TestThread&) { *nowhere = 1; };
    else if (name == "listed-sigbus")
        body = [](TestThread&) { raise(SIGBUS); };
    else if (name == "listed-frame")
        body = [](TestThread& t) {
            TMANAGESIGNAL(frame, &t, __FILE__, __LINE__);
            // After the jump execution goes on here, with the fault behind it.
            if (t.cleared.fetch_add(1) == 0)
                raise(SIGSEGV);
        };
    // Auto-free, so the child waits on the deleted flag rather than the object.
    auto* thread = new TestThread(privateList, body, ttThread, 1);
    thread->deleted = &deleted;
    unsigned int id = 0;
    ASSERT_TRUE(thread->Resume(rtWaitEnd, id));
    EXPECT_TRUE(waitFor([&] { return deleted.load(); }));
    if (name == "main")
        raise(SIGSEGV);
    // Reached only when the process survived; flushed so the parent finds it in the out file.
    vxprintf("child alive\n");
    fflush(stdout);
}

} // namespace
