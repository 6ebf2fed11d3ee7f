#include "resolver.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Trivially destroyed: a lookup thread may still count down while the process exits.
std::atomic<int> running{0};

struct LookupEnd {
    std::mutex mutex;
    std::condition_variable signal;
    bool returned = false;
};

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

} // namespace

int lookupsInFlight() {
    return running.load();
}

bool runLookupWithin(std::function<void()> lookup, int limitMs) {
    if (running.fetch_add(1) >= kLookupsInFlight) {
        running.fetch_sub(1);
        return false;
    }
    auto end = std::make_shared<LookupEnd>();
    try {
        std::thread([lookup = std::move(lookup), end] {
            lookup();
            {
                std::lock_guard<std::mutex> hold(end->mutex);
                end->returned = true;
            }
            end->signal.notify_all();
            running.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        running.fetch_sub(1);
        return false;
    }
    if (limitMs < 0)
        limitMs = 0;
    std::unique_lock<std::mutex> hold(end->mutex);
    return end->signal.wait_for(hold, std::chrono::milliseconds(limitMs),
                                [&] { return end->returned; });
}

int resolveWithin(const char* name, const char* service, const addrinfo& hints,
                  std::vector<tResolvedAddress>& found, int limitMs) {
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
    if (!runLookupWithin([result, nameText, serviceText, hints] {
            resolveNow(nameText, serviceText, hints, *result);
        }, limitMs))
        return EAI_AGAIN;
    found = std::move(result->addresses);
    return result->code;
}
