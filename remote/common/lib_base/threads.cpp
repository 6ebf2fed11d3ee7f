/*
 * Runs the program's threads over pthreads and keeps a registry of them. Resume starts a detached
 * thread in theThreadProc, which publishes the kernel id, installs the SIGSEGV, SIGBUS and SIGTRAP
 * handlers, pushes an outermost recovery frame and calls DoExecute, which links the thread into
 * its tThreadList and runs Execute. On a fault, sigseg finds the thread by kernel id and jumps
 * back to its innermost tManageSignal frame; with no frame it reports the fault and re-raises the
 * signal. The registry is a chain of slots, each with its own lock, that is only appended to and
 * whose free slots are reused. ThreadDone unlinks the thread, wakes a waiting Resume, waits for
 * Resume to finish and then notifies the observers.
 */
#include "threads.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tmi.h"
#include "vxbase.h"

namespace {

const char* const threadsSource = "remote/common/lib_base/threads";

// Appending, created private and never through a link planted under the log's name. Only a
// regular file of this user is used: the open happens before main, and a FIFO or a device under that name
// must neither hold the start nor receive the reports (standard error takes them).
FILE* openConsoleErrorLog() {
    // An unset variable falls back to console_error.log in the working directory.
    const char* name = std::getenv("PLEXA_CONSOLEERROR");
    if (name == nullptr)
        name = "console_error.log";
    // O_CLOEXEC keeps the descriptor out of programs started with exec; mode 0600 only applies
    // when the file is created here.
    int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat status {};
    // Only the user's own file: another user can leave one under the name in a shared
    // working folder, and what the reports say is not for him.
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
                    status.st_uid != geteuid())) {
        close(fd);
        fd = -1;
    }
    // If any step fails, stderr is returned, so _FdError is never null.
    FILE* stream = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (stream == nullptr) {
        if (fd >= 0)
            close(fd);
        return stderr;
    }
    return stream;
}

// The fault reports are written straight to the descriptor: a fault may strike while the
// thread holds a stream's buffer, and a report must not wait behind it.
void report(FILE* stream, const char* text, int length) {
    // A partial write resumes after the bytes already written, and EINTR retries. Any other error,
    // or a write of zero bytes, drops the rest silently.
    if (length <= 0)
        return;
    int fd = fileno(stream);
    while (length > 0) {
        ssize_t n = write(fd, text, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<int>(n);
    }
}

// When both streams are the same, for example both stderr, the text is written to it twice.
void reportBoth(const char* text, int length) {
    report(stErrorHandler::_FdError, text, length);
    report(PLEXA_fFileLog, text, length);
}

// The kernel id that theThreadProc stores in threadId and that sigseg looks up. It is not the
// pthread_t kept in handle.
unsigned int kernelThreadId() {
    return static_cast<unsigned int>(gettid());
}

// The per-thread report texts. Each is rebuilt from its template at every fault, so the
// markers the values follow stay in place for the next one. A pointer wider than ten
// characters widens the exit text rather than overwriting the field after it.
thread_local char plexa_thr_signal_rec[128];
// thread_local, so faults in two threads at once never share a text.
thread_local char plexa_thr_signal_exit[160];

void fillSignalRec(unsigned int id, int signal) {
    snprintf(plexa_thr_signal_rec, sizeof plexa_thr_signal_rec,
             "\nApplication Server Error: thread @%12u Signal #%3d received               \n", id,
             signal);
}

// terminated % 10 keeps the last field to one digit.
void fillSignalExit(unsigned int id, void* object, int terminated) {
    snprintf(plexa_thr_signal_exit, sizeof plexa_thr_signal_exit,
             "\nApplication Server Error: Unable to find thread @%12u - #%10p - +%d  \n", id,
             object, terminated % 10);
}

// sa_flags stays zero, so the signal is blocked while sigseg runs. The siglongjmp back to a frame
// saved with sigsetjmp(..., 1) restores the saved mask. The handlers are process-wide and are
// installed again at every thread start. If a sigaction fails, theThreadProc skips DoExecute
// entirely.
bool installFaultHandlers(unsigned int id, tThread* thread) {
    static const struct {
        int number;
        const char* name;
    } signals[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGTRAP, "SIGTRAP"}};
    for (const auto& s : signals) {
        struct sigaction action {};
        action.sa_handler = sigseg;
        sigemptyset(&action.sa_mask);
        if (sigaction(s.number, &action, nullptr) != 0) {
            int error = errno;
            vxprintf("%s%u%s\n", "@@@@ THR: ", id, " @@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@");
            vxprintf("%s%u%s%p%s%-10s%s%03d%s%d%s", "thread: ", id, " (", (void*)thread,
                     ") signal ", s.name, "(", s.number, ") err: ", error, "\n");
            return false;
        }
    }
    return true;
}

void printUnexpectedException() {
    vxprintf("\n****************************************\n");
    vxprintf("*** %s ***\n", "Unexpected exception found");
    vxprintf("*** %s ***\n", "tThread::DoExecute()");
    vxprintf("\n****************************************\n");
    vxprintf("%s %s %s.\n", "Please, contact", "PLEXA", "Technology Department");
}

// Indexed by eThreadType. stopFirst marks the kinds that clear stops in its first pass, and
// handleList marks the kinds that getThreadHandleList reports.
struct KindInfo {
    const char* name;
    bool stopFirst;
    bool handleList;
};

// The order must follow the eThreadType values; the static_assert below checks only the count.
const KindInfo kinds[] = {
    {"Thread", false, false},
    {"WThread", true, false},
    {"LSThread", true, false},
    {"RmtSockThread", true, true},
    {"JobThread", true, true},
    {"IPCJobThread", true, true},
    {"WebJobThread", true, false},
    {"WebJobExThread", true, true},
    {"SockServer", false, false},
    {"SecureSockServer", false, false},
    {"DbgSockThread", true, false},
    {"MonitSockThread", true, false},
    {"SockClientMonitor", true, false},
    {"HttpThread", true, false},
    {"HttpServer", false, false},
    {"FtpThread", true, false},
    {"FtpServer", false, false},
    {"RPCThread", true, false},
    {"RpcSockThread", true, true},
    {"LBSockThread", true, false},
    {"HttpsThread", true, false},
    {"HttpsServer", false, false},
    {"FileRmt", true, false},
    {"GenThread", true, false},
    {"VtThread", true, false},
    {"GenServer", false, false},
    {"VtServer", false, false},
    {"SockClientListener", true, false},
    {"FileServerSockThread", true, false},
    {"HttpCfgRefreshThread", true, false},
    {"TCPServer", false, false},
    {"TCPThread", true, false},
    {"JobTCPThread", true, true},
    {"RmtWTThread", true, false},
    {"BrennTelnetServerThread", false, false},
    {"BrennTelnetWTThread", true, false},
    {"BrennRmtSockThread", true, true},
    {"CompilerThread", false, false},
    {"VtJobAppThread", false, false},
    {"4GLJobThread", false, false},
    {"SQLiteWThread", false, false},
    {"SQLiteThread", false, false},
    {"RestServerThread", true, false},
};
const unsigned int kindCount = sizeof kinds / sizeof kinds[0];
static_assert(sizeof kinds / sizeof kinds[0] == 43, "kinds 0 to 42");

} // namespace

// Opened during static initialisation, before main. Each fault report goes to this stream and to
// PLEXA_fFileLog.
FILE* stErrorHandler::_FdError = openConsoleErrorLog();
FILE* PLEXA_fFileLog = stderr;
// Read by sigseg and tAutoFindThreadLock. While it is null no thread can be found, so every fault
// ends the process.
tThreadList* glbThreadList = nullptr;
void (*tThread::pGlbThreadExitFn)(unsigned int) = nullptr;

char const* ThreadTypeStr(eThreadType kind) {
    // The cast turns a negative kind into a large value, which fails the bound and gets the
    // fallback text.
    return static_cast<unsigned int>(kind) < kindCount ? kinds[kind].name : "*** UNKNOW ***";
}

// rows must hold ten rows of 256 chars; snprintf truncates and terminates each one.
void getThreadMsg(char (*rows)[256]) {
    static const char* const texts[10] = {"Error thread",
                                          "aFreeThread",
                                          "Sorry for this inconvenience",
                                          "Unexpected exception found",
                                          "theThreadProc -DoExecute()",
                                          "Please, contact",
                                          "PLEXA",
                                          "Technology Department",
                                          "Stack Overflow found",
                                          "Thread Info"};
    for (int i = 0; i < 10; i++)
        snprintf(rows[i], 256, "%s", texts[i]);
}

int threadIDtoVXInt(unsigned int id) {
    // Ids above INT_MAX come out negative.
    return static_cast<int>(id);
}

// ---------------------------------------------------------------------------------------------
// Thread objects

void tThreadBase::Terminate(unsigned char killRequest) {
    terminated.store(1);
    // kill is sticky: after Terminate(1), a later Terminate(0) leaves it at 1.
    kill.store(kill.load() == 1 || killRequest != 0 ? 1 : 0);
}

// A nonzero stack size is multiplied by six, so 1048576 becomes 6291456; zero gives 6291456.
tThread::tThread(tThreadList* list, unsigned char autoFree, int callerValue,
                 unsigned long stackSize)
    : autoFree(autoFree), list(list), stackSize(stackSize != 0 ? stackSize * 6 : 6291456UL),
      callerValue(callerValue) {
    if (list == nullptr)
        DoAssert(threadsSource, 1500, nullptr, 0);
}

tThread::~tThread() {
    // A thread still marked executing is unlinked and its observers are notified here.
    if (executing.load())
        ThreadDone();
    // A thread that does not free itself waits, polling every 250 ms, until its procedure clears
    // procedureRunning, so the object outlives the code running on it.
    if (!autoFree) {
        while (procedureRunning.load())
            vxSleep(250);
    }
}

// resuming stays set for the whole call, and ThreadDone waits for it to clear. A nonzero threadId
// means the thread has already started: Resume reports that id and creates nothing.
bool tThread::Resume(eResumeType kind, unsigned int& id, unsigned int& handleOut) {
    resumeKind.store(kind);
    id = 0;
    handleOut = 0;
    resuming.store(1);
    unsigned int known = threadId.load();
    if (known != 0) {
        id = known;
        resuming.store(0);
        return true;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A size that pthread refuses fails the Resume, with no thread created.
    if (stackSize != 0 && pthread_attr_setstacksize(&attributes, stackSize) != 0) {
        pthread_attr_destroy(&attributes);
        resuming.store(0);
        return false;
    }
    pthread_t created{};
    int result = 0;
    // EAGAIN is retried up to ten more times, 100 ms apart, for eleven attempts at most. A
    // threadId that appears meanwhile counts as success.
    for (int attempt = 0;; attempt++) {
        result = pthread_create(&created, &attributes, theThreadProc, this);
        if (result != EAGAIN || attempt == 10)
            break;
        vxSleep(100);
        known = threadId.load();
        if (known != 0) {
            pthread_attr_destroy(&attributes);
            id = known;
            resuming.store(0);
            return true;
        }
    }
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        resuming.store(0);
        return false;
    }
    // Kept for setPriority.
    handle = created;
    // Waits up to 20 × 100 ms, two seconds in all, for the new thread to publish its kernel id.
    for (int sleeps = 0; sleeps < 20 && threadId.load() == 0; sleeps++)
        vxSleep(100);
    // id starts as the low bits of the pthread_t and is replaced by the kernel id once that is
    // known; handleOut keeps the low bits.
    unsigned int low = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(created));
    id = low;
    handleOut = low;
    // rtWaitStart waits at most three times 10 s for the semaphore that DoExecute sets. rtWaitEnd
    // waits without limit for the one that ThreadDone sets.
    if (kind == rtWaitStart) {
        for (int waits = 0; waits < 3; waits++) {
            if (startedSemaphore.Wait(10000))
                break;
        }
    } else if (kind == rtWaitEnd) {
        while (!doneSemaphore.Wait(10000)) {
        }
    }
    known = threadId.load();
    if (known != 0)
        id = known;
    // Last touch of the object: an auto-free thread may be deleted as soon as this is clear.
    resuming.store(0);
    return true;
}

bool tThread::Resume(eResumeType kind, unsigned int& id) {
    unsigned int ignored = 0;
    return Resume(kind, id, ignored);
}

void tThread::DoExecute() {
    // Linking comes first, so the thread is in the registry before running marks it live and
    // before a waiting Resume is woken.
    if (list != nullptr)
        list->Link(this);
    executing.store(1);
    std::set_terminate(TerminateAppServer);
    running.store(1);
    if (resumeKind.load() == rtWaitStart)
        startedSemaphore.Set();
    {
        TMANAGESIGNAL(frame, recoveryOwner, threadsSource, 1879);
        try {
            // A tAssertException is thrown by pointer and deleted here. Every exception ends
            // Execute with the message and goes on to the common end below.
            Execute();
        } catch (tAssertException* e) {
            delete e;
            printUnexpectedException();
        } catch (...) {
            printUnexpectedException();
        }
    }
    // Set once Execute has returned, so the registry no longer counts the thread as live and
    // sigseg no longer jumps into it.
    terminated.store(1);
    tmi::thread::removeThread();
    accountingRecord = nullptr;
}

void tThread::ThreadDone() {
    executing.store(0);
    if (list != nullptr && linked.load())
        list->Unlink(this);
    // Clearing list keeps a later call from unlinking again.
    list = nullptr;
    if (resumeKind.load() == rtWaitEnd)
        doneSemaphore.Set();
    // Observers and the exit function run only after Resume has stopped touching the object.
    while (resuming.load())
        vxSleep(250);
    {
        // The same lock as AddObserver, so an observer added meanwhile does not race the walk.
        // Each observer receives the kill flag.
        tCriticalSectionHold hold(threadLock);
        for (int i = 0; i < observers.GetCount(); i++)
            observers[i]->Notification(this, kill.load());
    }
    if (pGlbThreadExitFn != nullptr)
        pGlbThreadExitFn(kernelThreadId());
}

int tThread::setPriority(_eThreadPrior value) {
    // The value is stored even when it cannot be applied yet.
    prior = value;
    // Only a started thread has a handle worth asking about.
    if (threadId.load() == 0 || !procedureRunning.load())
        return ESRCH;
    // tpNormal maps to 0, tpHigher to 2 and anything else to -2, under SCHED_FIFO.
    sched_param parameters{};
    parameters.sched_priority = value == tpNormal ? 0 : value == tpHigher ? 2 : -2;
    return pthread_setschedparam(handle, SCHED_FIFO, &parameters);
}

void tThread::AddObserver(tThread* observer) {
    tCriticalSectionHold hold(threadLock);
    observers.Add(observer);
}

void tWThreadBase::ClearUserMsgList() {
    // Forwarded to the socket application thread served, under this thread's lock; with none,
    // nothing happens.
    tCriticalSectionHold hold(ThreadLock());
    tThread* served = GetSockApp();
    if (served != nullptr)
        served->ClearUserMsgList();
}

// ---------------------------------------------------------------------------------------------
// Recovery frames, the thread procedure and the fault handlers

tManageSignal::tManageSignal(tThread* owner, char const* source, int sourceLine) {
    // Zeroed even without an owner. The null-owner frame in theThreadProc records nothing, and its
    // destructor restores nothing.
    memset(&jumpPoint, 0, sizeof jumpPoint);
    if (owner == nullptr)
        return;
    thread = owner;
    snprintf(file, sizeof file, "%s", source != nullptr ? source : "");
    line = sourceLine;
    // Frames form a stack per thread through previous. Each destructor restores the one below, so
    // frames must end in reverse order of creation.
    previous = owner->RecoveryFrame();
    owner->SetRecoveryFrame(this);
}

tManageSignal::~tManageSignal() {
    if (thread != nullptr)
        thread->SetRecoveryFrame(previous);
}

void tManageSignal::ReportJump() {
    vxprintf("%s%d\n", "Application Server: tManageSignal(threads.hpp) error: ", jumpCount);
}

void* theThreadProc(void* argument) {
    if (argument == nullptr)
        return nullptr;
    tThread* const self = static_cast<tThread*>(argument);
    // Set first, so the destructor of a thread that does not free itself waits from here on.
    self->ThreadRunning(1);
    const unsigned int id = kernelThreadId();
    // Published here for the polls in Resume and the lookup in sigseg.
    self->threadId.store(id);
    // The later messages and the final delete test read this copy.
    const unsigned char autoFree = self->autoFree;
    self->accountingRecord = tmi::thread::addThread(self);
    // volatile because it lives across sigsetjmp.
    volatile bool jumped = false;
    if (installFaultHandlers(id, self)) {
        // The outermost recovery point: lives as long as this procedure's frame.
        tManageSignal outer(nullptr, nullptr, 0);
        self->SetRecoveryFrame(&outer);
        // The 1 saves the signal mask. A jump comes back here returning jumpCount, which sigseg
        // raises before jumping, so the first jump returns 1.
        if (sigsetjmp(outer.jumpPoint, 1) == 0) {
            self->DoExecute();
        } else {
            jumped = true;
            long count = outer.jumpCount;
            vxprintf("\n****************************************\n*** Unexpected exception found "
                     "*** \n***   theThreadProc - setjmp   *** "
                     "\n****************************************\nPlease, contact PLEXA "
                     "Technology Department.\nThread id %u - exception count%ld\n",
                     id, count);
            vxprintf("%s%10p%s%d \n", "thread ", (void*)self, " aFreeThread: ", autoFree);
            // Only the first jump into this frame runs ThreadDone and showException; later jumps
            // only print.
            if (count == 1) {
                self->ThreadDone();
                self->showException("Exception violation", -1.0, 0.0);
                vxprintf("%s%10p%s\n", "invalid thread ", (void*)self, " delete ");
            }
        }
        // The frame is removed before its scope ends, so sigseg never jumps into a dead frame.
        self->SetRecoveryFrame(nullptr);
    }
    if (jumped)
        vxprintf("%s%10p%s%d \n", "Error thread ", (void*)self, " aFreeThread: ", autoFree);
    // After a first jump this is a second ThreadDone; with list already cleared it does not unlink
    // again.
    self->ThreadDone();
    if (autoFree)
        delete self;
    else
        self->ThreadRunning(0);
    return nullptr;
}

void sigseg(int signal) {
    const unsigned int id = kernelThreadId();
    const unsigned int now = static_cast<unsigned int>(time(nullptr));
    char line[512];
    fillSignalRec(id, signal);
    int length = snprintf(line, sizeof line, "%10u - %s\n", now, plexa_thr_signal_rec);
    reportBoth(line, length);
    vxprintf("%10u%s%s\n", now, " - ", plexa_thr_signal_rec);

    tThreadList* list = glbThreadList;
    tThread* thread = list != nullptr ? list->FindThread(id) : nullptr;
    // A jump needs a found, not-terminated thread with a frame. FindThread also requires running,
    // so a fault after Execute returned, with terminated set, ends the process.
    if (thread != nullptr && !thread->Terminated() && thread->RecoveryFrame() != nullptr) {
        length = snprintf(line, sizeof line, "%s THR: %12u\n", "Jump", id);
        reportBoth(line, length);
        tManageSignal* frame = thread->RecoveryFrame();
        // The count grows with each jump into the same frame.
        frame->jumpCount = frame->jumpCount + 1;
        siglongjmp(frame->jumpPoint, frame->jumpCount);
    }

    int terminated = thread != nullptr ? thread->Terminated() : 0;
    fillSignalExit(id, thread, terminated);
    length = snprintf(line, sizeof line, "%s\n", plexa_thr_signal_exit);
    reportBoth(line, length);
    if (thread != nullptr) {
        // "(delete)" only marks the text; nothing is deleted here.
        bool deleting = !terminated && thread->AutoFree();
        length = snprintf(line, sizeof line,
                          deleting ? "THR: %12u - %10p - %s: %d %s: %d (delete)\n"
                                   : "THR: %12u - %10p - %s: %d %s: %d\n",
                          id, (void*)thread, "free", thread->AutoFree(), "terminated", terminated);
    } else {
        length = snprintf(line, sizeof line, "THR: %12u - %10p - %s: %d %s: %d\n", id,
                          (void*)nullptr, "free", -1, "terminated", -1);
    }
    reportBoth(line, length);

    // No recovery point to return to: end the process as the crash it is. Ending only this
    // thread would hand what it held (locks, half-written state) to the threads that go on, and
    // a faulting worker or main thread would leave an agent that keeps its port and answers
    // nothing. The default action is restored and the signal raised again, unblocked, so the
    // exit status says SIGSEGV.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal);
}

// Only reports the signal and returns; nothing here ends the thread or the process.
void sigseg_exit(int signal) {
    const unsigned int id = kernelThreadId();
    const unsigned int now = static_cast<unsigned int>(time(nullptr));
    char line[256];
    int length =
        snprintf(line, sizeof line, "\n### EXIT ### %10u - %s %s: thread %12u %s %3d %s\n", now,
                 "Plexa", "Application Server Error", id, "Signal", signal, "received (exit)");
    reportBoth(line, length);
    vxprintf("\n%s%10u - %s%s%12u%s%3d%s", "### EXIT ### ", now, "Plexa",
             "Application Server Error: thread ", id, " Signal ", signal, " received (exit)\n");
}

// ---------------------------------------------------------------------------------------------
// Registry

tThreadList::tThreadList() : first(new tThreadNode), last(first) {
    // clear compares these marks with 20. The empty first node keeps first and last non-null while
    // the list lives.
    for (unsigned int k = 0; k < kindCount; k++)
        stopFirst[k] = kinds[k].stopFirst ? 20 : 0;
}

tThreadList::~tThreadList() {
    // Threads are stopped before any node goes, and nodes are then deleted from the tail back
    // through previous.
    clear();
    tCriticalSectionHold hold(listLock);
    tThreadNode* node = last.load();
    while (node != nullptr) {
        tThreadNode* previous = node->previous;
        delete node;
        node = previous;
    }
    first = nullptr;
    last.store(nullptr);
}

// Slots are only ever appended while the list lives, so a walk needs no list lock.
template <class F> void tThreadList::eachSlot(F f) {
    // next is read atomically, so a node appended during a walk is either seen whole or not at
    // all.
    for (tThreadNode* node = first; node != nullptr; node = node->next.load())
        f(node);
}

bool tThreadList::isLive(tThread* thread) const {
    return thread->running.load() && !thread->terminated.load();
}

void tThreadList::Link(tThread* thread) {
    // Reuses the first free slot it can lock at once. The new node is filled before tail->next
    // publishes it, so a walk never meets a half-made node.
    for (tThreadNode* node = first; node != nullptr; node = node->next.load()) {
        if (!node->TryEnter())
            continue; // busy: passed over, never waited for
        if (node->thread.load() == nullptr) {
            node->thread.store(thread);
            thread->slot = node;
            thread->linked.store(1);
            node->Exit();
            return;
        }
        node->Exit();
    }
    tThreadNode* fresh = new tThreadNode;
    fresh->thread.store(thread);
    thread->slot = fresh;
    tCriticalSectionHold hold(listLock);
    tThreadNode* tail = last.load();
    fresh->previous = tail;
    tail->next.store(fresh);
    last.store(fresh);
    thread->linked.store(1);
}

void tThreadList::Unlink(tThread* thread) {
    tThreadNode* node = thread->slot;
    // A thread that was never linked, or was already unlinked, is left alone.
    if (node == nullptr || !thread->linked.load())
        return;
    node->Enter();
    node->thread.store(nullptr);
    thread->slot = nullptr;
    thread->linked.store(0);
    node->Exit();
    // A visit without the slot lock may still be looking at this thread.
    while (node->visitors.load() > 0)
        vxSleep(1);
}

// Enter waits for each slot lock, unlike Link and ForAll. A found slot is returned still locked,
// and the caller must Exit it.
tThreadNode* tThreadList::FindThreadWithLock(unsigned int id) {
    for (tThreadNode* node = first; node != nullptr; node = node->next.load()) {
        node->Enter();
        tThread* thread = node->thread.load();
        if (thread != nullptr && thread->threadId.load() == id && isLive(thread))
            return node;
        node->Exit();
    }
    return nullptr;
}

tThread* tThreadList::FindThread(unsigned int id) {
    tThreadNode* node = FindThreadWithLock(id);
    if (node == nullptr)
        return nullptr;
    tThread* thread = node->thread.load();
    // The lock is released before returning, so the pointer is no longer held in its slot.
    node->Exit();
    return thread;
}

tThread* tThreadList::FindThread(eThreadType kind) {
    for (tThreadNode* node = first; node != nullptr; node = node->next.load()) {
        node->Enter();
        tThread* thread = node->thread.load();
        bool match = thread != nullptr && isLive(thread) && thread->Type() == kind;
        node->Exit();
        if (match)
            return thread;
    }
    return nullptr;
}

unsigned int tThreadList::ThreadCount() {
    unsigned int count = 0;
    eachSlot([&](tThreadNode* node) {
        node->Enter();
        tThread* thread = node->thread.load();
        if (thread != nullptr && isLive(thread))
            count++;
        node->Exit();
    });
    return count;
}

unsigned int tThreadList::ThreadCount(eThreadType kind) {
    unsigned int count = 0;
    eachSlot([&](tThreadNode* node) {
        node->Enter();
        tThread* thread = node->thread.load();
        if (thread != nullptr && isLive(thread) && thread->Type() == kind)
            count++;
        node->Exit();
    });
    return count;
}

// Appends to out without clearing it and skips kinds with no thread. A kind beyond the table
// counts only in the total: two JobThreads plus one thread of kind 50 give "Total Threads ... 3"
// and "JobThread ... 2".
unsigned int tThreadList::ThreadCountType(tString& out) {
    unsigned int perKind[kindCount] = {};
    unsigned int total = 0;
    eachSlot([&](tThreadNode* node) {
        node->Enter();
        tThread* thread = node->thread.load();
        if (thread != nullptr && isLive(thread)) {
            total++;
            unsigned int kind = thread->Type();
            if (kind < kindCount)
                perKind[kind]++;
        }
        node->Exit();
    });
    tString line;
    line.sprintf("%30s ... %u\n", "Total Threads", total);
    out.Concat(line);
    for (unsigned int k = 0; k < kindCount; k++) {
        if (perKind[k] == 0)
            continue;
        line.sprintf("%30s ... %u\n", kinds[k].name, perKind[k]);
        out.Concat(line);
    }
    return total;
}

int tThreadList::ForAll(tThreadVisitor visitor, void* context, unsigned char flag) {
    // Returns 0 once clear has begun. Busy slots are passed over, and each visit's counter is
    // added to the sum.
    if (clearing.load())
        return 0;
    int sum = 0;
    eachSlot([&](tThreadNode* node) {
        if (!node->TryEnter())
            return;
        tThread* thread = node->thread.load();
        if (thread != nullptr) {
            int counter = 0;
            visitor(thread, context, counter, flag);
            sum += counter;
        }
        node->Exit();
    });
    return sum;
}

int tThreadList::ForAllTryLock(tThreadVisitor visitor, void* context, unsigned char flag) {
    // Visits every filled slot, busy or not, and does not check clearing.
    int sum = 0;
    eachSlot([&](tThreadNode* node) {
        bool locked = node->TryEnter() != 0;
        // Without the lock, the visit is announced before the thread is read: Unlink clears
        // the slot before it waits for visits, so either this reads null or Unlink waits.
        if (!locked)
            node->visitors.fetch_add(1);
        tThread* thread = node->thread.load();
        if (thread != nullptr) {
            int counter = 0;
            visitor(thread, context, counter, flag);
            sum += counter;
        }
        if (locked)
            node->Exit();
        else
            node->visitors.fetch_sub(1);
    });
    return sum;
}

void tThreadList::getThreadHandleList(tAutoArray<unsigned int>& out) {
    eachSlot([&](tThreadNode* node) {
        node->Enter();
        tThread* thread = node->thread.load();
        if (thread != nullptr && isLive(thread)) {
            unsigned int kind = thread->Type();
            // Only the kinds marked handleList give their kernel id.
            if (kind < kindCount && kinds[kind].handleList)
                out.Add(new unsigned int(thread->threadId.load()));
        }
        node->Exit();
    });
}

unsigned char tThreadList::readPreShutDown(const unsigned char& flag) {
    // Both flags are read and written only under this lock.
    tCriticalSectionHold hold(preShutDownLock);
    return flag;
}

int tThreadList::writePreShutDown(unsigned char& flag, unsigned char value) {
    preShutDownLock.Enter();
    flag = value;
    return preShutDownLock.Exit();
}

unsigned char tThreadList::inPreShutDown() {
    return readPreShutDown(preShutDown);
}

int tThreadList::inPreShutDown(unsigned char value) {
    return writePreShutDown(preShutDown, value);
}

unsigned char tThreadList::ShouldWaitPreShutDown() {
    return readPreShutDown(waitPreShutDown);
}

int tThreadList::ShouldWaitPreShutDown(unsigned char value) {
    return writePreShutDown(waitPreShutDown, value);
}

// Ids are kept as decimal strings, and a duplicate is ignored.
void tThreadList::AddThreadUserMsgList(tString id) {
    tCriticalSectionHold hold(userMsgLock);
    if (userMsgList.Find(id.c_str()) < 0)
        userMsgList.AddString(id.c_str());
}

void tThreadList::DelThreadUserMsgList(tString id) {
    tCriticalSectionHold hold(userMsgLock);
    int index = userMsgList.Find(id.c_str());
    if (index >= 0)
        userMsgList.DeleteString(index);
}

int tThreadList::UserMsgCount() {
    tCriticalSectionHold hold(userMsgLock);
    return userMsgList.GetCount();
}

// Marks the listed threads whose computer name matches without regard to case. A null name marks
// none but still sets checkUserMsgs.
void tThreadList::setClearThreadMsgBox(char const* name) {
    tCriticalSectionHold hold(userMsgLock);
    for (int i = 0; i < userMsgList.GetCount(); i++) {
        unsigned int id = static_cast<unsigned int>(strtoul(userMsgList.GetString(i), nullptr, 10));
        tThreadNode* node = FindThreadWithLock(id);
        if (node == nullptr)
            continue;
        tThread* thread = node->thread.load();
        char const* computer = thread->ComputerName();
        if (name != nullptr && computer != nullptr && _stricmp(computer, name) == 0)
            thread->SetClearUserMsgsMark(1);
        node->Exit();
    }
    checkUserMsgs.store(1);
}

void tThreadList::CheckThreadUserMsgList() {
    // Does nothing until setClearThreadMsgBox has run.
    if (!checkUserMsgs.load())
        return;
    tCriticalSectionHold hold(userMsgLock);
    int i = 0;
    while (i < userMsgList.GetCount()) {
        tString text(userMsgList.GetString(i));
        unsigned int id = static_cast<unsigned int>(strtoul(text.c_str(), nullptr, 10));
        bool removed = false;
        tThreadNode* node = FindThreadWithLock(id);
        if (node != nullptr) {
            tThread* thread = node->thread.load();
            if (thread->ClearUserMsgsMark()) {
                thread->ClearUserMsgList();
                DelThreadUserMsgList(text);
                thread->SetClearUserMsgsMark(0);
                removed = true;
            }
            node->Exit();
        }
        // After a removal the next entry has moved to index i, so i stays. Entries whose thread is
        // not found are kept.
        if (!removed)
            i++;
    }
    checkUserMsgs.store(0);
}

void tThreadList::clear() {
    // Checked once more under the lock, so only one caller clears; clearing is never reset.
    if (clearing.load())
        return;
    {
        tCriticalSectionHold hold(clearingLock);
        if (clearing.load())
            return;
        clearing.store(1);
    }

    // One walk: calls visit on every thread under its slot lock and counts what it reports.
    // A thread that throws from Type, Terminated or Terminate is passed over.
    auto walk = [&](auto visit) {
        int counted = 0;
        eachSlot([&](tThreadNode* node) {
            node->Enter();
            try {
                tThread* thread = node->thread.load();
                if (thread != nullptr && visit(thread))
                    counted++;
            } catch (tAssertException* e) {
                delete e;
            } catch (...) {
            }
            node->Exit();
        });
        return counted;
    };

    // The workers first, so that no server goes away under a worker it still serves.
    for (;;) {
        // Each round asks every linked worker-kind thread to stop and counts those still linked,
        // repeating every 500 ms until none is left. Kinds outside stopFirst are left to the next
        // pass.
        int counted = walk([&](tThread* thread) {
            unsigned int kind = thread->Type();
            if (kind >= sizeof stopFirst || stopFirst[kind] != 20)
                return false;
            if (!thread->Terminated() && isLive(thread))
                thread->Terminate(1);
            return true;
        });
        vxSleep(500);
        if (counted == 0)
            break;
    }
    for (;;) {
        // Runs until no slot holds a thread, that is, until every thread has unlinked itself in
        // ThreadDone; there is no time limit.
        int remaining = walk([&](tThread* thread) {
            if (!thread->Terminated())
                thread->Terminate(1);
            return true;
        });
        vxSleep(500);
        if (remaining == 0)
            break;
    }
}

// Holds the slot lock for its whole lifetime, so the found thread cannot unlink, because Unlink
// waits in Enter. found is left untouched when nothing is found.
tAutoFindThreadLock::tAutoFindThreadLock(unsigned int id, tThread** found) {
    tThreadList* list = glbThreadList;
    if (list == nullptr)
        return;
    slot = list->FindThreadWithLock(id);
    if (slot != nullptr && found != nullptr)
        *found = slot->thread.load();
}

tAutoFindThreadLock::~tAutoFindThreadLock() {
    if (slot != nullptr)
        slot->Exit();
}
