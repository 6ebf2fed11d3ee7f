#include "resolver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <resolv.h>
#include <strings.h>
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
    into.code =
        getaddrinfo(name.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &list);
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

// A numeric address as getaddrinfo reads it without asking anyone (AI_NUMERICHOST), its
// service and hints as given.
void resolveNumeric(const std::string& address, const std::string& service, addrinfo hints,
                    Resolution& into) {
    hints.ai_flags |= AI_NUMERICHOST;
    resolveNow(address, service, hints, into);
}

// A loopback name: 127.0.0.1 for IPv4, ::1 for IPv6, both (IPv4 first: a local server that
// listens on one family listens on IPv4 more often) when either family will do.
void resolveLoopback(const std::string& service, const addrinfo& hints, Resolution& into) {
    if (hints.ai_family != AF_UNSPEC && hints.ai_family != AF_INET && hints.ai_family != AF_INET6) {
        into.code = EAI_FAMILY;
        return;
    }
    for (const auto& [family, address] :
         {std::pair{AF_INET, "127.0.0.1"}, std::pair{AF_INET6, "::1"}}) {
        if (hints.ai_family != AF_UNSPEC && hints.ai_family != family)
            continue;
        Resolution one;
        resolveNumeric(address, service, hints, one);
        if (one.code != 0) {
            into = std::move(one);
            return;
        }
        into.addresses.insert(into.addresses.end(), one.addresses.begin(), one.addresses.end());
    }
    into.code = 0;
}

tLookupPool& processPool() {
    static tLookupPool pool;
    return pool;
}

} // namespace

std::string numericAddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                  sizeof text);
    return text;
}

bool isLoopbackName(const char* name) {
    if (name == nullptr)
        return false;
    std::string text = name;
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    static const std::string loopback = "localhost";
    if (text.size() < loopback.size() ||
        strcasecmp(text.c_str() + text.size() - loopback.size(), loopback.c_str()) != 0)
        return false;
    return text.size() == loopback.size() || text[text.size() - loopback.size() - 1] == '.';
}

bool boundResolverTries(std::chrono::milliseconds budget) {
    if (res_init() != 0)
        return false;
    // With every server silent, glibc asks each server once a round, waiting retrans seconds
    // for the first and less for the later ones (never more than servers x retrans in all),
    // for retry rounds; a time-out ends the walk through the search list, so at most two
    // names are asked: the name as given and the first name of the search list.
    const int servers = std::clamp(_res.nscount, 1, MAXNS);
    const int names = (_res.options & RES_DNSRCH) != 0 && _res.dnsrch[0] != nullptr ? 2 : 1;
    const long seconds = std::chrono::duration_cast<std::chrono::seconds>(budget).count();
    const int perName = static_cast<int>(std::clamp<long>(seconds / names, 1, 3600));
    // The wait for one answer is shortened only as far as one round must be: a server that
    // answers slowly still answers; rounds are dropped first.
    _res.retrans = std::clamp(perName / servers, 1, std::max(_res.retrans, 1));
    _res.retry = std::clamp(perName / (servers * _res.retrans), 1, std::max(_res.retry, 1));
    return true;
}

tLookupShare tLookupShare::fresh(std::string origin) {
    // 0 is the process's own share.
    static std::atomic<std::uint64_t> last{0};
    return tLookupShare(last.fetch_add(1) + 1,
                        std::make_shared<const std::string>(std::move(origin)));
}

const std::string& tLookupShare::origin() const {
    static const std::string none;
    return originText ? *originText : none;
}

tLookupPool::tLookupPool(tLookupBounds bounds) : bounds(bounds), state(std::make_shared<State>()) {}

bool tLookupPool::admits(const State& current, const tLookupShare& share,
                         Clock::time_point now) const {
    // What the pool, the share and its origin hold now: slots, and strays.
    struct Count {
        std::size_t slots = 0, strays = 0;
        void add(bool stray) { ++(stray ? strays : slots); }
    } all, ofHolder, ofOrigin;
    const std::uint64_t holder = share.holder();
    for (const auto& lookup : current.running) {
        const bool stray = lookup->deadline <= now;
        all.add(stray);
        if (holder == 0 || lookup->holder == 0)
            continue;
        if (lookup->holder == holder)
            ofHolder.add(stray);
        if (lookup->origin == share.origin())
            ofOrigin.add(stray);
    }
    if (all.slots >= bounds.slots || all.strays >= bounds.strays)
        return false;
    return holder == 0 ||
           (ofHolder.slots < bounds.perHolder && ofHolder.strays < bounds.straysPerHolder &&
            ofOrigin.slots < bounds.perOrigin && ofOrigin.strays < bounds.straysPerOrigin);
}

bool tLookupPool::run(std::function<void()> lookup, int limitMs, tLookupShare share) {
    const auto start = Clock::now();
    auto entry = std::make_shared<Lookup>();
    entry->deadline = start + bounds.deadline;
    entry->holder = share.holder();
    entry->origin = share.origin();
    {
        std::lock_guard<std::mutex> hold(state->mutex);
        if (!admits(*state, share, start))
            return false;
        state->running.push_back(entry);
    }
    try {
        // The thread owns a share of the state: it may outlive this pool.
        std::thread([lookup = std::move(lookup), entry, state = state] {
            // What is left of the deadline once the thread runs: a silent name server then
            // costs the lookup no more than its slot, and leaves no stray.
            boundResolverTries(std::chrono::duration_cast<std::chrono::milliseconds>(
                entry->deadline - Clock::now()));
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

int tLookupPool::resolve(const char* name, const char* service, const addrinfo& hints,
                         std::vector<tResolvedAddress>& found, int limitMs, tLookupShare share) {
    found.clear();
    const std::string nameText = name != nullptr ? name : "";
    const std::string serviceText = service != nullptr ? service : "";
    // Answered here, asking no name server: a full pool or silent servers never stop a
    // client's connect to this machine. The hosts file is not read for a loopback name:
    // the C library goes on to the name servers when the file lacks the name (a hosts file
    // without "::1 localhost" is common), and the name is loopback by rule anyway.
    if (name != nullptr && (isNumericAddress(name) || isLoopbackName(name))) {
        Resolution now;
        if (isLoopbackName(name))
            resolveLoopback(serviceText, hints, now);
        else
            resolveNumeric(nameText, serviceText, hints, now);
        found = std::move(now.addresses);
        return now.code;
    }
    // Owned by the lookup too: it may outlive this call.
    auto result = std::make_shared<Resolution>();
    if (!run([result, nameText, serviceText,
              hints] { resolveNow(nameText, serviceText, hints, *result); },
             limitMs, share))
        return EAI_AGAIN;
    found = std::move(result->addresses);
    return result->code;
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
    return processPool().resolve(name, service, hints, found, limitMs, share);
}
