// Name lookups with a deadline, shared fairly.
//
// The system's resolver waits as long as its name servers let it (a server that never
// answers costs every try of every server in resolv.conf), and the agent runs every request
// on one worker thread. A lookup therefore runs on a thread of its own while the caller waits
// at most its limit; a lookup still running then finishes on its own and its answer is
// dropped.
//
// Lookups share one pool of slots (tLookupBounds). A lookup holds a slot from its start until
// it returns or its own deadline has passed, whichever comes first, also after its caller
// stopped waiting (setSrvInfo waits 3 s of the 10): so a client that names silent hosts uses up
// slots, not the worker's time alone. One holder (a terminal, through its tLookupShare) may hold
// only its share of the slots, so the others keep theirs. Past its deadline a lookup that has
// not returned is a stray: its thread still runs, its slot is free again. A new lookup fails at
// once, starting no thread, when the slots, its holder's share or the strays are used up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <vector>

// The longest any lookup is waited for, and how long it holds its slot.
constexpr int kLookupLimitMs = 10000;
// Slots of the process's pool.
constexpr int kLookupsInFlight = 8;

struct tLookupBounds {
    // Lookups that hold a slot at once. The worker waits for one lookup at a time, so the
    // others are lookups their callers stopped waiting for: this bounds how many a client
    // leaves running within one deadline.
    std::size_t slots = kLookupsInFlight;
    // Slots one holder may hold: a terminal that names silent hosts fills its own share, and
    // the other terminals' lookups (their server, "localhost") still find free slots.
    std::size_t perHolder = 2;
    // How long a lookup holds its slot when it does not return: the longest any caller waits.
    std::chrono::milliseconds deadline{kLookupLimitMs};
    // Lookups still running past their deadline. Each keeps a thread and its socket to the
    // name server until the resolver gives up (30 s with resolv.conf's defaults, far longer
    // with larger timeouts); those sockets are made by the C library, outside the descriptor
    // reserve's door, so slots and strays together (24) stay well below its 64 descriptors.
    std::size_t strays = 16;
};

// Which share of the slots a lookup counts against. Every terminal has one of its own
// (fresh()); copies count against the same share. The default one is the process's own: only
// the pool's bounds hold for it.
class tLookupShare {
public:
    tLookupShare() = default;
    // A share apart from every other made before or after it.
    static tLookupShare fresh();
    std::uint64_t holder() const { return id; }

private:
    explicit tLookupShare(std::uint64_t id) : id(id) {}
    std::uint64_t id = 0;
};

// A pool of lookup slots with its bounds. The process has one (runLookupWithin, resolveWithin);
// tests make their own with shorter deadlines. Its state lives as long as its last lookup
// thread, so the pool may go before the threads it started.
class tLookupPool {
public:
    using Clock = std::chrono::steady_clock;

    explicit tLookupPool(tLookupBounds bounds = {});
    tLookupPool(const tLookupPool&) = delete;
    tLookupPool& operator=(const tLookupPool&) = delete;

    // Runs lookup on a thread of its own and waits at most limitMs (and never past the
    // lookup's deadline) for it to return. False when it did not return in time or could not
    // be started (no slot, the share used up, too many strays, no thread): whatever lookup
    // writes must then be owned by lookup itself (a captured shared_ptr), since it may still
    // run after the caller has gone.
    bool run(std::function<void()> lookup, int limitMs, tLookupShare share = {});

    // Lookups that have not returned yet, strays included.
    int running() const;
    // Lookups that hold a slot now; of one share only when it is given.
    int holdingSlots(tLookupShare share = tLookupShare()) const;

private:
    struct Lookup {
        Clock::time_point deadline;
        std::uint64_t holder = 0;
        bool returned = false;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable returned;
        // Lookups that have not returned, in the order they started.
        std::vector<std::shared_ptr<Lookup>> running;
    };

    // Whether a lookup of holder may start at now; the state's lock is held.
    bool admits(const State& state, std::uint64_t holder, Clock::time_point now) const;

    tLookupBounds bounds;
    std::shared_ptr<State> state;
};

// One result of getaddrinfo, kept by value.
struct tResolvedAddress {
    sockaddr_storage address;
    socklen_t length;
    int family;
    int socketType;
    int protocol;
};

// The process's pool (tLookupPool::run) for the share given.
bool runLookupWithin(std::function<void()> lookup, int limitMs, tLookupShare share = {});

// getaddrinfo (name, service, hints) waited for at most limitMs: 0 with found filled in the
// resolver's order, else the resolver's code; EAI_AGAIN when the time ran out or the lookup
// could not be started. A numeric address is resolved at once, on the caller's thread, and
// takes no slot.
int resolveWithin(const char* name, const char* service, const addrinfo& hints,
                  std::vector<tResolvedAddress>& found, int limitMs = kLookupLimitMs,
                  tLookupShare share = {});

// Lookups of the process's pool that have not returned yet, strays included.
int lookupsInFlight();
