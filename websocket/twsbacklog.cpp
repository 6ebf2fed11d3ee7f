#include "twsbacklog.h"

#include <algorithm>
#include <cstring>

namespace {

// The most one gap between two looks adds to a stall: the endpoint looks every 250 ms while it
// is serviced, and a longer gap is the worker held by a request, when nothing could drain.
constexpr tWSBudget::Clock::duration longestCountedGap = std::chrono::seconds(1);

} // namespace

bool tWSBudget::amongLargest(std::int64_t held) const {
    // An owner at a time grows, and only while the budget is over: one sum over the owners each
    // time, no order kept between them.
    std::int64_t holdingNoMore = 0;
    for (const auto& [name, owner] : owners) {
        if (owner.held <= held)
            holdingNoMore += owner.held;
    }
    return holdingNoMore > bounds.smallHolders();
}

std::int64_t tWSBudget::heldBy(const std::string& owner) const {
    const auto found = owners.find(owner);
    return found == owners.end() ? 0 : found->second.held;
}

bool tWSBudget::pays(std::int64_t held) const {
    return held >= bounds.smallestStopped && amongLargest(held);
}

bool tWSBudget::stops(const tWSBacklog& grown) const {
    if (pastCeiling())
        return true;
    // A bystander's few MiB would wait for the holders for good: only one of a large holder,
    // and one let go to its end not for its owner's holdings.
    return over() && !grown.finishing && pays(grown.ownerHeld->held);
}

bool tWSBudget::givesUpWaitingReplies(const tWSBacklog& connection) const {
    // Past the ceiling the floor shields nobody: clients of as many owners as it takes, each
    // under it, would hold replies past the ceiling without end.
    return pastCeiling() && connection.unsentByteCount() > 0 &&
           amongLargest(connection.ownerHeld->held);
}

bool tWSBudget::letsGoOn(const tWSBacklog& connection) const {
    return connection.budgetStopped && (eased() || (!over() && connection.atCeiling));
}

tWSBudget::Owner& tWSBudget::join(const std::string& owner) {
    Owner& entry = owners[owner];
    ++entry.connections;
    return entry;
}

void tWSBudget::leave(const std::string& owner) {
    const auto found = owners.find(owner);
    if (found != owners.end() && --found->second.connections == 0)
        owners.erase(found);
}

void tWSBudget::look(Clock::time_point now) {
    const Clock::duration gap =
        lastLook == Clock::time_point{}
            ? Clock::duration{}
            : std::clamp(Clock::duration(now - lastLook), Clock::duration{}, longestCountedGap);
    lastLook = now;
    for (tWSBacklog* member : members) {
        const std::int64_t progress = member->arrived + member->taken;
        if (progress - member->progressAtMark >= bounds.trickleBytes) {
            member->progressAtMark = progress;
            member->stillFor = {};
        } else {
            member->stillFor += gap;
        }
        member->waited = member->waitsForBudget() ? member->waited + gap : Clock::duration{};
    }
}

bool tWSBudget::takeStall() {
    const bool stalled = std::any_of(members.begin(), members.end(), [this](tWSBacklog* member) {
        return member->waited >= bounds.stallAfter;
    });
    if (stalled)
        for (tWSBacklog* member : members)
            member->waited = {};
    return stalled;
}

void tWSBudget::relieveStall(const std::function<void(tWSBacklog&)>& close) {
    // A message let go on to its end that has got no further since is treated as any other.
    for (tWSBacklog* member : members)
        if (member->finishing && member->holdsStill())
            member->finishing = false;
    // Past the ceiling nothing can go on: room for a message of the largest size, from the
    // heaviest holders. Down to the limit only, an upload larger than the room between limit
    // and ceiling would stop again short of its end, and with the owners lighter than it given
    // up, be the heaviest holder's and given up itself.
    if (pastCeiling()) {
        while (!eased()) {
            tWSBacklog* dropped = droppedAtStall();
            const std::int64_t before = total;
            if (dropped == nullptr)
                break;
            close(*dropped);
            if (total >= before)
                break;
        }
    }
    // Whoever waits is stopped past the ceiling or is among the largest holders. The lightest of
    // them goes on first, up to the ceiling, however long the heavier ones have waited; and so
    // does every one that holds no more than the small holders' share, since among many small
    // owners the lightest may be any of them, and one turn a stall each would hold a small
    // owner's upload behind tens of others.
    const Owner* lightest = nullptr;
    for (const tWSBacklog* member : members)
        if (member->waitsForBudget() && (!lightest || member->ownerHeld->held < lightest->held))
            lightest = member->ownerHeld;
    for (tWSBacklog* member : members) {
        if (!member->waitsForBudget() ||
            (member->ownerHeld != lightest && member->ownerHeld->held > bounds.smallHolders()))
            continue;
        member->finishing = true;
        member->releaseFromBudget();
    }
}

tWSBacklog* tWSBudget::droppedAtStall() const {
    // What clients hold idle goes before what the budget stopped, of the heaviest owner first;
    // of one owner's, the one holding most. No floor: given up only past the ceiling, where
    // owners each holding less than it, as many as it takes, can be all that holds the budget.
    const auto before = [](const tWSBacklog* a, const tWSBacklog* b) {
        if (a->heldIdle() != b->heldIdle())
            return a->heldIdle();
        if (a->ownerHeld->held != b->ownerHeld->held)
            return a->ownerHeld->held > b->ownerHeld->held;
        return a->heldBytes() > b->heldBytes();
    };
    tWSBacklog* chosen = nullptr;
    for (tWSBacklog* member : members) {
        if (!member->holdsStill() || !amongLargest(member->ownerHeld->held))
            continue;
        if (!chosen || before(member, chosen))
            chosen = member;
    }
    return chosen;
}

tWSBacklog::tWSBacklog(const tWSBacklogBounds& limits, std::size_t headroomBytes,
                       tWSBudget* sharedBudget, std::string owner)
    : bounds(limits), headroom(headroomBytes), budget(sharedBudget), ownerName(std::move(owner)) {
    if (budget) {
        budget->members.push_back(this);
        ownerHeld = &budget->join(ownerName);
    }
}

tWSBacklog::~tWSBacklog() {
    if (!budget)
        return;
    budget->total -= heldBytes();
    ownerHeld->held -= heldBytes();
    releaseFromBudget();
    auto& members = budget->members;
    members.erase(std::find(members.begin(), members.end(), this));
    budget->leave(ownerName);
}

void tWSBacklog::count(std::int64_t change) {
    if (!budget || change == 0)
        return;
    budget->total += change;
    ownerHeld->held += change;
    if (change > 0 && !budgetStopped && !budgetExempt && budget->stops(*this)) {
        // Only the connection that grew is stopped: the others' bytes are no doing of theirs.
        budgetStopped = true;
        heldWhenStopped = heldBytes();
        if (budget->pastCeiling()) {
            atCeiling = true;
            ++budget->stoppedAtCeiling;
        }
        // The first to wait: the looks count from the endpoint's next one.
        if (++budget->stopped == 1)
            budget->lastLook = {};
    } else if (change < 0 && budgetStopped && heldBytes() < heldWhenStopped) {
        // Its own bytes fell (requests taken, replies drained): it is read again, whatever the
        // others hold.
        releaseFromBudget();
    }
}

bool tWSBacklog::holdsStill() const {
    const bool still = budget && stillFor >= budget->bounds.stallAfter;
    return (partial > 0 && (budgetStopped || still)) || (unsentByteCount() > 0 && still);
}

bool tWSBacklog::heldIdle() const {
    return !budgetStopped && holdsStill();
}

bool tWSBacklog::releaseFromBudget() {
    if (!budgetStopped)
        return false;
    budgetStopped = false;
    waited = {};
    if (budget) {
        --budget->stopped;
        if (atCeiling)
            --budget->stoppedAtCeiling;
    }
    atCeiling = false;
    return true;
}

void tWSBacklog::exemptFromBudget() {
    budgetExempt = true;
    releaseFromBudget();
}

void tWSBacklog::partialArrived(std::size_t bytes) {
    partial += static_cast<std::int64_t>(bytes);
    arrived += static_cast<std::int64_t>(bytes);
    count(static_cast<std::int64_t>(bytes));
}

void tWSBacklog::partialDropped() {
    const std::int64_t dropped = partial;
    partial = 0;
    finishing = false;
    count(-dropped);
}

void tWSBacklog::requestQueued(std::size_t bytes) {
    // The message arriving is complete: its bytes move from arriving to queued, counted as
    // one change.
    const std::int64_t before = partial;
    partial = 0;
    finishing = false;
    ++requests;
    requestBytes += static_cast<std::int64_t>(bytes);
    if (static_cast<std::int64_t>(bytes) > before)
        arrived += static_cast<std::int64_t>(bytes) - before;
    count(static_cast<std::int64_t>(bytes) - before);
}

void tWSBacklog::requestTaken(std::size_t bytes) {
    const std::int64_t before = requestBytes;
    if (requests > 0)
        --requests;
    requestBytes -= static_cast<std::int64_t>(bytes);
    if (requestBytes < 0 || requests == 0)
        requestBytes = 0;
    count(requestBytes - before);
}

void tWSBacklog::pushReply(const void* data, std::int32_t length, std::int32_t writeMode) {
    Reply reply;
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
    reply.buffer.reset(new unsigned char[headroom + size]);
    if (size > 0)
        std::memcpy(reply.buffer.get() + headroom, data, size);
    reply.length = static_cast<std::int32_t>(size);
    reply.writeMode = writeMode;
    unsent += static_cast<std::int64_t>(size);
    count(static_cast<std::int64_t>(size));
    replies.push_back(std::move(reply));
}

void tWSBacklog::popReply(bool keptByLibrary) {
    if (replies.empty())
        return;
    const std::int32_t length = replies.front().length;
    replies.pop_front();
    unsent -= length;
    if (keptByLibrary) {
        // The same bytes, held elsewhere: no change in the budget.
        inLibrary += length;
        return;
    }
    taken += length;
    count(-length);
}

void tWSBacklog::libraryKeeps(std::int32_t length) {
    inLibrary += length;
    count(length);
}

void tWSBacklog::libraryDrained() {
    const std::int64_t written = inLibrary;
    inLibrary = 0;
    taken += written;
    count(-written);
}

void tWSBacklog::dropReplies() {
    const std::int64_t dropped = unsent + inLibrary;
    replies.clear();
    unsent = 0;
    inLibrary = 0;
    count(-dropped);
}

bool tWSBacklog::readingChanged() {
    // The message arriving counts only beside queued ones: alone it is read to its end.
    const std::int64_t received = requestBytes + (requests > 0 ? partial : 0);
    const bool full = requests >= bounds.maxRequests || received >= bounds.maxRequestBytes ||
                      unsentByteCount() >= bounds.pauseUnsentBytes || budgetStopped;
    const bool drained = requests <= bounds.maxRequests / 2 &&
                         received <= bounds.maxRequestBytes / 2 &&
                         unsentByteCount() <= bounds.pauseUnsentBytes / 2 && !budgetStopped;
    if (!paused && full) {
        paused = true;
        return true;
    }
    if (paused && drained) {
        paused = false;
        return true;
    }
    return false;
}
