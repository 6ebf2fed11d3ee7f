/*
 * Tests for the recursive critical section and the two semaphore kinds. Ownership, waiting and
 * release are observed across real threads. onOtherThread runs a call on a fresh thread and joins
 * it, so the lock can be tried by a thread that does not hold it. A semaphore wait of 0 waits
 * without limit; a wait answers 1 when it takes a post and 0 otherwise.
 */
#include "critsec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Runs f on a second thread and waits for it.
template <class F> auto onOtherThread(F f) {
    // Default-constructed here and assigned on the other thread. The join makes the value visible
    // before it is returned, and F's result must be default-constructible.
    decltype(f()) result{};
    std::thread t([&] { result = f(); });
    t.join();
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Critical section

TEST(CriticalSection, RecursiveEntryNeedsAsManyExits) {
    tCriticalSection lock;
    // A lock nobody holds reports owner 0.
    EXPECT_EQ(lock.GetOwner(), (pthread_t)0);
    lock.Enter();
    lock.Enter();
    EXPECT_TRUE(pthread_equal(lock.GetOwner(), pthread_self()));
    EXPECT_EQ(lock.Exit(), 0);
    // One Exit after two Enters still leaves the lock held, so another thread's TryEnter gets 0.
    EXPECT_EQ(onOtherThread([&] { return lock.TryEnter(); }), 0);
    EXPECT_EQ(lock.Exit(), 0);
    EXPECT_EQ(onOtherThread([&] {
                  int taken = lock.TryEnter();
                  if (taken) {
                      // The other thread releases what it took, so the lock is not left held by a
                      // thread that has ended.
                      lock.Exit();
                  }
                  return taken;
              }),
              1);
}

TEST(CriticalSection, TryEnterOnAHeldLockLeavesTheOwner) {
    tCriticalSection lock;
    // held tells the main thread the lock is taken; done tells the holder to release it.
    std::atomic<bool> held{false}, done{false};
    pthread_t holder{};
    std::thread t([&] {
        lock.Enter();
        holder = pthread_self();
        held = true;
        while (!done) {
            std::this_thread::yield();
        }
        lock.Exit();
    });
    while (!held) {
        std::this_thread::yield();
    }
    EXPECT_EQ(lock.TryEnter(), 0);
    // A failed TryEnter leaves the owner as the holding thread.
    EXPECT_TRUE(pthread_equal(lock.GetOwner(), holder));
    done = true;
    t.join();
    // After the join the holder has exited, so the lock is free.
    EXPECT_EQ(lock.TryEnter(), 1);
    EXPECT_TRUE(pthread_equal(lock.GetOwner(), pthread_self()));
    EXPECT_EQ(lock.TryEnter(), 1); // recursive: the holder may take it again
    lock.Exit();
    lock.Exit();
}

TEST(CriticalSection, SerialisesCounterUpdates) {
    tCriticalSection lock;
    long counter = 0;
    std::thread a([&] {
        for (int i = 0; i < 100000; i++) {
            lock.Enter();
            counter++;
            lock.Exit();
        }
    });
    for (int i = 0; i < 100000; i++) {
        lock.Enter();
        counter++;
        lock.Exit();
    }
    a.join();
    // Each thread adds 100000 under the lock, and any lost update would leave less than 200000.
    EXPECT_EQ(counter, 200000);
}

// ---------------------------------------------------------------------------------------------
// Semaphores

TEST(Semaphore, OneSetReleasesOneWait) {
    tSemaphore sem;
    EXPECT_EQ(sem.Set(), 0);
    EXPECT_EQ(sem.Wait(0), 1);
    // The single post is used up, so a wait with a 10 ms limit times out with 0.
    EXPECT_EQ(sem.Wait(10), 0); // nothing left: a second wait would block
}

TEST(Semaphore, TimeOutsTable) {
    // Each limit branch: polling below one second, whole seconds at and above it.
    for (unsigned int limit : {10u, 25u, 999u, 1999u}) {
        SCOPED_TRACE(limit);
        tSemaphore sem;
        // Never set, so every limit ends in 0.
        EXPECT_EQ(sem.Wait(limit), 0);
    }
}

TEST(Semaphore, SetFromAnotherThreadReleasesEachKindOfWait) {
    for (unsigned int limit : {0u, 500u, 5000u}) {
        SCOPED_TRACE(limit);
        tSemaphore started, sem;
        std::atomic<int> result{-1};
        std::thread waiter([&] {
            started.Set();
            result = sem.Wait(limit);
        });
        // The waiter may not be inside Wait yet when Set runs, but the post is counted, so the
        // wait still returns 1.
        EXPECT_EQ(started.Wait(0), 1);
        sem.Set();
        waiter.join();
        EXPECT_EQ(result.load(), 1);
    }
}

TEST(Semaphore, PostsAreCounted) {
    tSemaphore sem;
    sem.Set();
    sem.Set();
    EXPECT_EQ(sem.Wait(10), 1);
    EXPECT_EQ(sem.Wait(1000), 1);
    // Two posts satisfy exactly two waits, and a third times out.
    EXPECT_EQ(sem.Wait(10), 0);
}

TEST(Semaphore, ResetDropsPendingPosts) {
    tSemaphore sem;
    sem.Set();
    sem.Set();
    sem.Set();
    // Reset returns 0 and drops all three posts. Posts made afterwards count again.
    EXPECT_EQ(sem.Reset(), 0);
    EXPECT_EQ(sem.Wait(10), 0);
    sem.Set();
    EXPECT_EQ(sem.Wait(10), 1);
}

TEST(MTSemaphore, SetAndWait) {
    tMTSemaphore sem;
    EXPECT_EQ(sem.Wait(10), 0);
    sem.Set();
    EXPECT_EQ(sem.Wait(10), 1);
    sem.Set();
    EXPECT_EQ(sem.Wait(0), 1);
}

TEST(MTSemaphore, DestroyReleasesALimitedWaiter) {
    tMTSemaphore sem;
    tSemaphore started;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        started.Set();
        result = sem.Wait(5000);
    });
    EXPECT_EQ(started.Wait(0), 1);
    sem.destroy();
    waiter.join();
    // destroy ends a limited wait with 0 instead of a taken post.
    EXPECT_EQ(result.load(), 0);
}

TEST(MTSemaphore, DestroyedGivesZeroEvenWithAPost) {
    for (unsigned int limit : {0u, 10u, 5000u}) {
        SCOPED_TRACE(limit);
        tMTSemaphore sem;
        sem.Set();
        sem.destroy();
        // After destroy, every wait gives 0, even with a post still pending.
        EXPECT_EQ(sem.Wait(limit), 0);
    }
}

TEST(MTSemaphore, SetFromAnotherThreadReleasesAnUnlimitedWaiter) {
    tMTSemaphore sem;
    tSemaphore started;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        started.Set();
        // A limit of 0 waits until the Set on the main thread releases it.
        result = sem.Wait(0);
    });
    EXPECT_EQ(started.Wait(0), 1);
    sem.Set();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
}
