#include "twsbacklog.h"

#include <algorithm>
#include <cstring>

namespace {

// The most one gap between two looks adds to a stall: the endpoint looks every 250 ms while it
// is serviced, and a longer gap is the worker held by a request, when nothing could move.
constexpr tWSBudget::Clock::duration longestCountedGap = std::chrono::seconds(1);

} // namespace

tWSBudgetBounds tWSBudgetBounds::scaledTo(std::int64_t lowerLimit) const {
    tWSBudgetBounds scaled = *this;
    if (lowerLimit <= 0 || lowerLimit >= limit)
        return scaled;
    scaled.limit = lowerLimit;
    scaled.maxMessageBytes = std::max<std::int64_t>(1, maxMessageBytes / (limit / lowerLimit));
    return scaled;
}

// ---- The budget ---------------------------------------------------------------------------

bool tWSBudget::amongLargest(std::int64_t classBytes) const {
    // Judged only while the budget is over: one sum over the owners each time, no order kept
    // between them.
    std::int64_t holdingNoMore = smallClassHeld <= classBytes ? smallClassHeld : 0;
    for (const auto& [name, owner] : owners)
        if (owner.held >= bounds.smallestStopped && owner.held <= classBytes)
            holdingNoMore += owner.held;
    return holdingNoMore > bounds.smallHolders();
}

std::int64_t tWSBudget::largestFrom() const {
    std::vector<std::int64_t> classes;
    classes.reserve(owners.size() + 1);
    if (smallClassHeld > 0)
        classes.push_back(smallClassHeld);
    for (const auto& [name, owner] : owners)
        if (owner.held >= bounds.smallestStopped)
            classes.push_back(owner.held);
    std::sort(classes.begin(), classes.end());
    std::int64_t holdingNoMore = 0;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        holdingNoMore += classes[i];
        // Classes holding the same count together.
        if (i + 1 < classes.size() && classes[i + 1] == classes[i])
            continue;
        if (holdingNoMore > bounds.smallHolders())
            return classes[i];
    }
    return INT64_MAX;
}

std::int64_t tWSBudget::heldBy(const std::string& owner) const {
    const auto found = owners.find(owner);
    return found == owners.end() ? 0 : found->second.held;
}

std::int64_t tWSBudget::repliesOf(const std::string& owner) const {
    const auto found = owners.find(owner);
    return found == owners.end() ? 0 : found->second.replies;
}

bool tWSBudget::pays(std::int64_t held) const {
    return held >= bounds.smallestStopped && amongLargest(classHeld(held));
}

tWSReading tWSBudget::stateAfterGrowth(const tWSBacklog& grown) const {
    switch (grown.readingState) {
    case tWSReading::Free:
        if (pastCeiling())
            return tWSReading::StoppedAtCeiling;
        // A bystander's few MiB would wait for the holders for good: only one of a large holder.
        if (over() && pays(grown.ownerHeld->held))
            return tWSReading::Stopped;
        return tWSReading::Free;
    case tWSReading::Finishing:
        // The first let finish goes on whatever the budget: someone always finishes.
        return total > bounds.finishRoom() && &grown != first ? tWSReading::FinishingStopped
                                                              : tWSReading::Finishing;
    default:
        return grown.readingState;
    }
}

bool tWSBudget::letsGoOn(const tWSBacklog& connection) const {
    switch (connection.readingState) {
    case tWSReading::Stopped:
        return eased() || (!over() && nothingElseLowersIt());
    case tWSReading::StoppedAtCeiling:
        return eased() || !over();
    case tWSReading::FinishingStopped:
        return eased() || !pastCeiling();
    default:
        return false;
    }
}

bool tWSBudget::takesRequestsOf(const tWSBacklog& connection, bool repliersRoom) const {
    if (!pastCeiling() || connection.ownerHeld == nullptr)
        return true;
    // Its replies wait for its client: what it asks for next waits for them.
    return connection.ownerHeld->replies == 0 && repliersRoom;
}

bool tWSBudget::repliersHaveRoom() const {
    // Many owners each asking for one reply they never read would take the memory past any
    // bound; one owner's large reply, read slowly, must not hold up everyone else.
    std::int64_t most = 0;
    for (const auto& [name, owner] : owners)
        most = std::max(most, owner.replies);
    return replies - most <= bounds.smallHolders();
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
    overFor = over() ? overFor + gap : Clock::duration{};
    for (tWSBacklog* member : members) {
        // Its message: a new one, or one that got the trickle further, starts the measure
        // again. (A stopped one cannot get further: its client is judged by what it did before
        // it was stopped, stoppedIdle.)
        if (member->partial == 0 || member->arrived - member->sendMark >= bounds.trickleBytes) {
            member->sendMark = member->arrived;
            member->sendStill = {};
        } else {
            member->sendStill += gap;
        }
        // Its replies.
        const std::int64_t read = member->taken + member->acknowledged;
        if (member->unsentByteCount() == 0 || read - member->readMark >= bounds.trickleBytes) {
            member->readMark = read;
            member->readStillFor = {};
        } else {
            member->readStillFor += gap;
        }
        member->waited = member->waitsForBudget() ? member->waited + gap : Clock::duration{};
    }
}

bool tWSBudget::holdsStillAnywhere() const {
    return std::any_of(members.begin(), members.end(),
                       [](const tWSBacklog* member) { return member->holdsStill(); });
}

bool tWSBudget::stuck() const {
    return stopped > 0 && nothingElseLowersIt() &&
           std::all_of(members.begin(), members.end(), [](const tWSBacklog* member) {
               return member->heldBytes() == 0 || member->waitsForBudget();
           });
}

bool tWSBudget::takeStall() {
    const bool waitedLong = std::any_of(members.begin(), members.end(), [this](tWSBacklog* member) {
        return member->waited >= bounds.stallAfter;
    });
    if (!waitedLong && !(overFor >= bounds.stallAfter && holdsStillAnywhere()) && !stuck())
        return false;
    for (tWSBacklog* member : members)
        member->waited = {};
    overFor = {};
    return true;
}

void tWSBudget::relieveStall(const std::function<void(tWSBacklog&)>& close) {
    // A message let go on to its end that has got no further since is held idle as any other.
    for (tWSBacklog* member : members)
        if (member->readingState == tWSReading::Finishing && member->sendStill >= bounds.stallAfter)
            member->endFinishing();
    // Over the limit, what clients hold still goes, down to room for a message of the largest
    // size. Down to the limit only, an upload larger than the room between limit and ceiling
    // would stop again short of its end.
    if (over()) {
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
    // Every message still waiting goes on, in turn: those whose clients were sending first
    // (one held still before goes after them, and goes at the next stall if it stays so), of
    // the lightest class first (a crowd of owners under the floor is one heavy holder here too),
    // of one class's the one furthest on.
    std::vector<tWSBacklog*> waiting;
    for (tWSBacklog* member : members)
        if (member->waitsForBudget())
            waiting.push_back(member);
    const auto classOf = [this](const tWSBacklog* member) {
        return classHeld(member->ownerHeld->held);
    };
    std::stable_sort(waiting.begin(), waiting.end(), [&](const tWSBacklog* a, const tWSBacklog* b) {
        if (a->stoppedIdle != b->stoppedIdle)
            return !a->stoppedIdle;
        if (classOf(a) != classOf(b))
            return classOf(a) < classOf(b);
        return a->partial > b->partial;
    });
    // The first goes to its end whatever the budget. A lighter owner's message that was
    // arriving takes its place: a first that keeps getting a trickle further (8 KiB a second of
    // a 127 MiB message, one of 3,000 such) would otherwise hold it for hours, while every
    // other let-finish, a page's upload among them, waits past the room.
    if (!waiting.empty() && (first == nullptr || (!waiting.front()->stoppedIdle &&
                                                  classOf(waiting.front()) < classOf(first))))
        first = waiting.front();
    for (tWSBacklog* member : waiting)
        member->letFinish();
}

bool tWSBudget::departedTaken(std::int32_t connection, std::int64_t bytes) {
    const auto found = departed.find(connection);
    if (found == departed.end())
        return false;
    Departed& left = found->second;
    const std::int64_t out = --left.requests == 0 ? left.bytes : std::min(bytes, left.bytes);
    left.bytes -= out;
    total -= out;
    requests -= out;
    hold(*left.owner, -out);
    if (left.requests == 0) {
        const std::string owner = std::move(left.ownerName);
        departed.erase(found);
        leave(owner);
    }
    return true;
}

tWSBacklog* tWSBudget::droppedAtStall() const {
    const std::int64_t from = largestFrom();
    const auto before = [this](const tWSBacklog* a, const tWSBacklog* b) {
        if (a->heldIdle() != b->heldIdle())
            return a->heldIdle();
        const std::int64_t aClass = classHeld(a->ownerHeld->held);
        const std::int64_t bClass = classHeld(b->ownerHeld->held);
        if (aClass != bClass)
            return aClass > bClass;
        return a->heldBytes() > b->heldBytes();
    };
    tWSBacklog* chosen = nullptr;
    for (tWSBacklog* member : members) {
        if (!member->holdsStill() || classHeld(member->ownerHeld->held) < from)
            continue;
        if (!chosen || before(member, chosen))
            chosen = member;
    }
    return chosen;
}

// ---- One connection's backlog ------------------------------------------------------------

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
    budget->requests -= requestBytes;
    budget->replies -= unsentByteCount();
    ownerHeld->replies -= unsentByteCount();
    budget->hold(*ownerHeld, -heldBytes());
    if (budget->first == this)
        budget->first = nullptr;
    become(tWSReading::Free);
    auto& members = budget->members;
    members.erase(std::find(members.begin(), members.end(), this));
    budget->leave(ownerName);
}

void tWSBacklog::become(tWSReading next) {
    if (next == readingState)
        return;
    if (budget) {
        const auto tally = [this](tWSReading state, int step) {
            budget->stopped +=
                (state == tWSReading::Stopped || state == tWSReading::StoppedAtCeiling ||
                 state == tWSReading::FinishingStopped)
                    ? step
                    : 0;
            budget->stoppedAtCeiling += state == tWSReading::StoppedAtCeiling ? step : 0;
            budget->stoppedForRoom += state == tWSReading::FinishingStopped ? step : 0;
        };
        tally(readingState, -1);
        tally(next, 1);
    }
    readingState = next;
    if (!stoppedForBudget())
        waited = {};
}

void tWSBacklog::markProgress() {
    sendMark = arrived;
    sendStill = {};
}

void tWSBacklog::count(std::int64_t change, std::int64_t replyChange) {
    if (!budget || (change == 0 && replyChange == 0))
        return;
    budget->total += change;
    budget->replies += replyChange;
    ownerHeld->replies += replyChange;
    budget->hold(*ownerHeld, change);
    // Under the limit nothing stops (the ceiling and the room are above it).
    if (change > 0 && budget->over()) {
        // Only the connection that grew is stopped: the others' bytes are no doing of theirs.
        const tWSReading next = budget->stateAfterGrowth(*this);
        if (next != readingState) {
            heldWhenStopped = heldBytes();
            // Judged now, on what its client did before: once stopped it cannot get further.
            stoppedIdle = sendStill >= budget->bounds.stallAfter;
            become(next);
        }
    } else if (change < 0 && stoppedForBudget() && heldBytes() < heldWhenStopped) {
        // Its own bytes fell (requests taken, replies drained): it is read again, whatever the
        // others hold.
        releaseFromBudget();
    }
}

bool tWSBacklog::readStill() const {
    return budget && unsentByteCount() > 0 && readStillFor >= budget->bounds.stallAfter;
}

bool tWSBacklog::heldIdle() const {
    const bool messageStill =
        budget && partial > 0 && !stoppedForBudget() && sendStill >= budget->bounds.stallAfter;
    return messageStill || readStill();
}

bool tWSBacklog::holdsStill() const {
    return heldIdle() || (partial > 0 && stoppedForBudget() && stoppedIdle);
}

bool tWSBacklog::releaseFromBudget() {
    if (!stoppedForBudget())
        return false;
    become(readingState == tWSReading::FinishingStopped ? tWSReading::Finishing : tWSReading::Free);
    markProgress();
    return true;
}

void tWSBacklog::exemptFromBudget() {
    if (budget && budget->first == this)
        budget->first = nullptr;
    become(tWSReading::ToItsEnd);
}

void tWSBacklog::letFinish() {
    become(tWSReading::Finishing);
    markProgress();
}

void tWSBacklog::endFinishing() {
    if (budget && budget->first == this)
        budget->first = nullptr;
    if (lettingFinish())
        become(tWSReading::Free);
}

void tWSBacklog::partialArrived(std::size_t bytes) {
    partial += static_cast<std::int64_t>(bytes);
    arrived += static_cast<std::int64_t>(bytes);
    count(static_cast<std::int64_t>(bytes));
}

void tWSBacklog::partialDropped() {
    const std::int64_t dropped = partial;
    partial = 0;
    if (lettingFinish())
        endFinishing();
    count(-dropped);
}

void tWSBacklog::requestQueued(std::size_t bytes) {
    // The message arriving is complete: its bytes move from arriving to queued, counted as
    // one change.
    const std::int64_t before = partial;
    partial = 0;
    if (lettingFinish())
        endFinishing();
    ++requests;
    requestBytes += static_cast<std::int64_t>(bytes);
    if (budget)
        budget->requests += static_cast<std::int64_t>(bytes);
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
    if (budget)
        budget->requests += requestBytes - before;
    count(requestBytes - before);
}

void tWSBacklog::leaveRequests(std::int32_t connection) {
    if (!budget || requests == 0)
        return;
    budget->departed[connection] =
        tWSBudget::Departed{&budget->join(ownerName), ownerName, requests, requestBytes};
    // The budget's counts keep them; this backlog no longer does, so it does not take them out
    // when it goes.
    requests = 0;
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
    count(static_cast<std::int64_t>(size), static_cast<std::int64_t>(size));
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
    count(-length, -length);
}

void tWSBacklog::libraryKeeps(std::int32_t length) {
    inLibrary += length;
    count(length, length);
}

void tWSBacklog::libraryDrained() {
    const std::int64_t written = inLibrary;
    if (written == 0)
        return;
    inLibrary = 0;
    taken += written;
    count(-written, -written);
}

void tWSBacklog::socketAcknowledged(std::uint64_t bytes) {
    if (acknowledgedSeen && bytes > lastAcknowledged)
        acknowledged += static_cast<std::int64_t>(bytes - lastAcknowledged);
    lastAcknowledged = bytes;
    acknowledgedSeen = true;
}

void tWSBacklog::dropReplies() {
    const std::int64_t dropped = unsent + inLibrary;
    replies.clear();
    unsent = 0;
    inLibrary = 0;
    count(-dropped, -dropped);
}

bool tWSBacklog::readingChanged() {
    // The message arriving counts only beside queued ones: alone it is read to its end.
    const std::int64_t received = requestBytes + (requests > 0 ? partial : 0);
    const std::int64_t unread = unsentByteCount();
    const bool stopped = stoppedForBudget();
    const bool full = requests >= bounds.maxRequests || received >= bounds.maxRequestBytes ||
                      unread >= bounds.pauseUnsentBytes || stopped;
    const bool drained = requests <= bounds.maxRequests / 2 &&
                         received <= bounds.maxRequestBytes / 2 &&
                         unread <= bounds.pauseUnsentBytes / 2 && !stopped;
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
