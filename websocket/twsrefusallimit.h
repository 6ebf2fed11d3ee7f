// tWSRefusalLimit: how often a refusal may be told on the console and in the log.
//
// Anyone can have the agent refuse: a page that opens handshakes with its own Origin as fast as
// the browser lets it, another local user connecting in a loop. One line per refusal costs the
// user's own client more than the refusal does and buries the log, so each cause (an origin, a
// uid) gets at most one line every interval, and that line tells how many of its refusals
// went untold since the one before ("... and 412 more"). Causes beyond the table's size share
// one entry, so a flood of different origins is told no faster than one. No clock of its own
// and no output: the caller passes the time and prints.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

struct tWSRefusalLimitBounds {
    // At most one line per cause this often.
    std::chrono::milliseconds interval{5000};
    // Causes told apart; a further one shares the overflow entry until old ones expire.
    std::size_t maxCauses = 8;
};

class tWSRefusalLimit {
public:
    using Clock = std::chrono::steady_clock;

    explicit tWSRefusalLimit(tWSRefusalLimitBounds bounds = {}) : bounds(bounds) {}

    // Whether a line about this refusal of `cause` may be printed now. When it may, untold is
    // the number of refusals of that cause (or of the overflow entry it shares) not told since
    // its last line; otherwise the refusal is counted for the next line.
    bool admit(const std::string& cause, Clock::time_point now, std::uint64_t& untold);

    // The text a line ends with for that many untold refusals: "" for none, else
    // " ... and N more".
    static std::string untoldSuffix(std::uint64_t untold);

    std::size_t causeCount() const { return causes.size(); }

private:
    struct Cause {
        Clock::time_point lastLine;
        std::uint64_t untold = 0;
    };
    bool admitTo(Cause& cause, Clock::time_point now, std::uint64_t& untold);
    // Forgets causes whose interval has passed with nothing untold.
    void forgetQuietCauses(Clock::time_point now);

    tWSRefusalLimitBounds bounds;
    std::unordered_map<std::string, Cause> causes;
    Cause overflow;
    bool overflowUsed = false;
};
