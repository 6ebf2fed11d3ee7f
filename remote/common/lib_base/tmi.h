// Optional accounting of heap memory per thread. Allocation sites report blocks or byte
// counts; while accounting is active for the calling thread, two counters of that thread move
// with them: the memory counter and the control counter. A per-thread debug flag logs every
// change of the memory counter to "./tmi.log".
//
// Accounting is active for a thread only when the process is "in main" (tmi::initFromMain),
// the thread is registered (every thread starts registered) and counting is on for it. This
// program never calls initFromMain, so every counting call returns at once and every reading
// is 0; the hooks stay at their call sites all the same.
#pragma once

#include <atomic>
#include <cstdint>

#include "critsec.h"
#include "vxbase.h"

// Serialises the lines of the accounting log, so that lines of different threads do not
// interleave.
extern tCriticalSection crLog;

namespace tmi {

// One thread's accounting record. Only its own thread changes it; another thread may read
// it (getMemoryForThread), hence relaxed atomics rather than plain fields.
struct ThreadRecord {
    std::atomic<unsigned char> registered{1};
    std::atomic<unsigned char> counting{0};
    std::atomic<int64_t> memory{0};
    std::atomic<int64_t> controlMemory{0};
    std::atomic<unsigned char> debug{0};
    std::atomic<unsigned int> threadId{0};
    std::atomic<void*> threadObject{nullptr}; // the tThread that registered, or null
};

// Sets "in main"; opens "./tmi.log" (emptied) as the log when that file exists and no log is
// open yet. Returns the existence test's result (non-zero: absent) when the file is absent or
// a log is already open, else the new descriptor.
int initFromMain();
void exitFromMain();
unsigned char isInMain();

namespace thread {

// Registers the calling thread with its tThread object; returns its record.
ThreadRecord* addThread(void* threadObject);
void removeThread();
void startCountingMemory();
void stopCountingMemory();
// 1 when accounting is active for the calling thread.
unsigned char isCountingMemory();
// When active: change the memory counter (block may be null) and return the new value, else 0.
long addMemory(long size, void* block);
long removeMemory(long size, void* block);
// When active: change the control counter. Returns the control counter (unchanged when not
// active).
long addControlMemory(long size);
long removeControlMemory(long size);
long getMemory();
long getControlMemory();
void setMemory(long size);
void setControlMemory(long size);
// Another thread's memory counter, when in main and that record is registered and counting.
long getMemoryForThread(void* record);
void setDebugFlag();
void clearDebugFlag();

} // namespace thread

// The change line of the log for one addition (increase true) or subtraction; exposed so the
// format can be checked without a log file.
// "* incr[X] threadId=%u prevsize=%ld change=%ld newsize=%ld addr=%ld\n", X without a block.
int formatChangeLine(char* out, int size, bool increase, bool withBlock, unsigned int threadId,
                     long before, long change, long after, long address);

} // namespace tmi

void VXAddMemPtr(void* block);
void VXFreeMemPtr(void* block);
void VXAddMemPtrGen(void* block);
void VXFreeMemPtrGen(void* block);
long VXAddMemTmplSize(long size);
long VXFreeMemTmplSize(long size);
long VXFreeMemSize(long size);
void vxsetusedmemleak(long size);
// The calling thread's counters while the process-wide "memory used active" flag is set.
long vxgetusedmem();
long vxgetusedmemleak();
unsigned char vxGetMemUsedActived();
// Sets the process-wide flag and starts (non-zero) or stops counting for the calling thread.
void vxSetMemUsedActived(unsigned char active);
void vxSetMemUsedActivedRuntime(unsigned char active);
unsigned char vxGetMemUsedActivedRuntime();
void vxMemBeginThread();
void vxMemEndThread();
void vxgetmeminfo(char* out);
// Prints a "negative memsize" line when the calling thread's memory figure is negative.
void VXCheckMemSize(char const* function, char const* source, int line);
// Prints a "negative memsize" line when size is negative.
void VXCheckMemSize(long size, char const* function, char const* source, int line);
// "OBJECT" .. "LIBCJSON" for kinds 1 to 13, "UNKNOW" otherwise.
char const* vxgetmemtypestr(eMemTypeList kind);
