// Random version-4 UUID texts.
#pragma once

#include <string>

namespace utils::uuid {

// "A" to "F" for 10 to 15, else the signed decimal text.
std::string hex(int value);

// 8-4-4-4-12 upper-case hex digits, version digit 4, variant digit 8, 9, A or B. Drawn from a
// generator seeded by the random device; safe to call from any thread.
std::string generate_uuid_v4();

} // namespace utils::uuid
