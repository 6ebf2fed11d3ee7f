#include "twsbacklog.h"

#include <cstring>
#include <malloc.h>

namespace {

// Dropping at least this many bytes of replies hands the freed heap pages back to the system.
constexpr std::int64_t giveBackBytes = 1 << 20;

} // namespace

tWSBacklog::tWSBacklog(const tWSBacklogBounds& limits, std::size_t headroomBytes)
    : bounds(limits), headroom(headroomBytes) {}

void tWSBacklog::requestQueued(std::size_t bytes) {
    ++requests;
    requestBytes += static_cast<std::int64_t>(bytes);
}

void tWSBacklog::requestTaken(std::size_t bytes) {
    if (requests > 0)
        --requests;
    requestBytes -= static_cast<std::int64_t>(bytes);
    if (requestBytes < 0 || requests == 0)
        requestBytes = 0;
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
    replies.push_back(std::move(reply));
}

void tWSBacklog::popReply() {
    if (replies.empty())
        return;
    unsent -= replies.front().length;
    replies.pop_front();
}

void tWSBacklog::dropReplies() {
    const bool large = unsent >= giveBackBytes;
    replies.clear();
    unsent = 0;
    // The replies of a client that stopped reading fill megabytes in small pieces, which malloc
    // keeps for reuse unless asked: without this a client that left would keep the agent large.
    if (large)
        ::malloc_trim(0);
}

bool tWSBacklog::readingChanged() {
    const bool full = requests >= bounds.maxRequests || requestBytes >= bounds.maxRequestBytes ||
                      unsent >= bounds.pauseUnsentBytes;
    const bool drained = requests <= bounds.maxRequests / 2 &&
                         requestBytes <= bounds.maxRequestBytes / 2 &&
                         unsent <= bounds.pauseUnsentBytes / 2;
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
