/*
 * Implements the base library's locks over POSIX. A recursive pthread mutex records its last
 * acquirer. Two process-private semaphores start at count 0 and are waited on in three ways: a
 * limit of 0 blocks in sem_wait, retried through at most three signal interruptions; short limits
 * poll with sem_trywait and 10 ms sleeps; tSemaphore's limits of a second or more use
 * sem_timedwait against a realtime deadline. Both destructors go through destroySemaphore, which
 * posts while the system reports the semaphore busy. tMTSemaphore also tests an atomic destroyed
 * flag around its waits, so its waiters give up once destroy() or the destructor has run.
 */
#include "critsec.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

// Time in a polled wait is counted in these steps, not measured. With a limit of 20, tSemaphore
// tries at 0, 10 and 20 ms and gives up at 30; tMTSemaphore tries at 0 and 10 and gives up at 20.
const unsigned int stepMs = 10;

void sleepStep() {
    vxSleep(stepMs);
}

void destroySemaphore(sem_t* semaphore) {
    // A waiter still inside makes the system report the semaphore busy: release one and retry.
    while (sem_destroy(semaphore) != 0 && errno == EBUSY) {
        // Each post lets one blocked sem_wait return, and the 10 ms sleep gives that waiter time
        // to leave before destruction is tried again.
        sem_post(semaphore);
        sleepStep();
    }
}

} // namespace

void vxSleep(unsigned int milliseconds) {
    // Splits the limit into whole seconds and a remainder in nanoseconds: 2500 gives 2 s and
    // 500,000,000 ns.
    timespec request{(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    timespec remaining{};
    // On EINTR nanosleep stores the unslept time in remaining, so the loop sleeps only that; any
    // other error ends the sleep early.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
}

// ---------------------------------------------------------------------------------------------

tCriticalSection::tCriticalSection() {
    // A recursive mutex lets the holding thread enter again, and each Enter then needs its own
    // Exit; the attribute is needed only during init.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

tCriticalSection::~tCriticalSection() {
    pthread_mutex_destroy(&mutex);
}

void tCriticalSection::Enter() {
    pthread_mutex_lock(&mutex);
    // Stored after the lock is taken and never cleared by Exit, so it keeps naming the last
    // acquirer after release.
    owner.store(pthread_self(), std::memory_order_relaxed);
}

int tCriticalSection::TryEnter() {
    // The holding thread itself succeeds here because the mutex is recursive; any nonzero result,
    // busy or error, answers 0.
    if (pthread_mutex_trylock(&mutex) != 0) {
        return 0;
    }
    owner.store(pthread_self(), std::memory_order_relaxed);
    return 1;
}

int tCriticalSection::Exit() {
    return pthread_mutex_unlock(&mutex);
}

// ---------------------------------------------------------------------------------------------

tSemaphore::tSemaphore() {
    // The 0 makes the semaphore shared only between this process's threads; count 0 means the
    // first Wait waits for a Set.
    int ret = sem_init(&semaphore, 0, 0);
    if (ret != 0) {
        // A constructor has no result, so a failed init is only printed with its errno.
        fprintf(stderr, "SEM: %10p init sem: %10p ret: %d err: %d\n", (void*)this,
                (void*)&semaphore, ret, errno);
    }
}

tSemaphore::~tSemaphore() {
    destroySemaphore(&semaphore);
}

int tSemaphore::Wait(unsigned int milliseconds) {
    // No limit: sem_wait blocks, and three EINTRs in a row answer 0 as though nothing was taken.
    if (milliseconds == 0) {
        for (int attempt = 0; attempt < 3; attempt++) {
            if (sem_wait(&semaphore) == 0) {
                return 1;
            }
            if (errno != EINTR) {
                return 0; // a broken semaphore is not a signal
            }
        }
        return 0;
    }
    // sem_trywait fails with EAGAIN while the count is 0; EINTR is handled the same way, as a
    // reason to sleep and retry.
    if (milliseconds < 1000) {
        unsigned int elapsed = 0;
        for (;;) {
            if (sem_trywait(&semaphore) == 0) {
                return 1;
            }
            if (errno != EAGAIN && errno != EINTR) {
                return 0;
            }
            sleepStep();
            elapsed += stepMs;
            // kept: the two semaphores' waits differ on purpose: this one still tries at the
            // limit itself (">"), tMTSemaphore's does not ("="); each is its class's contract.
            if (elapsed > milliseconds) {
                return 0;
            }
        }
    }
    // sem_timedwait takes an absolute CLOCK_REALTIME time, so the current time is read first and
    // its nanoseconds are kept.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    // kept: whole seconds only (a limit of 1999 waits one second), the class's contract.
    deadline.tv_sec += milliseconds / 1000;
    // Retries after a signal reuse the same absolute deadline, so interruptions do not lengthen
    // the total wait.
    for (;;) {
        if (sem_timedwait(&semaphore, &deadline) == 0) {
            return 1;
        }
        if (errno != EINTR) {
            return 0; // ETIMEDOUT, or a failure that must not pass for a signal
        }
    }
}

int tSemaphore::Set() {
    // Raises the count by one and wakes one waiter; answers sem_post's result, 0 on success.
    return sem_post(&semaphore);
}

int tSemaphore::Reset() {
    // Destroying and re-initialising drops any count left by Set; only the init result is
    // answered.
    sem_destroy(&semaphore);
    return sem_init(&semaphore, 0, 0);
}

// ---------------------------------------------------------------------------------------------

tMTSemaphore::tMTSemaphore() {
    // The same process-private, count-0 setup as tSemaphore.
    sem_init(&semaphore, 0, 0);
}

tMTSemaphore::~tMTSemaphore() {
    // The flag is set first, so a blocked waiter that the destroy loop's posts wake answers 0 and
    // not 1.
    destroyed.store(true);
    destroySemaphore(&semaphore);
}

void tMTSemaphore::destroy() {
    // Only sets the flag. A thread blocked in sem_wait stays blocked until a Set and then answers
    // 0; polling waiters stop when they next test the flag.
    destroyed.store(true);
}

int tMTSemaphore::Set() {
    return sem_post(&semaphore);
}

int tMTSemaphore::Wait(unsigned int milliseconds) {
    if (milliseconds == 0) {
        for (int attempt = 0; attempt < 3; attempt++) {
            // Tested before each blocking attempt, so no new wait starts once the semaphore is
            // destroyed.
            if (destroyed.load()) {
                return 0;
            }
            if (sem_wait(&semaphore) == 0) {
                // A post taken after destruction, such as one from the destructor's loop, is
                // consumed but not reported as a signal.
                return destroyed.load() ? 0 : 1;
            }
            if (errno != EINTR) {
                return 0;
            }
        }
        return 0;
    }
    unsigned int elapsed = 0;
    // Every nonzero limit polls here, even one of several seconds, and the flag is tested before
    // each try.
    while (!destroyed.load()) {
        if (sem_trywait(&semaphore) == 0) {
            return 1;
        }
        if (errno != EAGAIN && errno != EINTR) {
            return 0;
        }
        sleepStep();
        elapsed += stepMs;
        // kept: no try once the count reaches the limit, unlike tSemaphore's ">" above.
        if (elapsed >= milliseconds) {
            return 0;
        }
    }
    return 0;
}
