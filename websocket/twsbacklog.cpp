#include "twsbacklog.h"

#include <cstring>
#include <malloc.h>

namespace {

// Dropping at least this many bytes of replies hands the freed heap pages back to the system.
constexpr std::int64_t giveBackBytes = 1 << 20;

} // namespace

tWSBacklog::tWSBacklog(const tWSBacklogBounds& limits, std::size_t headroomBytes,
                       tWSBudget* sharedBudget)
    : bounds(limits), headroom(headroomBytes), budget(sharedBudget) {}

tWSBacklog::~tWSBacklog() {
    count(-heldBytes());
}

void tWSBacklog::count(std::int64_t change) {
    if (budget)
        budget->total += change;
}

void tWSBacklog::partialArrived(std::size_t bytes) {
    partial += static_cast<std::int64_t>(bytes);
    count(static_cast<std::int64_t>(bytes));
}

void tWSBacklog::partialDropped() {
    count(-partial);
    partial = 0;
}

void tWSBacklog::requestQueued(std::size_t bytes) {
    // The message arriving is complete: its bytes move from arriving to queued.
    partialDropped();
    ++requests;
    requestBytes += static_cast<std::int64_t>(bytes);
    count(static_cast<std::int64_t>(bytes));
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
    unsent -= replies.front().length;
    count(-replies.front().length);
    replies.pop_front();
}

void tWSBacklog::dropReplies() {
    const bool large = unsent >= giveBackBytes;
    replies.clear();
    count(-unsent);
    unsent = 0;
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
