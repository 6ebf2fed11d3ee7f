#include "terminaltable.h"

#include "tterminalmessagehook.h"

#include <cstdlib>

TerminalBounds terminalBoundsFromEnvironment() {
    TerminalBounds bounds;
    const char* value = std::getenv("PLEXA_TERMINALIDLE");
    if (value == nullptr)
        return bounds;
    char* end = nullptr;
    const long long idle = std::strtoll(value, &end, 10);
    if (end != value && *end == 0 && idle > 0 && idle < bounds.idle.count())
        bounds.idle = std::chrono::milliseconds(idle);
    return bounds;
}

TerminalTable::TerminalTable(TerminalBounds bounds) : limits(bounds) {}

TerminalTable::~TerminalTable() {
    clear();
}

std::size_t TerminalTable::sizeOf(const std::string& origin) const {
    auto found = byOrigin.find(origin);
    return found == byOrigin.end() ? 0 : found->second.byUse.size();
}

void TerminalTable::use(Entry* entry, Clock::time_point now) {
    entry->lastUse = now;
    OriginTerminals& ofOrigin = entry->origin->second;
    byUse.splice(byUse.end(), byUse, entry->inAll);
    ofOrigin.byUse.splice(ofOrigin.byUse.end(), ofOrigin.byUse, entry->inOrigin);
    if (entry->empty) {
        emptyByUse.splice(emptyByUse.end(), emptyByUse, entry->inEmpty);
        ofOrigin.empty.splice(ofOrigin.empty.end(), ofOrigin.empty, entry->inOriginsEmpty);
    }
}

void TerminalTable::lookAt(Entry* entry) {
    const bool empty = entry->hook->holdsNothing();
    if (empty == entry->empty)
        return;
    OriginTerminals& ofOrigin = entry->origin->second;
    entry->empty = empty;
    if (empty) {
        // Just used: the latest of the empty ones.
        entry->inEmpty = emptyByUse.insert(emptyByUse.end(), entry);
        entry->inOriginsEmpty = ofOrigin.empty.insert(ofOrigin.empty.end(), entry);
    } else {
        emptyByUse.erase(entry->inEmpty);
        ofOrigin.empty.erase(entry->inOriginsEmpty);
    }
}

TTerminalMessageHook* TerminalTable::find(const std::string& sessionId, const std::string& threadId,
                                          const std::string& origin, Clock::time_point now,
                                          const Factory& make, Refusal& why) {
    why = Refusal::none;
    Entry* entry = nullptr;
    if (last && threadId == last->threadId && sessionId == last->sessionId) {
        entry = last;
    } else if (auto session = sessions.find(sessionId); session != sessions.end()) {
        if (auto thread = session->second.find(threadId); thread != session->second.end())
            entry = thread->second.get();
    }
    if (entry) {
        // One page must not reach another's credentials, files or sockets by naming its pair.
        if (entry->origin->first != origin) {
            why = Refusal::otherOrigin;
            return nullptr;
        }
        use(entry, now);
        last = entry;
        return entry->hook.get();
    }

    // A new pair: past a bound, the terminal unused longest makes room, or one that holds
    // nothing, or nothing does.
    const auto ofOrigin = byOrigin.find(origin);
    if (ofOrigin != byOrigin.end() && ofOrigin->second.byUse.size() >= limits.perOrigin &&
        !makeRoom(ofOrigin->second.byUse, ofOrigin->second.empty, now)) {
        why = Refusal::full;
        return nullptr;
    }
    if (byUse.size() >= limits.total && !makeRoom(byUse, emptyByUse, now)) {
        why = Refusal::full;
        return nullptr;
    }
    // Made before anything points at it: nothing of the table is held while it is made.
    // Its name lookups count against its origin's part too (resolver.h).
    std::unique_ptr<TTerminalMessageHook> hook(
        make ? make() : new TTerminalMessageHook(tLookupShare::fresh(origin)));
    auto made = std::make_unique<Entry>();
    entry = made.get();
    entry->hook = std::move(hook);
    entry->sessionId = sessionId;
    entry->threadId = threadId;
    // (The origin may have ended above while it made room.)
    const auto [origins, added] = byOrigin.try_emplace(origin);
    if (added) {
        origins->second.owner = newDescriptorOwner();
        byOwner.emplace(origins->second.owner, origins);
    }
    entry->origin = origins;
    entry->lastUse = now;
    entry->inAll = byUse.insert(byUse.end(), entry);
    entry->inOrigin = origins->second.byUse.insert(origins->second.byUse.end(), entry);
    lookAt(entry);
    sessions[sessionId][threadId] = std::move(made);
    last = entry;
    return entry->hook.get();
}

void TerminalTable::touch(const TTerminalMessageHook* terminal, Clock::time_point now) {
    if (last && terminal && last->hook.get() == terminal) {
        use(last, now);
        // A terminal changes only in its own requests: what it holds now, it holds until its
        // next one.
        lookAt(last);
    }
}

DescriptorOwner TerminalTable::ownerOfLast() const {
    return last ? last->origin->second.owner : kNoOwner;
}

void TerminalTable::remove(const std::string& sessionId, const std::string& threadId) {
    auto session = sessions.find(sessionId);
    if (session == sessions.end())
        return;
    auto thread = session->second.find(threadId);
    if (thread != session->second.end())
        end(thread->second.get());
}

bool TerminalTable::endUnusedLongest(Clock::time_point now, const TTerminalMessageHook* spare,
                                     DescriptorOwner owner) {
    if (owner == kNoOwner)
        return endFirstUnused(byUse, now, spare);
    const auto found = byOwner.find(owner);
    return found != byOwner.end() && endFirstUnused(found->second->second.byUse, now, spare);
}

bool TerminalTable::makeRoom(Order& order, Order& empty, Clock::time_point now) {
    // No request runs while a new pair is made.
    if (endFirstUnused(order, now, nullptr))
        return true;
    while (!empty.empty()) {
        Entry* entry = empty.front();
        // Looked at again: nothing is ended on an old answer.
        lookAt(entry);
        if (entry->empty) {
            end(entry);
            return true;
        }
    }
    return false;
}

bool TerminalTable::endFirstUnused(Order& order, Clock::time_point now,
                                   const TTerminalMessageHook* spare) {
    for (Entry* entry : order) {
        // Oldest use first: once one was used within the idle time, so were all after it.
        if (now - entry->lastUse < limits.idle)
            return false;
        // Its request is running, however long ago it began.
        if (entry->hook.get() == spare)
            continue;
        end(entry);
        return true;
    }
    return false;
}

void TerminalTable::end(Entry* entry) {
    if (last == entry)
        last = nullptr;
    OriginTerminals& ofOrigin = entry->origin->second;
    byUse.erase(entry->inAll);
    ofOrigin.byUse.erase(entry->inOrigin);
    if (entry->empty) {
        emptyByUse.erase(entry->inEmpty);
        ofOrigin.empty.erase(entry->inOriginsEmpty);
    }
    if (ofOrigin.byUse.empty()) {
        byOwner.erase(ofOrigin.owner);
        byOrigin.erase(entry->origin);
    }
    auto session = sessions.find(entry->sessionId);
    auto thread = session->second.find(entry->threadId);
    std::unique_ptr<Entry> ended = std::move(thread->second);
    session->second.erase(thread);
    if (session->second.empty())
        sessions.erase(session);
    // Nothing of the table points at it any more when its terminal ends (and frees its
    // sockets, files, plug-ins and credentials).
    ended.reset();
}

void TerminalTable::clear() {
    last = nullptr;
    byUse.clear();
    emptyByUse.clear();
    byOwner.clear();
    byOrigin.clear();
    // The terminals end after nothing points at them any more.
    std::map<std::string, Threads> ending;
    ending.swap(sessions);
    ending.clear();
}
