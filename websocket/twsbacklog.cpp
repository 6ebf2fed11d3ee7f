#include "twsbacklog.h"

#include <algorithm>
#include <cstring>
#include <malloc.h>

namespace {

// Dropping at least this many bytes of replies hands the freed heap pages back to the system.
constexpr std::int64_t giveBackBytes = 1 << 20;
// The most one gap between two looks adds to a stall: the endpoint looks every 250 ms while it
// is serviced, and a longer gap is the worker held by a request, when nothing could drain.
constexpr tWSBudget::Clock::duration longestCountedGap = std::chrono::seconds(1);

} // namespace

bool tWSBudget::amongLargest(std::int64_t held) const {
    // A connection at a time grows, and only while the budget is over: one sum over the
    // connections each time, no order kept between them.
    const std::int64_t small = limit / std::max(1, smallHoldersShare);
    std::int64_t holdingNoMore = 0;
    for (const tWSBacklog* member : members) {
        const std::int64_t bytes = member->heldBytes();
        if (bytes <= held)
            holdingNoMore += bytes;
    }
    return holdingNoMore > small;
}

bool tWSBudget::stalled(Clock::time_point now) {
    const Clock::duration gap =
        lastLook == Clock::time_point{}
            ? Clock::duration{}
            : std::clamp(Clock::duration(now - lastLook), Clock::duration{}, longestCountedGap);
    lastLook = now;
    for (tWSBacklog* member : members) {
        if (member->arrived == member->arrivedAtLook) {
            member->stillFor += gap;
        } else {
            member->arrivedAtLook = member->arrived;
            member->stillFor = {};
        }
    }
    if (stopped == 0 || releases != releasesSeen) {
        releasesSeen = releases;
        quiet = {};
        return false;
    }
    quiet += gap;
    if (quiet < stallAfter)
        return false;
    quiet = {};
    return true;
}

tWSBacklog::tWSBacklog(const tWSBacklogBounds& limits, std::size_t headroomBytes,
                       tWSBudget* sharedBudget)
    : bounds(limits), headroom(headroomBytes), budget(sharedBudget) {
    if (budget)
        budget->members.push_back(this);
}

tWSBacklog::~tWSBacklog() {
    if (!budget)
        return;
    budget->total -= heldBytes();
    if (budgetStopped) {
        --budget->stopped;
        ++budget->releases;
    }
    auto& members = budget->members;
    members.erase(std::find(members.begin(), members.end(), this));
}

void tWSBacklog::count(std::int64_t change) {
    if (!budget || change == 0)
        return;
    budget->total += change;
    if (change > 0 && !budgetStopped && !budgetExempt && budget->over() &&
        heldBytes() >= budget->smallestStopped && budget->amongLargest(heldBytes())) {
        // Only the connection that grew is stopped: the others' bytes are no doing of theirs;
        // and only a large holder: a bystander's few MiB would wait for the holders for good.
        budgetStopped = true;
        heldWhenStopped = heldBytes();
        if (++budget->stopped == 1) {
            // The first to wait: a stall counts from the endpoint's next look.
            budget->quiet = {};
            budget->lastLook = {};
        }
    } else if (change < 0 && budgetStopped && heldBytes() < heldWhenStopped) {
        // Its own bytes fell (requests taken, replies drained): it is read again, whatever the
        // others hold.
        releaseFromBudget();
    }
}

bool tWSBacklog::unfinishedAndStill() const {
    return partial > 0 && (budgetStopped || (budget && stillFor >= budget->stallAfter));
}

bool tWSBacklog::releaseFromBudget() {
    if (!budgetStopped)
        return false;
    budgetStopped = false;
    if (budget) {
        --budget->stopped;
        ++budget->releases;
    }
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
    count(-dropped);
}

void tWSBacklog::requestQueued(std::size_t bytes) {
    // The message arriving is complete: its bytes move from arriving to queued, counted as
    // one change.
    const std::int64_t arrived = partial;
    partial = 0;
    ++requests;
    requestBytes += static_cast<std::int64_t>(bytes);
    count(static_cast<std::int64_t>(bytes) - arrived);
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

void tWSBacklog::popReply() {
    if (replies.empty())
        return;
    const std::int32_t length = replies.front().length;
    replies.pop_front();
    unsent -= length;
    count(-length);
}

void tWSBacklog::dropReplies() {
    const std::int64_t dropped = unsent;
    const bool large = dropped >= giveBackBytes;
    replies.clear();
    unsent = 0;
    count(-dropped);
    // The replies of a client that stopped reading fill megabytes in small pieces, which malloc
    // keeps for reuse unless asked: without this a client that left would keep the agent large.
    if (large)
        ::malloc_trim(0);
}

bool tWSBacklog::readingChanged() {
    // The message arriving counts only beside queued ones: alone it is read to its end.
    const std::int64_t received = requestBytes + (requests > 0 ? partial : 0);
    const bool full = requests >= bounds.maxRequests || received >= bounds.maxRequestBytes ||
                      unsent >= bounds.pauseUnsentBytes || budgetStopped;
    const bool drained = requests <= bounds.maxRequests / 2 &&
                         received <= bounds.maxRequestBytes / 2 &&
                         unsent <= bounds.pauseUnsentBytes / 2 && !budgetStopped;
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
