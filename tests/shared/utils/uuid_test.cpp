/*
 * Tests utils::uuid: hex is expected to give a single digit or letter for 0 to 15 and decimal text
 * outside that range, generated ids must match the version-4 form, and ids drawn in one loop or
 * across four threads must never repeat.
 */
#include "utils/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace {

TEST(Uuid, HexDigits) {
    EXPECT_EQ(utils::uuid::hex(0), "0");
    EXPECT_EQ(utils::uuid::hex(9), "9");
    EXPECT_EQ(utils::uuid::hex(10), "A");
    EXPECT_EQ(utils::uuid::hex(15), "F");
    EXPECT_EQ(utils::uuid::hex(16), "16");
    EXPECT_EQ(utils::uuid::hex(-1), "-1");
}

TEST(Uuid, VersionFourFormAndNoRepeats) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    std::set<char> variants;
    for (int i = 0; i < 2000; ++i) {
        std::string id = utils::uuid::generate_uuid_v4();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        // Index 19 is the first character of the fourth group; over 2000 ids each of the four
        // variant digits must occur.
        variants.insert(id[19]);
        EXPECT_TRUE(seen.insert(id).second);
    }
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'A', 'B'}));
}

TEST(Uuid, ThreadsDrawDistinctIds) {
    // Each thread appends only to its own list, so no lock is needed; the merged set must hold all
    // 4 × 500 = 2000 ids.
    std::vector<std::vector<std::string>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& list : drawn)
        threads.emplace_back([&list] {
            for (int i = 0; i < 500; ++i)
                list.push_back(utils::uuid::generate_uuid_v4());
        });
    for (auto& t : threads)
        t.join();
    std::set<std::string> all;
    for (auto& list : drawn)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 2000u);
}

} // namespace
