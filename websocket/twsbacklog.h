// tWSBacklog: what one server connection has waiting at the endpoint, and the bounds that keep
// one client from taking the endpoint away from the others.
//
// A connection's complete requests wait in the endpoint's received queue until the worker
// takes them; its replies wait here until its socket takes them. A client that sends without
// reading would otherwise grow both without end (and, before replies were queued, held the
// worker in every send). So reading a connection stops while it has too much waiting (the
// library's rx flow control, resumed once half of it has gone), and the worker leaves the
// requests of a connection with more replies unread than the bound waiting, in order, until
// its client has read them. The bytes of a message still arriving count as they come. Bytes
// only; no call into the WebSocket library.
//
// Bounds per connection do not bound the process: many connections, each under its bounds,
// can still hold more than the machine has. So every connection's bytes also count in one
// budget of its endpoint (tWSBudget), and there against the connection's owner: the origin of
// its handshake, local programs together one owner. A client splits its bytes over as many
// connections as it likes (and a page allowed by a wildcard over as many origins), so who pays
// is judged by owner, never by message or connection, and owners holding less than the floor
// (1 MiB) are judged together as one class: a crowd of them is one heavy holder, and an owner
// is never among the largest holders merely for being heavier than each of them.
//
// The budget gives up only what a client holds still of its own accord, never what an honest
// client sends or reads: a message whose client sends less than the trickle (64 KiB) in the
// stall's time (10 s), replies of which its socket takes less than that, and a message the
// budget stopped whose client had been holding it still so before. A complete request waiting
// for the worker is never given up, nor a reply built for a client that reads it.
//
// A connection's reading is in one state:
//
// | state             | read? | how it comes in                      | how it leaves              |
// |-------------------|-------|--------------------------------------|----------------------------|
// | Free              | yes   | accepted; a stop released; its let-  | its bytes grow and a stop  |
// |                   |       | finish message ended or held still   | below applies              |
// | Stopped           | no    | its bytes grew while the budget was  | its own bytes fall; the    |
// |                   |       | over its limit and its owner pays:   | budget eased (448 MiB), or |
// |                   |       | it holds the floor and its class is  | under its limit with       |
// |                   |       | among the largest holders            | nothing else to lower it;  |
// |                   |       |                                      | a stall lets it finish or  |
// |                   |       |                                      | gives it up                |
// | StoppedAtCeiling  | no    | its bytes grew past the ceiling      | as Stopped, and once the   |
// |                   |       | (576 MiB), whoever owns it           | budget is under its limit  |
// | Finishing         | yes   | a stall let its stopped message go   | its message ends (Free); a |
// |                   |       | on to its end                        | stall finds it held still  |
// |                   |       |                                      | (Free, maybe given up)     |
// | FinishingStopped  | no    | a let-finish grew past the room they | its own bytes fall, or the |
// |                   |       | share (640 MiB), not the first one   | budget back at its ceiling |
// |                   |       | let finish                           | (Finishing); a stall       |
// | ToItsEnd          | yes   | its peer has sent all it will        | closed                     |
//
// Rules of the budget (tWSBudget), each stated once here:
// - Stopping: a connection is stopped only when its own bytes grow; the others' bytes are no
//   doing of its. Below the ceiling an owner under the floor is always read (a small request
//   could not end if its first piece stopped it), and so is an owner that is not among the
//   largest holders (one holding a few, or a few tens of, MiB beside a heavy one).
// - Going on: a stopped connection is read again as soon as its own bytes fall, whatever the
//   others hold, and by the budget as its state's row says.
// - The worker (tWS::TakeReceivedMessage) takes every request below the ceiling. Past it, it
//   leaves waiting, in order, the requests of an owner that holds replies not yet taken, and of
//   every owner while the owners other than the one holding most replies hold more than the
//   small holders' share of them: one owner's large reply (one request the user asked for,
//   whatever its size) still leaves the others served, and many owners that each ask for a
//   reply without reading it cannot take the memory past the ceiling and one reply.
// - A stall comes when a connection has waited stopped in the middle of a message for the
//   stall's time, or when the budget has been over its limit for that time while some
//   connection holds still, or at once when every byte held is of messages stopped part-way. At a
//   stall (relieveStall): a let-finish that got no further is let finish no longer; over the limit,
//   what connections hold still is given up with them, only of classes among the largest holders,
//   what clients hold idle (and replies they leave unread) before what the budget stopped, the
//   heaviest class first, until the budget has eased (room for one message of the largest size);
//   then every message still waiting is let finish in turn: those stopped while their clients sent
//   first, the lightest class's first. The first in turn goes on to its end whatever the budget
//   (one message, at most its share); the others within the room. A lighter class's message that
//   was arriving takes the first's place at a later stall: a heavy owner's first that keeps
//   getting a trickle further does not keep a page's upload waiting past the room.
// - A client may send and leave: its complete requests are still carried out, and count against
//   its owner until the worker takes them (tWSBudget::departedTaken), so that clients sending
//   whole requests and leaving, again and again, meet the budget as clients that stay.
// - Idleness is judged on the connection's own progress, as the endpoint looks every 250 ms
//   (look): a message that got less than the trickle in the stall's time, replies of which the
//   socket took less, and for a stopped message, its progress before the budget stopped it. A
//   crowd that holds its messages still and sends a byte each past the ceiling is still idle;
//   an upload stopped while it arrived at full speed is never given up for being stopped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class tWSBacklog;

// The bounds of the budget, each with its reason; apart from the accounting so that tests and
// the endpoint hand in their own.
struct tWSBudgetBounds {
    using Clock = std::chrono::steady_clock;

    // Over this, the largest holders are no longer read while their bytes grow: what the agent
    // keeps of its clients' messages and replies at once, far more than the web application's
    // largest messages (files of a few MiB) ever need together.
    std::int64_t limit = 512ll * 1024 * 1024;
    // The floor. Below the ceiling, an owner holding less than this in all is always read: a
    // small request (the user's own), also one of several pieces, which could not end if its
    // first piece stopped it. Judged on the owner's bytes, not the connection's: a heavy owner's
    // many small connections are the heavy owner's. Owners under it are judged together as one
    // class where the largest holders are told.
    std::int64_t smallestStopped = 1ll * 1024 * 1024;
    // While it is over, the classes holding least are read on as long as together they hold at
    // most limit / smallHoldersShare (64 MiB): an owner holding less than that is never
    // stopped beside one heavy owner, only the largest holders are. A share of what all hold
    // would not do: nine owners of 127 MiB each hold less than an eighth each, and none would be
    // stopped. The same share above the limit is the ceiling, and above the ceiling the room
    // that messages let finish share.
    int smallHoldersShare = 8;
    // One message may hold at most this share of the limit while it arrives; past it its
    // connection is closed and the message dropped. No single message, however slowly it
    // comes, holds the budget over and stops everyone else's large requests.
    std::int64_t maxMessageBytes = 128ll * 1024 * 1024;
    // Stopped connections go on only when their own bytes fall or the budget eases, and one in
    // the middle of a message cannot lower its own bytes: five honest uploads of 110 MiB that
    // meet stop one another short of their ends, and a bystander's large upload beside a heavy
    // owner's held messages would wait for good. So once a connection has waited this long,
    // stopped in the middle of a message while the endpoint was serviced, or the budget has been
    // over its limit this long, the budget is relieved (tWSBudget::relieveStall); then again
    // each time this passes.
    Clock::duration stallAfter = std::chrono::seconds(10);
    // A message, or replies, that get less than this in stallAfter are held still by their
    // client, as ones that get nothing: a client that trickles a byte now and then holds its
    // bytes all the same. Far below what any client that means to finish sends or reads in
    // that time.
    std::int64_t trickleBytes = 64 * 1024;

    // The small holders' share (64 MiB): what the classes holding least may hold together while
    // the budget is over and still be read on.
    std::int64_t smallHolders() const {
        return limit / (smallHoldersShare > 0 ? smallHoldersShare : 1);
    }
    // Past this every connection whose bytes grow is stopped, whoever owns it, but a let-finish.
    std::int64_t ceiling() const { return saturatedSum(limit, smallHolders()); }
    // Past this every let-finish whose bytes grow is stopped too, but the first let finish.
    std::int64_t finishRoom() const { return saturatedSum(ceiling(), smallHolders()); }
    // This budget with a lower limit, every bound that follows from it scaled alike (tests that
    // move the budget's worth of bytes on the wire, at a fraction of the cost).
    tWSBudgetBounds scaledTo(std::int64_t lowerLimit) const;

private:
    // Saturated: an endpoint being destroyed lifts its limit to the largest value.
    static std::int64_t saturatedSum(std::int64_t a, std::int64_t b) {
        return a > INT64_MAX - b ? INT64_MAX : a + b;
    }
};

// The reading state of a server connection (the table above).
enum class tWSReading { Free, Stopped, StoppedAtCeiling, Finishing, FinishingStopped, ToItsEnd };

// The bytes all server connections of an endpoint hold (requests arriving and queued, replies
// not taken by their sockets), in all and per owner. Each backlog made with it counts itself
// in (and out when it goes).
struct tWSBudget {
    using Clock = tWSBudgetBounds::Clock;

    tWSBudgetBounds bounds;
    std::int64_t total = 0;
    // Of those, the bytes of replies not taken by their sockets, and of complete requests the
    // worker has not taken.
    std::int64_t replies = 0;
    std::int64_t requests = 0;
    // Connections not read for the budget now (Stopped, StoppedAtCeiling, FinishingStopped),
    // and of those the ones stopped past the ceiling and past the let-finish room.
    int stopped = 0;
    int stoppedAtCeiling = 0;
    int stoppedForRoom = 0;

    tWSBudget() = default;
    tWSBudget(const tWSBudget&) = delete;
    tWSBudget& operator=(const tWSBudget&) = delete;

    bool over() const { return total > bounds.limit; }
    // (Over first: no division on the road of small requests.)
    bool pastCeiling() const { return over() && total > bounds.ceiling(); }
    // Once the total is down to seven eighths, every stopped connection is read again (a
    // message that has not ended then can go on to its end).
    bool eased() const { return total <= bounds.limit - bounds.limit / 8; }
    // What the class of an owner holding `held` holds: the owner's own bytes at or above the
    // floor; below it, what every owner under the floor holds together.
    std::int64_t classHeld(std::int64_t held) const {
        return held >= bounds.smallestStopped ? held : smallClassHeld;
    }
    // Whether the class holding `held` is among the largest holders: the classes holding no
    // more than it, itself among them, together hold more than limit / smallHoldersShare.
    bool amongLargest(std::int64_t classBytes) const;
    // What the owner's connections hold together (0 for an owner without connections), and of
    // that its replies not yet taken.
    std::int64_t heldBy(const std::string& owner) const;
    std::int64_t repliesOf(const std::string& owner) const;
    // Whether a stopped connection may be read again now by the budget (its own bytes falling
    // lets it go by itself): every one once the budget has eased, one stopped at the ceiling
    // once the budget is back under its limit, and so every one once nothing else could lower
    // it (no request waits for the worker, no reply for its client: messages that stopped one
    // another part-way would otherwise wait for a stall); a let-finish stopped for the room once
    // the budget is back at its ceiling.
    bool letsGoOn(const tWSBacklog& connection) const;
    // Whether letsGoOn may hold for any stopped connection now.
    bool letsSomeGoOn() const {
        return stopped > 0 &&
               (eased() || (!over() && (stoppedAtCeiling > 0 || nothingElseLowersIt())) ||
                (!pastCeiling() && stoppedForRoom > 0));
    }

    // Whether the worker takes the connection's next request now (the rule in the header's
    // list; the connection's own bound on unread replies apart). Cheap below the ceiling, where
    // it always does; past it one look over the owners (repliersHaveRoom), which the second form
    // takes as given, for many connections at once.
    bool takesRequestsOf(const tWSBacklog& connection) const {
        return !pastCeiling() || takesRequestsOf(connection, repliersHaveRoom());
    }
    bool takesRequestsOf(const tWSBacklog& connection, bool repliersRoom) const;
    // Past the ceiling, whether owners holding no replies not yet taken have their requests
    // taken: the owners other than the one holding most replies hold no more than the small
    // holders' share of them.
    bool repliersHaveRoom() const;

    // The endpoint's look, every 250 ms: how long each member's message and replies have got
    // less than trickleBytes further grows by the time since the last look, and so does how
    // long each member has waited stopped in the middle of a message and how long the budget
    // has been over its limit. A long gap between two looks (the worker held by one request, up
    // to an HTTP transfer's minutes) counts as one second only: nothing could move meanwhile.
    void look(Clock::time_point now);
    // True when a member has waited for stallAfter, or the budget has been over its limit for
    // stallAfter while a member holds still, or at once when every byte held is of messages
    // stopped part-way (nothing but the relief could lower the budget: a burst of one page's
    // uploads that met over the limit waited 10 s for nothing); every wait then starts again,
    // so the next stall is a further stallAfter away. Only a member's own release ends its wait:
    // one owner's connections going on and stopping again hold off no relief of another's.
    bool takeStall();
    // At a stall, the relief of the header's list. close must drop the member's message and
    // replies (so that they leave the budget) and close its connection. The endpoint reads
    // again every connection let finish (and those letsGoOn lets go).
    void relieveStall(const std::function<void(tWSBacklog&)>& close);
    // At a stall, the connection given up next with what it holds, or null when none may be:
    // one that holds still (holdsStill), of a class among the largest holders; what its client
    // holds idle or leaves unread before what the budget stopped; of those, one of the class
    // that holds the most; of that class's, the one holding most.
    tWSBacklog* droppedAtStall() const;
    // The let-finish that goes on to its end whatever the budget: the first in turn at the last
    // stall, until its message ends or a stall finds it still. Null when none.
    const tWSBacklog* firstToFinish() const { return first; }

    // The complete requests of a connection that went are still carried out, and count against
    // its owner until the worker takes them (tWSBacklog::leaveRequests): a client that sends
    // whole requests and leaves, again and again, meets the budget as one that stays (uncounted,
    // 3,000 such connections of 3 MiB each took the agent to 4 GiB). The worker took one of the
    // connection `id`'s: false when it left none counted.
    bool departedTaken(std::int32_t connection, std::int64_t bytes);
    // Whether the connection `id`, gone, has requests still counted: its id is not given again
    // until they are taken.
    bool leftRequests(std::int32_t connection) const { return departed.count(connection) > 0; }

private:
    friend class tWSBacklog;
    struct Owner {
        std::int64_t held = 0;
        std::int64_t replies = 0;
        int connections = 0;
    };
    // What a connection that went left queued: its owner's entry stays (counted as one of its
    // connections) until the last of them is taken.
    struct Departed {
        Owner* owner = nullptr;
        std::string ownerName;
        int requests = 0;
        std::int64_t bytes = 0;
    };
    Owner& join(const std::string& owner);
    void leave(const std::string& owner);
    // Counts a change of what an owner holds, the small class's sum too (on every message:
    // inline).
    void hold(Owner& owner, std::int64_t change) {
        const std::int64_t before = owner.held;
        owner.held += change;
        if (before < bounds.smallestStopped)
            smallClassHeld -= before;
        if (owner.held < bounds.smallestStopped)
            smallClassHeld += owner.held;
    }
    // The state a connection whose bytes just grew is to be in.
    tWSReading stateAfterGrowth(const tWSBacklog& grown) const;
    // Whether the owner holding `held` is stopped for its holdings below the ceiling: it holds
    // at least the floor and its class is among the largest holders.
    bool pays(std::int64_t held) const;
    // The smallest class holding that is among the largest holders now (every class holding at
    // least it is): one sort of the classes instead of a sum per candidate.
    std::int64_t largestFrom() const;
    bool holdsStillAnywhere() const;
    // Every byte held is of messages stopped part-way, waiting for the budget.
    bool stuck() const;
    // Only messages arriving hold the budget: no request waits for the worker, no reply for its
    // client.
    bool nothingElseLowersIt() const { return requests == 0 && replies == 0; }

    std::vector<tWSBacklog*> members;
    std::unordered_map<std::string, Owner> owners;
    std::unordered_map<std::int32_t, Departed> departed;
    // What the owners under the floor hold together: their class.
    std::int64_t smallClassHeld = 0;
    tWSBacklog* first = nullptr;
    Clock::time_point lastLook{};
    Clock::duration overFor{};
};

struct tWSBacklogBounds {
    // Reading stops at this many requests in the received queue...
    int maxRequests = 256;
    // ... or at this many bytes of them and of the message arriving, whichever comes first.
    // A message that alone is larger is read on to its end (it could not end otherwise),
    // up to the budget's share of one message.
    std::int64_t maxRequestBytes = 64ll * 1024 * 1024;
    // Reading also stops while this many bytes of replies have not been taken by the socket.
    std::int64_t pauseUnsentBytes = 16ll * 1024 * 1024;
    // While more than this is unsent, the worker leaves the connection's further requests
    // waiting, in order: its client has not read what it asked for before. (A reply is never
    // thrown away for it: the client may be reading it at full speed.)
    std::int64_t maxUnsentBytes = 64ll * 1024 * 1024;
};

class tWSBacklog {
public:
    // One reply its socket has not taken yet.
    struct Reply {
        std::unique_ptr<unsigned char[]> buffer; // headroom bytes, then the payload
        std::int32_t length = 0;
        std::int32_t writeMode = 0;
    };

    // headroom: the bytes the library needs in front of every payload it frames. budget, when
    // given, outlives the backlog and counts every byte it holds, against owner (the origin of
    // the connection's handshake; "" for a local program).
    tWSBacklog(const tWSBacklogBounds& bounds, std::size_t headroom, tWSBudget* budget = nullptr,
               std::string owner = std::string());
    // Takes what it still holds out of the budget.
    ~tWSBacklog();
    tWSBacklog(const tWSBacklog&) = delete;
    tWSBacklog& operator=(const tWSBacklog&) = delete;

    // Bytes of the message arriving; requestQueued takes them over when it is complete.
    void partialArrived(std::size_t bytes);
    // The message arriving is dropped.
    void partialDropped();
    void requestQueued(std::size_t bytes);
    void requestTaken(std::size_t bytes);
    // Its connection, `connection`, goes before the worker took its requests: they stay counted
    // in the budget, against its owner, until tWSBudget::departedTaken takes each out.
    void leaveRequests(std::int32_t connection);

    // Copies the payload behind the headroom, at the back of the replies.
    void pushReply(const void* data, std::int32_t length, std::int32_t writeMode);
    bool hasReplies() const { return !replies.empty(); }
    Reply& oldestReply() { return replies.front(); }
    unsigned char* payloadOf(Reply& reply) const { return reply.buffer.get() + headroom; }
    // The oldest reply has been handed to the library. When its socket did not take all of it
    // (keptByLibrary), the library keeps a copy of the rest until it has written it: counted here
    // as a whole until libraryDrained, so a client that does not read holds its replies in the
    // budget whoever keeps them.
    void popReply(bool keptByLibrary = false);
    // A reply written at once, never queued here, that the library keeps part of.
    void libraryKeeps(std::int32_t length);
    // The library has written all it kept (its connection is writeable again).
    void libraryDrained();
    bool libraryKeepsSome() const { return inLibrary > 0; }
    // What the connection's socket has had acknowledged by its peer in all (the kernel's count):
    // while the library keeps part of a reply, how far the client reads it. Only the growth
    // between two calls counts.
    void socketAcknowledged(std::uint64_t bytes);
    // Frees every reply not yet written, the library's part too (the connection is being closed
    // or has gone).
    void dropReplies();
    // Whether the worker leaves its further requests waiting for its client to read: more
    // unsent than the bound.
    bool repliesPastBound() const { return unsentByteCount() > bounds.maxUnsentBytes; }

    // The reading state the backlog asks for now: stopped once a bound is reached, going again
    // once the requests and the unsent replies are down to half their bounds. True when it
    // changed; reading() then tells the new state.
    // A connection stopped for the budget is not read until the budget lets it go.
    bool readingChanged();
    bool reading() const { return !paused; }
    tWSReading state() const { return readingState; }
    // Not read for the budget: Stopped, StoppedAtCeiling or FinishingStopped.
    bool stoppedForBudget() const {
        return readingState == tWSReading::Stopped ||
               readingState == tWSReading::StoppedAtCeiling ||
               readingState == tWSReading::FinishingStopped;
    }
    bool stoppedAtCeiling() const { return readingState == tWSReading::StoppedAtCeiling; }
    // Lets a connection stopped for the budget go (a let-finish stays one); true when it was
    // stopped.
    bool releaseFromBudget();
    // Its peer has sent all it will send: read to its end, never stopped for the budget again.
    void exemptFromBudget();
    // Its message is let go on to its end by a stall (Finishing or FinishingStopped).
    bool lettingFinish() const {
        return readingState == tWSReading::Finishing ||
               readingState == tWSReading::FinishingStopped;
    }
    // Stopped for the budget in the middle of a message: it cannot lower its own bytes, and
    // waits for the budget.
    bool waitsForBudget() const { return stoppedForBudget() && partial > 0; }
    // Whether its client had been holding its message still (less than trickleBytes for the
    // stall's time) when the budget stopped it.
    bool idleWhenStopped() const { return stoppedIdle; }
    // What may be given up with its connection once the budget has stalled: a message its
    // client holds still while it is read (heldIdle), replies its client leaves unread
    // (heldIdle too), or a message stopped for the budget that its client had held still before.
    bool holdsStill() const;
    bool heldIdle() const;
    const std::string& owner() const { return ownerName; }

    int requestCount() const { return requests; }
    std::int64_t requestByteCount() const { return requestBytes; }
    std::int64_t partialByteCount() const { return partial; }
    // Reply bytes its socket has not taken: queued here or kept by the library.
    std::int64_t unsentByteCount() const { return unsent + inLibrary; }
    // Everything it holds: what it counts in the budget.
    std::int64_t heldBytes() const { return requestBytes + partial + unsent + inLibrary; }
    // Bytes of messages it has received in all, whole or in pieces.
    std::int64_t receivedByteCount() const { return arrived; }
    // Bytes of replies its socket has taken in all.
    std::int64_t sentByteCount() const { return taken; }

private:
    friend struct tWSBudget;
    // Counts a change of heldBytes() (made already; `replyChange` of it replies) in the
    // budget, and stops or lets go.
    void count(std::int64_t change, std::int64_t replyChange = 0);
    // Moves to another reading state, keeping the budget's counts.
    void become(tWSReading next);
    // Starts the measure of its progress afresh (going on, let finish).
    void markProgress();
    // A stall lets its message go on to its end.
    void letFinish();
    // Its let-finish is over: the message ended, was dropped, or was found held still.
    void endFinishing();
    bool readStill() const;

    tWSBacklogBounds bounds;
    std::size_t headroom;
    tWSBudget* budget;
    std::string ownerName;
    // The owner's entry in the budget; null without a budget.
    tWSBudget::Owner* ownerHeld = nullptr;
    tWSReading readingState = tWSReading::Free;
    int requests = 0;
    std::int64_t requestBytes = 0;
    std::int64_t partial = 0;
    // Bytes of messages that have arrived in all (whole or in pieces), and of replies its socket
    // has taken (whole replies, and what its peer acknowledged while the library kept some).
    std::int64_t arrived = 0;
    std::int64_t taken = 0;
    std::int64_t acknowledged = 0;
    std::uint64_t lastAcknowledged = 0;
    bool acknowledgedSeen = false;
    // The progress of each side when the budget's looks last saw trickleBytes more (or nothing
    // held on that side), and for how long of its looking less has come since.
    std::int64_t sendMark = 0;
    std::int64_t readMark = 0;
    tWSBudget::Clock::duration sendStill{};
    tWSBudget::Clock::duration readStillFor{};
    // For how long of the budget's looking it has waited (waitsForBudget) since it was stopped or
    // the last stall.
    tWSBudget::Clock::duration waited{};
    bool stoppedIdle = false;
    std::deque<Reply> replies;
    std::int64_t unsent = 0;
    // The reply the library keeps part of (its whole length), until it has written it.
    std::int64_t inLibrary = 0;
    bool paused = false;
    std::int64_t heldWhenStopped = 0;
};
