// The base library's locks: a recursive critical section and two counting semaphores whose
// waits take a limit in milliseconds (0 = no limit) and answer 1 when taken, 0 otherwise.
#pragma once

#include <atomic>
#include <pthread.h>
#include <semaphore.h>

// Sleeps the whole time: a sleep that a signal interrupts goes on with what remains. The
// base library's waits are polls with such fixed sleeps.
void vxSleep(unsigned int milliseconds);

class tCriticalSection {
public:
    tCriticalSection();
    virtual ~tCriticalSection();
    tCriticalSection(const tCriticalSection&) = delete;
    tCriticalSection& operator=(const tCriticalSection&) = delete;

    void Enter();
    // 1 when taken (owner recorded), 0 when another thread holds it.
    int TryEnter();
    // Releases once; the release call's result (0 on success).
    int Exit();

    // The thread that last acquired the lock (0 before any); for diagnosis only.
    pthread_t GetOwner() const { return owner.load(std::memory_order_relaxed); }

private:
    std::atomic<pthread_t> owner{0};
    pthread_mutex_t mutex;
};

// Holds a critical section for the life of the object, so that every way out releases it.
class tCriticalSectionHold {
public:
    explicit tCriticalSectionHold(tCriticalSection& section) : section(section) { section.Enter(); }
    ~tCriticalSectionHold() { section.Exit(); }
    tCriticalSectionHold(const tCriticalSectionHold&) = delete;
    tCriticalSectionHold& operator=(const tCriticalSectionHold&) = delete;

private:
    tCriticalSection& section;
};

class tSemaphore {
public:
    tSemaphore();
    virtual ~tSemaphore();
    tSemaphore(const tSemaphore&) = delete;
    tSemaphore& operator=(const tSemaphore&) = delete;

    int Wait(unsigned int milliseconds);
    int Set();
    // Back to count 0, dropping pending posts; no thread may wait meanwhile.
    int Reset();

private:
    sem_t semaphore;
};

// A semaphore whose waiters give up for good once destroy() was called.
class tMTSemaphore {
public:
    tMTSemaphore();
    virtual ~tMTSemaphore();
    tMTSemaphore(const tMTSemaphore&) = delete;
    tMTSemaphore& operator=(const tMTSemaphore&) = delete;

    int Wait(unsigned int milliseconds);
    int Set();
    void destroy();

private:
    sem_t semaphore;
    std::atomic<bool> destroyed{false};
};
