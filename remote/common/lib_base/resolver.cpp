#include "resolver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

bool isNumericAddress(const char* name) {
    unsigned char scratch[sizeof(in6_addr)];
    return inet_pton(AF_INET, name, scratch) == 1 || inet_pton(AF_INET6, name, scratch) == 1;
}

struct Resolution {
    int code = EAI_AGAIN;
    std::vector<tResolvedAddress> addresses;
};

void resolveNow(const std::string& name, const std::string& service, const addrinfo& hints,
                Resolution& into) {
    addrinfo* list = nullptr;
    into.code = getaddrinfo(name.c_str(), service.empty() ? nullptr : service.c_str(), &hints,
                            &list);
    if (into.code != 0)
        return;
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        tResolvedAddress address{};
        if (entry->ai_addrlen > sizeof address.address)
            continue;
        memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        address.family = entry->ai_family;
        address.socketType = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        into.addresses.push_back(address);
    }
    freeaddrinfo(list);
    if (into.addresses.empty())
        into.code = EAI_NONAME;
}

tLookupPool& processPool() {
    static tLookupPool pool;
    return pool;
}

} // namespace

tLookupShare tLookupShare::fresh() {
    // 0 is the process's own share.
    static std::atomic<std::uint64_t> last{0};
    return tLookupShare(last.fetch_add(1) + 1);
}

tLookupPool::tLookupPool(tLookupBounds bounds) : bounds(bounds), state(std::make_shared<State>()) {}

bool tLookupPool::admits(const State& current, std::uint64_t holder, Clock::time_point now) const {
    std::size_t holding = 0, holdingOfHolder = 0, strays = 0;
    for (const auto& lookup : current.running) {
        if (lookup->deadline <= now) {
            ++strays;
            continue;
        }
        ++holding;
        if (holder != 0 && lookup->holder == holder)
            ++holdingOfHolder;
    }
    return holding < bounds.slots && strays < bounds.strays &&
           (holder == 0 || holdingOfHolder < bounds.perHolder);
}

bool tLookupPool::run(std::function<void()> lookup, int limitMs, tLookupShare share) {
    const auto start = Clock::now();
    auto entry = std::make_shared<Lookup>();
    entry->deadline = start + bounds.deadline;
    entry->holder = share.holder();
    {
        std::lock_guard<std::mutex> hold(state->mutex);
        if (!admits(*state, entry->holder, start))
            return false;
        state->running.push_back(entry);
    }
    try {
        // The thread owns a share of the state: it may outlive this pool.
        std::thread([lookup = std::move(lookup), entry, state = state] {
            lookup();
            {
                std::lock_guard<std::mutex> hold(state->mutex);
                entry->returned = true;
                auto& running = state->running;
                running.erase(std::find(running.begin(), running.end(), entry));
            }
            state->returned.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> hold(state->mutex);
        auto& running = state->running;
        running.erase(std::find(running.begin(), running.end(), entry));
        return false;
    }
    const auto until =
        std::min(start + std::chrono::milliseconds(std::max(limitMs, 0)), entry->deadline);
    std::unique_lock<std::mutex> hold(state->mutex);
    return state->returned.wait_until(hold, until, [&] { return entry->returned; });
}

int tLookupPool::running() const {
    std::lock_guard<std::mutex> hold(state->mutex);
    return static_cast<int>(state->running.size());
}

int tLookupPool::holdingSlots(tLookupShare share) const {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> hold(state->mutex);
    return static_cast<int>(std::count_if(
        state->running.begin(), state->running.end(), [&](const std::shared_ptr<Lookup>& lookup) {
            return lookup->deadline > now &&
                   (share.holder() == 0 || lookup->holder == share.holder());
        }));
}

int lookupsInFlight() {
    return processPool().running();
}

bool runLookupWithin(std::function<void()> lookup, int limitMs, tLookupShare share) {
    return processPool().run(std::move(lookup), limitMs, share);
}

int resolveWithin(const char* name, const char* service, const addrinfo& hints,
                  std::vector<tResolvedAddress>& found, int limitMs, tLookupShare share) {
    found.clear();
    const std::string nameText = name != nullptr ? name : "";
    const std::string serviceText = service != nullptr ? service : "";
    if (name != nullptr && isNumericAddress(name)) {
        Resolution now;
        resolveNow(nameText, serviceText, hints, now);
        found = std::move(now.addresses);
        return now.code;
    }
    // Owned by the lookup too: it may outlive this call.
    auto result = std::make_shared<Resolution>();
    if (!runLookupWithin([result, nameText, serviceText,
                          hints] { resolveNow(nameText, serviceText, hints, *result); },
                         limitMs, share))
        return EAI_AGAIN;
    found = std::move(result->addresses);
    return result->code;
}
