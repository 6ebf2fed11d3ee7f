// The ledger of the descriptor shares on its own, over files the test hands in: how many more
// an owner may keep, whose a number is once it is kept again, and which numbers a look forgets.
#include "descriptorshares.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <map>
#include <vector>

namespace {

// The files open under each number, as the ledger finds them when it looks.
struct Files {
    std::map<int, DescriptorFile> open;
    int looks = 0;

    DescriptorShares::FileAt at() {
        return [this](int number) -> std::optional<DescriptorFile> {
            ++looks;
            const auto found = open.find(number);
            if (found == open.end())
                return std::nullopt;
            return found->second;
        };
    }
    // A new file opened under number.
    void opened(int number) {
        static ino_t inodes = 0;
        open[number] = DescriptorFile{1, ++inodes};
    }
};

// Owners keep numbers from 0 up, one after the other.
struct RoomCase {
    const char* what;
    std::size_t room;
    std::vector<int> kept; // by owners 1, 2, ...
    DescriptorOwner asker;
    std::size_t more;
};

class DescriptorSharesRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(DescriptorSharesRoom, IsHalfOfWhatTheOthersLeaveLessWhatTheOwnerKeeps) {
    const RoomCase& c = GetParam();
    Files files;
    DescriptorShares shares(files.at());
    int number = 0;
    for (std::size_t owner = 0; owner < c.kept.size(); ++owner) {
        for (int i = 0; i < c.kept[owner]; ++i, ++number) {
            files.opened(number);
            shares.keep(number, owner + 1);
        }
    }
    EXPECT_EQ(shares.roomFor(c.asker, c.room), c.more) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DescriptorSharesRoom,
    ::testing::Values(
        RoomCase{"a lone owner holding nothing", 960, {}, 1, 480},
        RoomCase{"a lone owner at half the room", 960, {480}, 1, 0},
        RoomCase{"a lone owner below half an odd room", 7, {2}, 1, 1},
        RoomCase{"a second owner beside one at half the room", 960, {480}, 2, 240},
        RoomCase{"a third owner beside two that took all", 960, {480, 240}, 3, 120},
        RoomCase{"an owner that keeps some of its half", 960, {480, 100}, 2, 140},
        RoomCase{"the first owner once the second has taken its part", 960, {480, 240}, 1, 0},
        RoomCase{"others keeping more than the room (a lowered limit)", 8, {10}, 2, 0}));

// A number kept again is the new descriptor's: what was kept under it no longer counts,
// whether the new one has an owner or is nobody's.
TEST(DescriptorSharesLedger, ANumberKeptAgainIsTheNewDescriptors) {
    Files files;
    DescriptorShares shares(files.at());
    for (int number = 0; number < 10; ++number) {
        files.opened(number);
        shares.keep(number, 1);
    }
    ASSERT_EQ(shares.roomFor(1, 20), 0u);
    files.opened(5);
    shares.keep(5, kNoOwner);
    EXPECT_EQ(shares.roomFor(1, 20), 1u);
    files.opened(5);
    shares.keep(5, 2);
    EXPECT_EQ(shares.roomFor(1, 20), 0u) << "the second owner's one counts against the first";
    EXPECT_EQ(shares.roomFor(2, 20), (20u - 9u) / 2 - 1);
    files.opened(5);
    shares.keep(5, 1);
    EXPECT_EQ(shares.roomFor(2, 20), 5u) << "the number still counted against the second owner";
}

TEST(DescriptorSharesLedger, AClosedNumberIsNotKept) {
    Files files;
    DescriptorShares shares(files.at());
    shares.keep(3, 1);
    shares.keep(-1, 1);
    EXPECT_EQ(shares.roomFor(1, 20), 10u);
    EXPECT_EQ(shares.roomFor(2, 20), 10u);
}

// A look goes through at most the numbers asked for, on from where the last ended and round
// to the first again, and forgets every owner's numbers that are closed or hold another file;
// until a number is looked at, what was kept under it counts.
TEST(DescriptorSharesLedger, ALookForgetsEveryOwnersStaleNumbersInTurn) {
    constexpr std::size_t room = 40;
    Files files;
    DescriptorShares shares(files.at());
    for (int number = 0; number < 20; ++number) {
        files.opened(number);
        shares.keep(number, number < 10 ? 1 : 2);
    }
    for (int number : {0, 1, 2, 3, 4, 10, 11, 12, 13, 14})
        files.open.erase(number);
    files.opened(15);
    const std::size_t all = std::numeric_limits<std::size_t>::max();
    ASSERT_EQ(shares.roomFor(3, room), (room - 20) / 2);

    files.looks = 0;
    shares.forgetStale(10);
    EXPECT_EQ(files.looks, 10);
    EXPECT_EQ(shares.roomFor(3, room), (room - 15) / 2) << "the first owner's five forgotten";
    shares.forgetStale(10);
    EXPECT_EQ(shares.roomFor(3, room), (room - 9) / 2) << "the second owner's six forgotten";
    EXPECT_EQ(shares.roomFor(2, room), (room - 5) / 2 - 4);

    // Round again: nothing left to forget, each number looked at once however many are asked.
    files.looks = 0;
    shares.forgetStale(all);
    EXPECT_EQ(files.looks, 9) << "only the numbers still kept are looked at";
    EXPECT_EQ(shares.roomFor(3, room), (room - 9) / 2);
}

} // namespace
