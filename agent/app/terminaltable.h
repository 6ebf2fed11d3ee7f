// TerminalTable: the terminals of the WebSocket application, one per (session id, thread id)
// pair, each belonging to the origin of the request that made it ("" for a local program).
//
// A terminal lives from its pair's first request until QUIT ends it, or until it is taken
// back. Any client may name new pairs at will, and each terminal costs memory and may hold
// sockets, files, plug-ins and credentials, so the table keeps at most TerminalBounds'
// terminals per origin and in all, ordered by their last use. Past a bound, a new pair ends
// the terminal unused longest (of its origin, or of all) when that one has had no request for
// the idle time, or else the one unused longest that holds nothing
// (TTerminalMessageHook::holdsNothing), whatever its idle time: a page that names a session per
// operation makes room with its own finished ones. Otherwise the new pair is refused. The
// application ends the unused ones to give descriptors back (endUnusedLongest), those of all or
// those of one origin. Below the bounds nothing is ever taken, and a terminal that holds
// something and was used within the idle time never is.
//
// Each origin is one owner of descriptors (descriptorreclaimer.h) while it has terminals, so
// that the descriptors its requests make count against its share.
//
// No clock of its own: the caller passes the time, which never goes back. Used by the worker
// thread only.
#pragma once

#include "descriptorreclaimer.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

class TTerminalMessageHook;

struct TerminalBounds {
    // Terminals of one origin at once. A page opens one per session and thread, a busy user a
    // few dozen; past this it is a client naming new ids, or a page that names one per operation
    // (it makes room with the ones that hold nothing). Each terminal costs about 4.4 KiB of
    // resident memory before it holds anything, and may hold 1,024 socket components
    // (TComponentFactoryHook::maxComponents).
    std::size_t perOrigin = 256;
    // Terminals in all. Origins are many when the allow-list is "*", and a local program may
    // name any allowed origin: this bounds the memory of all of them together (about 17.4 MiB
    // while they hold nothing; with 1,024 components each, about 1.25 GiB more).
    std::size_t total = 4096;
    // A terminal that holds something and has had no request this long may be taken back when
    // room is needed; a page that reloads, or that waits for its user, comes back well within
    // it.
    std::chrono::milliseconds idle{10 * 60 * 1000};
};

// The bounds with the idle time PLEXA_TERMINALIDLE sets (milliseconds, 1 to the default);
// kept for tests, which cannot wait ten minutes for a terminal to become unused.
TerminalBounds terminalBoundsFromEnvironment();

class TerminalTable {
public:
    using Clock = std::chrono::steady_clock;
    // Makes a terminal (tests give theirs fixed handlers of their own); null: a plain one.
    using Factory = std::function<TTerminalMessageHook*()>;

    enum class Refusal {
        none,
        // the pair belongs to another origin
        otherOrigin,
        // a bound is reached, and no terminal that could make room has been unused long enough
        full,
    };

    explicit TerminalTable(TerminalBounds bounds = {});
    // Ends every terminal.
    ~TerminalTable();
    TerminalTable(const TerminalTable&) = delete;
    TerminalTable& operator=(const TerminalTable&) = delete;

    // The pair's terminal for a request of origin, made on first use; it counts as used at now.
    // Null, with why, when the pair belongs to another origin or when there is no room for a
    // new one. The terminal of the last request is found without a lookup.
    TTerminalMessageHook* find(const std::string& sessionId, const std::string& threadId,
                               const std::string& origin, Clock::time_point now,
                               const Factory& make, Refusal& why);
    // The terminal, when it is the last one found and is still there, counts as used at now
    // (its request has just ended), and whether it holds anything is noted.
    void touch(const TTerminalMessageHook* terminal, Clock::time_point now);
    // The owner of the descriptors of the last terminal found: its origin's; kNoOwner when that
    // terminal has ended.
    DescriptorOwner ownerOfLast() const;
    // Ends the pair's terminal, when it has one.
    void remove(const std::string& sessionId, const std::string& threadId);
    // Ends the terminal unused longest of all, or of the origin that owner names, when it has had
    // no request for the idle time and is not spare (the terminal whose request is running);
    // false when there is none.
    bool endUnusedLongest(Clock::time_point now, const TTerminalMessageHook* spare,
                          DescriptorOwner owner = kNoOwner);
    // Ends every terminal.
    void clear();

    std::size_t size() const { return byUse.size(); }
    std::size_t sizeOf(const std::string& origin) const;
    const TerminalBounds& bounds() const { return limits; }

private:
    struct Entry;
    // Oldest use first.
    using Order = std::list<Entry*>;
    // The terminals of one origin.
    struct OriginTerminals {
        Order byUse;
        // Those that held nothing at the end of their last request.
        Order empty;
        DescriptorOwner owner = kNoOwner;
    };
    using Origins = std::map<std::string, OriginTerminals>;
    struct Entry {
        std::unique_ptr<TTerminalMessageHook> hook;
        std::string sessionId;
        std::string threadId;
        Origins::iterator origin;
        Clock::time_point lastUse;
        Order::iterator inAll;
        Order::iterator inOrigin;
        // Whether it held nothing when last looked at; then it is in the orders of the empty
        // ones too.
        bool empty = false;
        Order::iterator inEmpty;
        Order::iterator inOriginsEmpty;
    };
    using Threads = std::map<std::string, std::unique_ptr<Entry>>;

    void use(Entry* entry, Clock::time_point now);
    // Notes whether the entry's terminal holds nothing now.
    void lookAt(Entry* entry);
    // Makes room in one of the bounds: ends the first entry of order that has been unused for
    // the idle time, else the first of empty that still holds nothing.
    bool makeRoom(Order& order, Order& empty, Clock::time_point now);
    // Ends the first entry of order that has been unused for the idle time and is not spare.
    bool endFirstUnused(Order& order, Clock::time_point now, const TTerminalMessageHook* spare);
    // Takes the entry out of every structure, then ends its terminal.
    void end(Entry* entry);

    TerminalBounds limits;
    std::map<std::string, Threads> sessions;
    Order byUse;
    Order emptyByUse;
    Origins byOrigin;
    // The origins by the owner of their descriptors.
    std::map<DescriptorOwner, Origins::iterator> byOwner;
    // The entry of the last request; cleared when that entry ends.
    Entry* last = nullptr;
};
