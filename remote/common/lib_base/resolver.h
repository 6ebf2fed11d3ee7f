// Name lookups with a deadline, shared fairly.
//
// The system's resolver waits as long as its name servers let it (a server that never
// answers costs every try of every server in resolv.conf), and the agent runs every request
// on one worker thread. A lookup therefore runs on a thread of its own while the caller waits
// at most its limit; a lookup still running then finishes on its own and its answer is
// dropped. The lookup thread bounds the resolver's own tries by the lookup's deadline (its
// resolver state is its own: see boundResolverTries), so with silent name servers the lookup
// ends by its deadline whatever resolv.conf or RES_OPTIONS say.
//
// Lookups share one pool of slots (tLookupBounds). A lookup holds a slot from its start until
// it returns or its own deadline has passed, whichever comes first, also after its caller
// stopped waiting (setSrvInfo waits 3 s of the 10): so a client that names silent hosts uses up
// slots, not the worker's time alone. Past its deadline a lookup that has not returned is a
// stray: its thread still runs, its slot is free again. One holder (a terminal, through its
// tLookupShare) may hold only its part of the slots and leave only its part of the strays, and
// so may all the terminals of one origin together, so the others keep theirs. A new lookup
// fails at once, starting no thread, when a bound it counts against is reached.
//
// "localhost" and numeric addresses never take a slot: they are answered on the caller's
// thread without asking any name server, so a full pool never stops them.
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
    // the other terminals' lookups (their server, a socket component's host) still find free
    // slots.
    std::size_t perHolder = 2;
    // Slots the holders of one origin may hold together: half of them, so an origin that makes
    // terminal after terminal leaves the other half to the other origins.
    std::size_t perOrigin = kLookupsInFlight / 2;
    // How long a lookup holds its slot when it does not return: the longest any caller waits.
    // The lookup thread bounds the resolver's tries by it, so a silent name server makes no
    // stray; what still strays is a resolver the agent cannot bound (an NSS module of its own,
    // a name server that accepts TCP and never answers).
    std::chrono::milliseconds deadline{kLookupLimitMs};
    // Lookups still running past their deadline. Each keeps a thread and its socket to the
    // name server until the resolver gives up; those sockets are made by the C library,
    // outside the descriptor reserve's door, so slots and strays together (24) stay well below
    // its 64 descriptors.
    std::size_t strays = 16;
    // Strays one holder may leave: as many as the slots it may hold, so a terminal cannot
    // turn its slots into strays again and again while the first ones still run.
    std::size_t straysPerHolder = 2;
    // Strays the holders of one origin may leave together: half of them, so one origin's
    // terminals cannot use up the strays and stop every other origin's lookups.
    std::size_t straysPerOrigin = 8;
};

// Which share of the slots a lookup counts against. Every terminal has one of its own
// (fresh(origin)), which also counts against its origin's part; copies count against the same
// share. The default one is the process's own: only the pool's bounds hold for it.
class tLookupShare {
public:
    tLookupShare() = default;
    // A share apart from every other made before or after it, of a terminal of origin (the
    // Origin of a browser's page; "" for local programs, which count as one origin).
    static tLookupShare fresh(std::string origin = std::string());
    std::uint64_t holder() const { return id; }
    // The origin whose part the share counts against; empty for the process's own too, which
    // counts against none (holder() is 0).
    const std::string& origin() const;

private:
    tLookupShare(std::uint64_t id, std::shared_ptr<const std::string> origin)
        : id(id), originText(std::move(origin)) {}
    std::uint64_t id = 0;
    std::shared_ptr<const std::string> originText;
};

// One result of getaddrinfo, kept by value.
struct tResolvedAddress {
    sockaddr_storage address;
    socklen_t length;
    int family;
    int socketType;
    int protocol;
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

    // Runs lookup on a thread of its own, its resolver's tries bounded by the lookup's
    // deadline (boundResolverTries), and waits at most limitMs (and never past that deadline)
    // for it to return. False when it did not return in time or could not be started (no
    // slot, a share's or its origin's part used up, too many strays, no thread): whatever
    // lookup writes must then be owned by lookup itself (a captured shared_ptr), since it may
    // still run after the caller has gone.
    bool run(std::function<void()> lookup, int limitMs, tLookupShare share = {});

    // getaddrinfo (name, service, hints) through run: 0 with found filled in the resolver's
    // order, else the resolver's code; EAI_AGAIN when the time ran out or the lookup could not
    // be started. A numeric address and a loopback name (isLoopbackName) are answered at
    // once, on the caller's thread, and take no slot.
    int resolve(const char* name, const char* service, const addrinfo& hints,
                std::vector<tResolvedAddress>& found, int limitMs, tLookupShare share = {});

    // Lookups that have not returned yet, strays included.
    int running() const;
    // Lookups that hold a slot now; of one share only when it is given.
    int holdingSlots(tLookupShare share = tLookupShare()) const;

private:
    struct Lookup {
        Clock::time_point deadline;
        std::uint64_t holder = 0;
        std::string origin;
        bool returned = false;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable returned;
        // Lookups that have not returned, in the order they started.
        std::vector<std::shared_ptr<Lookup>> running;
    };

    // Whether a lookup of the share may start at now; the state's lock is held.
    bool admits(const State& state, const tLookupShare& share, Clock::time_point now) const;

    tLookupBounds bounds;
    std::shared_ptr<State> state;
};

// The numeric text of an IPv4 or IPv6 address ("127.0.0.1", "::1"); empty for any other family.
std::string numericAddressText(const sockaddr_storage& address);

// Whether name is a loopback name, answered without asking anyone: "localhost" and every name
// ending in ".localhost", in any letter case, with or without a final dot.
bool isLoopbackName(const char* name);

// On the calling thread (glibc keeps the resolver state, _res, per thread; getaddrinfo and
// gethostbyname_r use the calling thread's): reads resolv.conf and RES_OPTIONS as the resolver
// would, then lowers the seconds a name server is waited for (retrans) and the rounds over
// the servers (retry) so that a lookup whose servers never answer ends within budget (at least
// one second a server). Returns false, changing nothing, when the configuration cannot be
// read.
bool boundResolverTries(std::chrono::milliseconds budget);

// The process's pool (tLookupPool::run) for the share given.
bool runLookupWithin(std::function<void()> lookup, int limitMs, tLookupShare share = {});

// The process's pool's resolve (tLookupPool::resolve) for the share given.
int resolveWithin(const char* name, const char* service, const addrinfo& hints,
                  std::vector<tResolvedAddress>& found, int limitMs = kLookupLimitMs,
                  tLookupShare share = {});

// Lookups of the process's pool that have not returned yet, strays included.
int lookupsInFlight();
