/*
 * Limits refusal lines per cause. admit finds or creates the cause's entry. When the table is full
 * even after quiet causes are pruned, the cause falls back to one shared overflow entry. admitTo
 * then lets one line through per interval and hands back, then clears, the count of refusals held
 * back meanwhile.
 */
#include "twsrefusallimit.h"

bool tWSRefusalLimit::admitTo(Cause& cause, Clock::time_point now, std::uint64_t& untold) {
    // Refusals inside the interval are only counted: with 5000 ms, one arriving 3 s after the last
    // line stays untold.
    if (now - cause.lastLine < bounds.interval) {
        ++cause.untold;
        return false;
    }
    untold = cause.untold;
    cause.untold = 0;
    cause.lastLine = now;
    return true;
}

void tWSRefusalLimit::forgetQuietCauses(Clock::time_point now) {
    for (auto it = causes.begin(); it != causes.end();) {
        // Entries with untold refusals are kept so their count reaches a later line.
        if (it->second.untold == 0 && now - it->second.lastLine >= bounds.interval)
            it = causes.erase(it);
        else
            ++it;
    }
}

bool tWSRefusalLimit::admit(const std::string& cause, Clock::time_point now,
                            std::uint64_t& untold) {
    untold = 0;
    auto found = causes.find(cause);
    if (found != causes.end())
        return admitTo(found->second, now, untold);
    if (causes.size() >= bounds.maxCauses)
        forgetQuietCauses(now);
    if (causes.size() < bounds.maxCauses) {
        Cause& fresh = causes[cause];
        fresh.lastLine = now;
        return true;
    }
    // The overflow entry's first use is admitted at once, like a fresh cause.
    if (!overflowUsed) {
        overflowUsed = true;
        overflow.lastLine = now;
        return true;
    }
    return admitTo(overflow, now, untold);
}

std::string tWSRefusalLimit::untoldSuffix(std::uint64_t untold) {
    return untold == 0 ? std::string() : " ... and " + std::to_string(untold) + " more";
}
