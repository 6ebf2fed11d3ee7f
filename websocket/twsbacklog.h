// tWSBacklog: what one server connection has waiting at the endpoint, and the bounds that keep
// one client from taking the endpoint away from the others.
//
// A connection's complete requests wait in the endpoint's received queue until the worker
// takes them; its replies wait here until its socket takes them. A client that sends without
// reading would otherwise grow both without end (and, before replies were queued, held the
// worker in every send). So reading a connection stops while it has too much waiting
// (the library's rx flow control, resumed once half of it has gone), and a connection that
// leaves more replies unread than the bound is closed. The bytes of a message still arriving
// count as they come. Bytes only; no call into the WebSocket library.
//
// Bounds per connection do not bound the process: many connections, each under its bounds,
// can still hold more than the machine has. So every connection's bytes also count in one
// budget of its endpoint (tWSBudget), and there against the connection's owner: the origin of
// its handshake, local programs together one owner. A client splits its bytes over as many
// connections as it likes (and a page allowed by a wildcard over as many origins), so who pays
// is judged by owner, never by message or connection, and one ceiling holds whatever the
// owners:
// - Past the limit, a connection whose own bytes grow is no longer read when its owner holds
//   at least the floor and is among the largest holders. An owner holding a few (or a few tens
//   of) MiB beside a heavy one is read to its end, however the heavy one splits its bytes.
// - Past the ceiling (the limit and an eighth), every connection whose bytes grow is no longer
//   read, whoever owns it: owners that come one after another, each holding less than those
//   before, cannot take the budget further. The bytes held stay at the ceiling however many
//   owners there are, plus at most the last piece of each connection that grew past it (what
//   the library had collected of it: its receive buffer, which every connection costs anyway).
// - A stopped connection is read again as soon as its own bytes fall (its requests taken, its
//   replies drained), whatever the others hold; every one once the budget has eased, and those
//   stopped at the ceiling once it is back under its limit.
// - A request already read is carried out whatever the budget, so stopping a connection does
//   not stop its replies. Past the ceiling, a client of an owner among the largest holders that
//   leaves a reply waiting (here, or in the library, which keeps what the socket did not take)
//   loses it with its connection.
// - A connection stopped in the middle of a message cannot lower its own bytes. So when one
//   has waited for stallAfter, the endpoint relieves the budget (tWSBudget::relieveStall): past
//   the ceiling, messages and replies that got no further are given up with their connections,
//   what clients hold idle before what the budget stopped and of the heaviest owners first,
//   until the budget has eased (room for a message of the largest size); and the stopped
//   messages of the lightest owner still waiting, and of every waiting owner that holds no more
//   than the small holders' share, are let go on to their end. The budget always lets someone
//   finish, the one who pays is among the largest holders (past the ceiling also when it holds
//   less than the floor: owners each under it, as many as it takes, can hold the budget), and
//   no owner's own releases hold off another's relief.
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
    // Below the ceiling, an owner holding less than this in all is always read: a small request
    // (the user's own), also one of several pieces, which could not end if its first piece
    // stopped it. Judged on the owner's bytes, not the connection's: a heavy owner's many small
    // connections are the heavy owner's.
    std::int64_t smallestStopped = 1ll * 1024 * 1024;
    // While it is over, the owners holding least are read on as long as together they hold at
    // most limit / smallHoldersShare (64 MiB): an owner holding less than that is never
    // stopped beside one heavy owner, only the largest holders are. A share of what all hold
    // would not do: nine owners of 127 MiB each hold less than an eighth each, and none would be
    // stopped. The same share above the limit is the ceiling.
    int smallHoldersShare = 8;
    // One message may hold at most this share of the limit while it arrives; past it its
    // connection is closed and the message dropped. No single message, however slowly it
    // comes, holds the budget over and stops everyone else's large requests.
    std::int64_t maxMessageBytes = 128ll * 1024 * 1024;
    // Stopped connections go on only when their own bytes fall or the budget eases, and one in
    // the middle of a message cannot lower its own bytes: five honest uploads of 110 MiB that
    // meet stop one another short of their ends, and a bystander's large upload beside a heavy
    // owner's held messages would wait for good. So once a connection has waited this long,
    // stopped in the middle of a message while the endpoint was serviced, the budget is relieved
    // (tWSBudget::relieveStall); then again each time this passes while some still wait.
    Clock::duration stallAfter = std::chrono::seconds(10);
    // A message that gets less than this in stallAfter is held idle by its client, as one that
    // gets nothing: a client that trickles a byte now and then holds its bytes all the same.
    // Far below what any client that means to finish sends in that time.
    std::int64_t trickleBytes = 64 * 1024;

    // The small holders' share (64 MiB): what the owners holding least may hold together while
    // the budget is over and still be read on.
    std::int64_t smallHolders() const {
        return limit / (smallHoldersShare > 0 ? smallHoldersShare : 1);
    }
    // Past this every connection whose bytes grow is stopped, whoever owns it.
    std::int64_t ceiling() const {
        const std::int64_t above = smallHolders();
        // Saturated: an endpoint being destroyed lifts its limit to the largest value.
        return limit > INT64_MAX - above ? INT64_MAX : limit + above;
    }
};

// The bytes all server connections of an endpoint hold (requests arriving and queued, replies
// not taken by their sockets), in all and per owner. Each backlog made with it counts itself
// in (and out when it goes).
struct tWSBudget {
    using Clock = tWSBudgetBounds::Clock;

    tWSBudgetBounds bounds;
    std::int64_t total = 0;
    // Connections not read for the budget now, and of those the ones stopped past the ceiling.
    int stopped = 0;
    int stoppedAtCeiling = 0;

    tWSBudget() = default;
    tWSBudget(const tWSBudget&) = delete;
    tWSBudget& operator=(const tWSBudget&) = delete;

    bool over() const { return total > bounds.limit; }
    bool pastCeiling() const { return total > bounds.ceiling(); }
    // Once the total is down to seven eighths, every stopped connection is read again (a
    // message that has not ended then can go on to its end).
    bool eased() const { return total <= bounds.limit - bounds.limit / 8; }
    // Whether an owner holding `held` in all is among the largest holders: the owners holding
    // no more than it, itself among them, together hold more than limit / smallHoldersShare.
    bool amongLargest(std::int64_t held) const;
    // What the owner's connections hold together (0 for an owner without connections).
    std::int64_t heldBy(const std::string& owner) const;
    // Whether a stopped connection may be read again now: every one once the budget has eased,
    // one stopped at the ceiling once the budget is back under its limit. (Its own bytes
    // falling lets it go by itself.)
    bool letsGoOn(const tWSBacklog& connection) const;
    // Whether letsGoOn may hold for any stopped connection now.
    bool letsSomeGoOn() const {
        return stopped > 0 && (eased() || (!over() && stoppedAtCeiling > 0));
    }

    // The endpoint's look, now and then while connections are stopped: how long each member's
    // message has got less than trickleBytes further grows by the time since the last look, and
    // so does how long each member has waited stopped in the middle of a message. A long gap
    // between two looks (the worker held by one request, up to an HTTP transfer's minutes)
    // counts as one second only: nothing could drain meanwhile.
    void look(Clock::time_point now);
    // True when a member has waited for stallAfter; every member's wait then starts again, so
    // the next stall is a further stallAfter away. Only a member's own release ends its wait:
    // one owner's connections going on and stopping again hold off no relief of another's.
    bool takeStall();
    // At a stall: ends the let-finish of messages that got no further since the last stall;
    // past the ceiling, gives up what connections hold still (droppedAtStall) until the budget
    // has eased, which leaves room for one message of the largest size to its end, through
    // close, which must drop the member's message and replies (so that they leave the budget)
    // and close its connection; then lets the stopped messages of the owner holding least among
    // those still waiting, and of every waiting owner holding no more than the small holders'
    // share, go on to their end, and lets them go. The endpoint reads again every connection let
    // go (and those letsGoOn lets go).
    void relieveStall(const std::function<void(tWSBacklog&)>& close);
    // At a stall, the connection given up next with what it holds (holdsStill), or null when
    // none may be: only of an owner among the largest holders (whatever it holds: past the
    // ceiling the floor shields nobody, since owners each under it, as many as it takes, may be
    // all that holds the budget); one its client holds idle before one the budget stopped (a
    // message given up that was going on, the largest holder's by then, would be an upload that
    // outgrew many small owners); of those, one of the owner that holds the most; of that
    // owner's, the one holding most. An upload still arriving is never the one, and neither is
    // a bystander's beside a heavier owner.
    tWSBacklog* droppedAtStall() const;
    // Whether the replies waiting for the connection's client are given up with the connection
    // rather than kept: the budget is past its ceiling and its owner is among the largest
    // holders. A request already read is carried out whatever the budget, so this is what keeps
    // clients that ask for large replies and never read them within the ceiling.
    bool givesUpWaitingReplies(const tWSBacklog& connection) const;

private:
    friend class tWSBacklog;
    struct Owner {
        std::int64_t held = 0;
        int connections = 0;
    };
    Owner& join(const std::string& owner);
    void leave(const std::string& owner);
    // Whether a connection whose bytes just grew is to be stopped.
    bool stops(const tWSBacklog& grown) const;
    // Whether the owner holding `held` is stopped for its holdings below the ceiling: it holds
    // at least the floor and is among the largest holders.
    bool pays(std::int64_t held) const;

    std::vector<tWSBacklog*> members;
    std::unordered_map<std::string, Owner> owners;
    Clock::time_point lastLook{};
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
    // A reply that finds more than this unsent closes the connection: its client does not read.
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
    // Frees every reply not yet written, the library's part too (the connection is being closed
    // or has gone).
    void dropReplies();
    // Whether a further reply must close the connection instead of waiting here.
    bool overflowing() const { return unsentByteCount() > bounds.maxUnsentBytes; }

    // The reading state the backlog asks for now: stopped once a bound is reached, going again
    // once the requests and the unsent replies are down to half their bounds. True when it
    // changed; reading() then tells the new state.
    // A connection stopped for the budget is not read until the budget lets it go.
    bool readingChanged();
    bool reading() const { return !paused; }
    // Stopped for the budget: its bytes grew past the ceiling, or while the budget was over and
    // its owner was among the largest holders. Let go again once it holds less than when it was
    // stopped, or by releaseFromBudget.
    bool stoppedForBudget() const { return budgetStopped; }
    // Of those, one stopped past the ceiling (let go once the budget is back under its limit).
    bool stoppedAtCeiling() const { return budgetStopped && atCeiling; }
    // Lets a connection stopped for the budget go; true when it was stopped.
    bool releaseFromBudget();
    // Its peer has sent all it will send: read to its end, never stopped for the budget again.
    void exemptFromBudget();
    // Its message is let go on to its end (a stall's relief): not stopped for its owner's
    // holdings until it ends or a later stall finds it still, only past the ceiling.
    bool lettingFinish() const { return finishing; }
    // Stopped for the budget in the middle of a message: it cannot lower its own bytes, and
    // waits for the budget.
    bool waitsForBudget() const { return budgetStopped && partial > 0; }
    // Holds a message not ended that is stopped for the budget, or holds such a message or
    // replies its socket has not taken, and has got less than the budget's trickleBytes further
    // either way (bytes of messages arriving, bytes of replies taken) for its stallAfter of
    // looking: a client that holds its message idle or leaves its replies unread. What may be
    // given up with its connection once the budget has stalled (tWSBudget::droppedAtStall).
    bool holdsStill() const;
    // Of those, one its client holds so: not stopped for the budget.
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
    // Counts a change of heldBytes() (made already) in the budget, and stops or lets go.
    void count(std::int64_t change);

    tWSBacklogBounds bounds;
    std::size_t headroom;
    tWSBudget* budget;
    std::string ownerName;
    // The owner's entry in the budget; null without a budget.
    tWSBudget::Owner* ownerHeld = nullptr;
    int requests = 0;
    std::int64_t requestBytes = 0;
    std::int64_t partial = 0;
    // Bytes of messages that have arrived in all (whole or in pieces), and of replies its socket
    // has taken; their sum when the budget's looks last saw trickleBytes more, and for how long
    // of its looking less has come since.
    std::int64_t arrived = 0;
    std::int64_t taken = 0;
    std::int64_t progressAtMark = 0;
    tWSBudget::Clock::duration stillFor{};
    // For how long of the budget's looking it has waited (waitsForBudget) since it was stopped or
    // the last stall.
    tWSBudget::Clock::duration waited{};
    std::deque<Reply> replies;
    std::int64_t unsent = 0;
    // The reply the library keeps part of (its whole length), until it has written it.
    std::int64_t inLibrary = 0;
    bool paused = false;
    bool budgetStopped = false;
    bool budgetExempt = false;
    bool atCeiling = false;
    bool finishing = false;
    std::int64_t heldWhenStopped = 0;
};
