#include "utils/uuid.h"

#include <mutex>
#include <random>

namespace utils::uuid {

namespace {

std::random_device rd;
// Seeded with the random device's full width rather than one 32-bit value, so that one UUID
// does not narrow the others down to 2^32 candidates.
std::mt19937 gen = [] {
    std::seed_seq seed{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937(seed);
}();
std::uniform_int_distribution<int> dis(0, 15);
std::uniform_int_distribution<int> dis2(8, 11);
std::mutex genLock;

} // namespace

std::string hex(int value) {
    if (value >= 10 && value <= 15)
        return std::string(1, static_cast<char>('A' + value - 10));
    return std::to_string(value);
}

std::string generate_uuid_v4() {
    std::lock_guard<std::mutex> guard(genLock);
    std::string out;
    out.reserve(36);
    auto digits = [&out](int count) {
        for (int i = 0; i < count; ++i)
            out += hex(dis(gen));
    };
    digits(8);
    out += "-";
    digits(4);
    out += "-4";
    digits(3);
    out += "-";
    out += hex(dis2(gen));
    digits(3);
    out += "-";
    digits(12);
    return out;
}

} // namespace utils::uuid
