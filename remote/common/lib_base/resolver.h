// Name lookups with a deadline.
//
// The system's resolver waits as long as its name servers let it (a server that never
// answers costs every try of every server in resolv.conf), and the agent runs every request
// on one worker thread. A lookup therefore runs on a thread of its own while the caller waits
// at most its limit; a lookup still running then finishes on its own and its answer is
// dropped. At most kLookupsInFlight such lookups run at once: past that, a new one fails at
// once instead of adding a thread, so a client that names silent hosts cannot pile them up.
#pragma once

#include <functional>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <vector>

// The longest any lookup is waited for.
constexpr int kLookupLimitMs = 10000;
// Lookups left running after their caller stopped waiting, at most.
constexpr int kLookupsInFlight = 8;

// One result of getaddrinfo, kept by value.
struct tResolvedAddress {
    sockaddr_storage address;
    socklen_t length;
    int family;
    int socketType;
    int protocol;
};

// Runs lookup on a thread of its own and waits at most limitMs for it to return. False when
// it did not return in time or could not be started (too many lookups in flight, no thread):
// whatever lookup writes must then be owned by lookup itself (a captured shared_ptr), since
// it may still run after the caller has gone.
bool runLookupWithin(std::function<void()> lookup, int limitMs);

// getaddrinfo (name, service, hints) waited for at most limitMs: 0 with found filled in the
// resolver's order, else the resolver's code; EAI_AGAIN when the time ran out or the lookup
// could not be started. A numeric address is resolved at once, on the caller's thread.
int resolveWithin(const char* name, const char* service, const addrinfo& hints,
                  std::vector<tResolvedAddress>& found, int limitMs = kLookupLimitMs);

// Lookups started by runLookupWithin that have not returned yet.
int lookupsInFlight();
