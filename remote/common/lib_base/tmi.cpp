/*
 * Keeps per-thread heap accounting in a thread-local record. Every counting call first checks
 * active(), which needs three things: the process is in main, the thread is registered and
 * counting is on. Each change to the memory counter is copied into the registering tThread and,
 * when the thread's debug flag is set and a log is open, written as one line under crLog. The VX
 * hooks at the end feed it: the block hooks measure with malloc_usable_size, the Gen hooks move
 * only the control counter, and the size hooks take byte counts.
 */
#include "tmi.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "threads.h"

tCriticalSection crLog;

namespace {

// Process-wide switches, meant to be set before threads start; atomics so that a late change
// is still a defined read on other threads.
std::atomic<unsigned char> inMain{0};
// Process-wide flag that gates only the readings vxgetusedmem/vxgetusedmemleak and
// vxMemBeginThread; it does not itself start counting on any thread.
std::atomic<unsigned char> bMemUsedActive{0};
// -1 means no log, so every log write is skipped.
std::atomic<int> tcbLogFile{-1};

// Each thread's record starts registered, with no thread object, so counting can run without
// addThread but then nothing is mirrored.
thread_local tmi::ThreadRecord tcb;

const char* const logName = "./tmi.log";

// Plain on/off flags, so relaxed loads are enough. Only the record's own thread writes counting
// and registered.
bool active() {
    return inMain.load(std::memory_order_relaxed) &&
           tcb.registered.load(std::memory_order_relaxed) &&
           tcb.counting.load(std::memory_order_relaxed);
}

// Decimal digits of value with a leading "-" when negative; returns the new position.
int putNumber(char* out, int pos, int size, long long value) {
    char digits[24];
    int n = 0;
    // The negation is done in unsigned arithmetic so the most negative long long gives its
    // magnitude without signed overflow.
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    // The do-while makes 0 print as "0". Digits come out least significant first and are copied
    // back reversed: -305 collects '5','0','3' and writes "-305".
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // When out is full, output stops without notice and no terminator is written. Callers rely
    // only on the returned position.
    if (value < 0 && pos < size)
        out[pos++] = '-';
    while (n > 0 && pos < size)
        out[pos++] = digits[--n];
    return pos;
}

// Copies up to size bytes, with no terminating NUL.
int putText(char* out, int pos, int size, const char* text) {
    while (*text != 0 && pos < size)
        out[pos++] = *text++;
    return pos;
}

void writeLine(const char* line, int length) {
    int fd = tcbLogFile.load();
    if (fd < 0)
        return;
    // The lock keeps whole lines from different threads apart in the shared descriptor.
    tCriticalSectionHold hold(crLog);
    ssize_t ignored = write(fd, line, static_cast<size_t>(length));
    (void)ignored; // a failed write of the accounting log is not reported
}

void logChange(bool increase, long before, long change, long after, void* block) {
    if (!tcb.debug.load(std::memory_order_relaxed) || tcbLogFile.load() < 0)
        return;
    // Fixed text is 51 bytes at most and the five numbers at most 90, so 192 never truncates.
    char line[192];
    int length = tmi::formatChangeLine(line, sizeof line, increase, block != nullptr,
                                       tcb.threadId.load(std::memory_order_relaxed), before, change,
                                       after, reinterpret_cast<long>(block));
    writeLine(line, length);
}

// Copies the counter into tThread::MemoryUsed, where other threads can read it. Does nothing
// unless addThread gave an object.
void mirrorToThread(long value) {
    void* object = tcb.threadObject.load(std::memory_order_relaxed);
    if (object != nullptr)
        static_cast<tThread*>(object)->SetMemoryUsed(value);
}

// Can exceed the requested size, but the add and free hooks measure the same block the same way,
// so their changes cancel.
long usableSize(void* block) {
    return static_cast<long>(malloc_usable_size(block));
}

} // namespace

namespace tmi {

int formatChangeLine(char* out, int size, bool increase, bool withBlock, unsigned int threadId,
                     long before, long change, long after, long address) {
    // Example: increase, no block, thread 12, 100 + 28 = 128 gives "* incrX threadId=12
    // prevsize=100 change=28 newsize=128 addr=0\n".
    int pos = putText(out, 0, size, increase ? "* incr" : "* decr");
    if (!withBlock)
        pos = putText(out, pos, size, "X");
    pos = putText(out, pos, size, " threadId=");
    pos = putNumber(out, pos, size, threadId);
    pos = putText(out, pos, size, " prevsize=");
    pos = putNumber(out, pos, size, before);
    pos = putText(out, pos, size, " change=");
    pos = putNumber(out, pos, size, change);
    pos = putText(out, pos, size, " newsize=");
    pos = putNumber(out, pos, size, after);
    pos = putText(out, pos, size, " addr=");
    pos = putNumber(out, pos, size, withBlock ? address : 0);
    return putText(out, pos, size, "\n");
}

int initFromMain() {
    inMain.store(1);
    // The log's existence is the switch: without a prior "./tmi.log" no log is opened. access
    // returns -1 then, 0 when the file exists.
    int absent = access(logName, F_OK);
    if (absent != 0 || tcbLogFile.load() >= 0)
        return absent;
    // Written only by the owner; never through a link planted in the working directory.
    int fd = open(logName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0200);
    // A failed open stores -1, so logging stays off and -1 is returned.
    tcbLogFile.store(fd);
    return fd;
}

// Every active() turns false at once; the counters and an open log stay as they are.
void exitFromMain() {
    inMain.store(0);
}

unsigned char isInMain() {
    return inMain.load();
}

namespace thread {

// The returned pointer is to the caller's thread-local storage, so it is valid only while that
// thread lives.
ThreadRecord* addThread(void* threadObject) {
    tcb.registered.store(1, std::memory_order_relaxed);
    tcb.threadId.store(static_cast<unsigned int>(gettid()), std::memory_order_relaxed);
    tcb.threadObject.store(threadObject, std::memory_order_relaxed);
    return &tcb;
}

void removeThread() {
    tcb.registered.store(0, std::memory_order_relaxed);
    // Also stops counting, so a later addThread needs startCountingMemory again. The counters are
    // kept.
    tcb.counting.store(0, std::memory_order_relaxed);
}

void startCountingMemory() {
    // Before initFromMain or after removeThread the request is dropped, not deferred.
    if (inMain.load(std::memory_order_relaxed) && tcb.registered.load(std::memory_order_relaxed))
        tcb.counting.store(1, std::memory_order_relaxed);
}

void stopCountingMemory() {
    tcb.counting.store(0, std::memory_order_relaxed);
}

unsigned char isCountingMemory() {
    return active() ? 1 : 0;
}

// Returns 0 when inactive, which looks the same as an active counter at 0. The counter goes
// negative when frees exceed adds.
long addMemory(long size, void* block) {
    if (!active())
        return 0;
    // Load then store, without an atomic add, because only the owning thread writes its record.
    long before = tcb.memory.load(std::memory_order_relaxed);
    long after = before + size;
    tcb.memory.store(after, std::memory_order_relaxed);
    mirrorToThread(after);
    logChange(true, before, size, after, block);
    return after;
}

long removeMemory(long size, void* block) {
    if (!active())
        return 0;
    long before = tcb.memory.load(std::memory_order_relaxed);
    long after = before - size;
    tcb.memory.store(after, std::memory_order_relaxed);
    mirrorToThread(after);
    logChange(false, before, size, after, block);
    return after;
}

// Unlike addMemory, the current control counter is returned even when inactive.
long addControlMemory(long size) {
    if (active())
        tcb.controlMemory.store(tcb.controlMemory.load(std::memory_order_relaxed) + size,
                                std::memory_order_relaxed);
    return tcb.controlMemory.load(std::memory_order_relaxed);
}

long removeControlMemory(long size) {
    if (active())
        tcb.controlMemory.store(tcb.controlMemory.load(std::memory_order_relaxed) - size,
                                std::memory_order_relaxed);
    return tcb.controlMemory.load(std::memory_order_relaxed);
}

long getMemory() {
    return active() ? tcb.memory.load(std::memory_order_relaxed) : 0;
}

long getControlMemory() {
    return active() ? tcb.controlMemory.load(std::memory_order_relaxed) : 0;
}

// Mirrored into the tThread but never logged.
void setMemory(long size) {
    if (!active())
        return;
    tcb.memory.store(size, std::memory_order_relaxed);
    mirrorToThread(size);
}

void setControlMemory(long size) {
    if (active())
        tcb.controlMemory.store(size, std::memory_order_relaxed);
}

long getMemoryForThread(void* record) {
    ThreadRecord* other = static_cast<ThreadRecord*>(record);
    if (other == nullptr || !inMain.load(std::memory_order_relaxed) ||
        !other->registered.load(std::memory_order_relaxed) ||
        !other->counting.load(std::memory_order_relaxed))
        return 0;
    long value = other->memory.load(std::memory_order_relaxed);
    // The query is logged by the caller's debug flag, not the queried thread's.
    if (tcb.debug.load(std::memory_order_relaxed) && tcbLogFile.load() >= 0) {
        // At most 54 bytes are written.
        char line[96];
        int pos = putText(line, 0, sizeof line, "* query threadId=");
        pos = putNumber(line, pos, sizeof line, other->threadId.load(std::memory_order_relaxed));
        pos = putText(line, pos, sizeof line, " size=");
        pos = putNumber(line, pos, sizeof line, value);
        pos = putText(line, pos, sizeof line, "\n");
        writeLine(line, pos);
    }
    return value;
}

void setDebugFlag() {
    tcb.debug.store(1, std::memory_order_relaxed);
}

void clearDebugFlag() {
    tcb.debug.store(0, std::memory_order_relaxed);
}

} // namespace thread
} // namespace tmi

// ---------------------------------------------------------------------------------------------

void VXAddMemPtr(void* block) {
    // Both counters move by the usable size: a block with 24 usable bytes adds 24 to each.
    if (block == nullptr || !vxGetMemUsedActivedRuntime())
        return;
    long size = usableSize(block);
    tmi::thread::addMemory(size, block);
    tmi::thread::addControlMemory(size);
}

void VXFreeMemPtr(void* block) {
    if (block == nullptr || !vxGetMemUsedActivedRuntime())
        return;
    long size = usableSize(block);
    tmi::thread::removeMemory(size, block);
    tmi::thread::removeControlMemory(size);
}

void VXAddMemPtrGen(void* block) {
    if (block != nullptr && vxGetMemUsedActivedRuntime())
        tmi::thread::addControlMemory(usableSize(block));
}

void VXFreeMemPtrGen(void* block) {
    if (block != nullptr && vxGetMemUsedActivedRuntime())
        tmi::thread::removeControlMemory(usableSize(block));
}

// Logged with "X" and addr=0 because there is no block; returns the control counter.
long VXAddMemTmplSize(long size) {
    if (!vxGetMemUsedActivedRuntime())
        return 0;
    tmi::thread::addMemory(size, nullptr);
    return tmi::thread::addControlMemory(size);
}

long VXFreeMemTmplSize(long size) {
    if (!vxGetMemUsedActivedRuntime())
        return 0;
    tmi::thread::removeMemory(size, nullptr);
    return tmi::thread::removeControlMemory(size);
}

long VXFreeMemSize(long size) {
    return VXFreeMemTmplSize(size);
}

void vxsetusedmemleak(long size) {
    if (vxGetMemUsedActivedRuntime())
        tmi::thread::setControlMemory(size);
}

// Needs both the process flag and active(); a thread counting while the flag is clear reads 0
// here.
long vxgetusedmem() {
    return bMemUsedActive.load(std::memory_order_relaxed) ? tmi::thread::getMemory() : 0;
}

long vxgetusedmemleak() {
    return bMemUsedActive.load(std::memory_order_relaxed) ? tmi::thread::getControlMemory() : 0;
}

unsigned char vxGetMemUsedActived() {
    return bMemUsedActive.load();
}

void vxSetMemUsedActived(unsigned char active) {
    // Starts or stops counting for the calling thread only. Other threads follow the flag through
    // vxMemBeginThread.
    bMemUsedActive.store(active);
    vxSetMemUsedActivedRuntime(active);
}

void vxSetMemUsedActivedRuntime(unsigned char active) {
    if (active)
        tmi::thread::startCountingMemory();
    else
        tmi::thread::stopCountingMemory();
}

unsigned char vxGetMemUsedActivedRuntime() {
    return tmi::thread::isCountingMemory();
}

void vxMemBeginThread() {
    if (bMemUsedActive.load(std::memory_order_relaxed))
        tmi::thread::startCountingMemory();
}

void vxMemEndThread() {}

void vxgetmeminfo(char*) {}

void VXCheckMemSize(char const* function, char const* source, int line) {
    // vxgetusedmem is 0 whenever accounting is off, so only a counting thread can report here.
    long size = vxgetusedmem();
    if (size < 0)
        vxprintf("* VXCheckMemSize: negative memsize %d at func [%s] in source [%s] at line %d, "
                 "thread=%d\n",
                 static_cast<int>(size), function, source, line, static_cast<int>(gettid()));
}

void VXCheckMemSize(long size, char const* function, char const* source, int line) {
    if (size < 0)
        vxprintf("* VXCheckMemSize: negative memsize %d at func [%s] in source [%s] at line %d\n",
                 static_cast<int>(size), function, source, line);
}

char const* vxgetmemtypestr(eMemTypeList kind) {
    static const char* const names[] = {
        "OBJECT",         "POOLOBJ", "LSTBUFF", "BUFFER", "BINARYREFBUFFER", "STRREF",  "CHARPAGE",
        "VARLISTHASHTAB", "YACC",    "OPENSSL", "DBAPI",  "LIBXML2",         "LIBCJSON"};
    int index = static_cast<int>(kind);
    // Kinds are 1-based: kind 5 gives names[4], "BINARYREFBUFFER".
    return index >= 1 && index <= 13 ? names[index - 1] : "UNKNOW";
}
