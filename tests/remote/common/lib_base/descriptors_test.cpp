// The descriptor reserve's door and its reclaimer: a descriptor that finds no room above the
// reserve is refused, unless the calling thread's reclaimer gives enough back; the reclaimer
// of another thread is never asked, and one that makes a descriptor itself is not asked again.
// An owner keeps at most half of what the other owners leave of the room above the reserve, so
// one that holds nothing still gets descriptors however many keep theirs; what any owner closed
// no longer counts once one is refused, a number handed out again is counted against the new
// descriptor's owner, and an owner's own unused holders are offered back before it is refused,
// then, while it keeps less than half the room, anybody's.
#include "descriptorreclaimer.h"
#include "descriptors.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Holds descriptors of holdsFor's (kNoOwner: of no one in particular) and gives back `batch` of
// them per reclaim asked for that owner or for anybody's, while it has any.
class Holder : public DescriptorReclaimer {
public:
    explicit Holder(std::size_t batch) : batch(batch) {}
    ~Holder() {
        for (int fd : held)
            ::close(fd);
    }
    bool reclaimDescriptors(DescriptorOwner owner) override {
        ++asked;
        if (owner != kNoOwner && holdsFor != kNoOwner && owner != holdsFor)
            return false;
        if (nested)
            refusedByReserveOrShare(::dup(0));
        std::size_t given = 0;
        while (given < batch && !held.empty()) {
            ::close(held.back());
            held.pop_back();
            ++given;
        }
        return given > 0;
    }
    std::size_t batch;
    std::vector<int> held;
    DescriptorOwner holdsFor = kNoOwner;
    int asked = 0;
    bool nested = false;
};

enum class Registered { none, here, elsewhere };

struct Case {
    const char* what;
    Registered where;
    std::size_t batch; // descriptors given back per reclaim (0: nothing to give)
    bool nested;       // the reclaim makes a descriptor of its own
    bool kept;         // the new descriptor is kept
};

// In a child at a soft limit of 256: the holder takes descriptors until the next one would fall
// in the reserve, then a new one asks the door. 0 when the door answered as the case says.
int doorAnswers(const Case& c) {
    struct rlimit limit = {256, 256};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    Holder holder(c.batch);
    holder.nested = c.nested;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 2;
        if (refusedByReserveOrShare(fd)) {
            ::close(fd);
            break;
        }
        holder.held.push_back(fd);
    }
    if (holder.held.size() < 100)
        return 3;
    // Twenty more inside the reserve, made without the door: one batch no longer frees it.
    for (int i = 0; i < 20; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 2;
        holder.held.push_back(fd);
    }
    std::thread other;
    if (c.where == Registered::here)
        setThreadDescriptorReclaimer(&holder);
    if (c.where == Registered::elsewhere) {
        other = std::thread([&holder] { setThreadDescriptorReclaimer(&holder); });
        other.join();
    }
    const int fd = keptWithinReserveAndShare(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int error = errno;
    setThreadDescriptorReclaimer(nullptr);
    if (c.kept != (fd >= 0))
        return 4;
    if (!c.kept && error != EMFILE)
        return 5;
    const int expectedAsks = c.where != Registered::here ? 0 : c.batch == 0 ? 1 : -1;
    if (expectedAsks >= 0 && holder.asked != expectedAsks)
        return 6;
    if (expectedAsks < 0 && holder.asked < 2)
        return 7; // one batch of ten does not free twenty inside the reserve: it asks again
    return 0;
}

class Door : public ::testing::TestWithParam<Case> {};

TEST_P(Door, ReclaimsOnlyThroughItsOwnThreadsReclaimer) {
    const Case& c = GetParam();
    EXPECT_EQ(testsupport::statusInChild([&c] { return doorAnswers(c); }, false), 0)
        << c.what
        << " (1: limit, 2: open, 3: too few held, 4: kept or not against the case, "
           "5: not EMFILE, 6: asked another number of times, 7: asked once)";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Door,
    ::testing::Values(
        Case{"no reclaimer", Registered::none, 10, false, false},
        Case{"a reclaimer with nothing to give", Registered::here, 0, false, false},
        Case{"a reclaimer giving back ten at a time", Registered::here, 10, false, true},
        Case{"a reclaimer of another thread", Registered::elsewhere, 10, false, false},
        Case{"a reclaim that makes a descriptor", Registered::here, 10, true, true}));

// A socket through the door (each its own file, unlike /dev/null): its number, or -1 refused.
int doorSocket() {
    return keptWithinReserveAndShare(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

// The room above the reserve at the soft limit of the share rows: enough for three owners
// beside descriptors made without the door, well within the reserve.
constexpr int shareLimit = 512;
constexpr int room = shareLimit - kDescriptorReserve;

// An owner of the share rows and the descriptors it got through the door.
struct Owner {
    DescriptorOwner key = newDescriptorOwner();
    std::vector<int> kept;
};

// Sockets through the door for owner until one is refused: how many it got, or -1 when the
// refusal was not EMFILE.
int takeAll(Owner& owner) {
    ScopedDescriptorOwner named(owner.key);
    int got = 0;
    for (int fd; (fd = doorSocket()) >= 0; ++got)
        owner.kept.push_back(fd);
    return errno == EMFILE ? got : -1;
}

// The owner's last n descriptors, still its own, are the holder's to give back.
void giveToHolder(Owner& owner, Holder& holder, int n) {
    holder.holdsFor = owner.key;
    for (int i = 0; i < n; ++i) {
        holder.held.push_back(owner.kept.back());
        owner.kept.pop_back();
    }
}

// Closes the owner's last n descriptors without the door, as a handle's close does.
void closeLast(Owner& owner, int n) {
    for (int i = 0; i < n; ++i) {
        ::close(owner.kept.back());
        owner.kept.pop_back();
    }
}

enum class Deed {
    none,
    // the second owner takes all it may
    secondTakesAll,
    // the second owner takes all it may, then forty of the first's numbers are closed and taken
    // by files opened without the door (so that no new descriptor of the door takes them)
    secondTakesAllFortyOfFirstsBecomeOtherFiles,
    // the first owner closes ten of its descriptors
    firstClosesTen,
    // the first owner closes one, and a file opened without the door takes its number
    numberTakenByAnotherFile,
    // the first owner's reclaimer holds ten of its descriptors and gives them back
    reclaimerGivesBack,
    // the second owner takes all it may, and the reclaimer holds twenty of them
    secondTakesAllTwentyUnused,
};

struct ShareCase {
    const char* what;
    Deed deed;
    // the owner (0, 1 or 2) that takes all it may after the deed, and how many it gets
    int asker;
    int more;
    // descriptors the reclaimer still holds afterwards
    std::size_t leftHeld = 0;
};

// In a child at a soft limit of 512 (a room of 448): the first of three owners takes all it
// may, then the case's deed, then the asker takes all it may. 0 when the door answered as the
// case says.
int shareAnswers(const ShareCase& c) {
    struct rlimit limit = {shareLimit, shareLimit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    Owner owners[3];
    if (owners[0].key == kNoOwner || owners[1].key == owners[0].key ||
        owners[2].key == owners[1].key)
        return 2;
    Owner& first = owners[0];
    if (takeAll(first) != room / 2)
        return 3;
    Holder holder(10);
    switch (c.deed) {
    case Deed::none:
        break;
    case Deed::secondTakesAll:
    case Deed::secondTakesAllFortyOfFirstsBecomeOtherFiles:
        if (takeAll(owners[1]) != room / 4)
            return 4;
        if (c.deed == Deed::secondTakesAllFortyOfFirstsBecomeOtherFiles) {
            const std::vector<int> numbers(first.kept.end() - 40, first.kept.end());
            closeLast(first, 40);
            for (int number : numbers) {
                if (::open("/dev/null", O_RDONLY | O_CLOEXEC) != number)
                    return 5;
            }
        }
        break;
    case Deed::firstClosesTen:
        closeLast(first, 10);
        break;
    case Deed::numberTakenByAnotherFile: {
        const int freed = first.kept.front();
        ::close(freed);
        if (::open("/dev/null", O_RDONLY | O_CLOEXEC) != freed)
            return 5;
        break;
    }
    case Deed::reclaimerGivesBack:
        giveToHolder(first, holder, 10);
        break;
    case Deed::secondTakesAllTwentyUnused:
        if (takeAll(owners[1]) != room / 4)
            return 4;
        giveToHolder(owners[1], holder, 20);
        break;
    }
    setThreadDescriptorReclaimer(&holder);
    const int more = takeAll(owners[c.asker]);
    setThreadDescriptorReclaimer(nullptr);
    if (more != c.more)
        return 10 + std::min(more, 240);
    if (holder.held.size() != c.leftHeld)
        return 6;
    return 0;
}

class OwnerShare : public ::testing::TestWithParam<ShareCase> {};

TEST_P(OwnerShare, KeepsEachOwnerWithinHalfOfWhatTheOthersLeave) {
    const ShareCase& c = GetParam();
    EXPECT_EQ(testsupport::statusInChild([&c] { return shareAnswers(c); }, false), 0)
        << c.what
        << " (1: limit, 2: owners, 3: the first not refused at half the room, 4: the second not "
           "at half of the rest, 5: number not reused, 6: the reclaimer holds another number, "
           "9: refused without EMFILE, 10 + n: n descriptors more, 250: 240 or more)";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnerShare,
    ::testing::Values(
        ShareCase{"a second owner gets half of what the first leaves", Deed::none, 1, room / 4},
        ShareCase{"a third owner, holding nothing, gets half of what the two leave",
                  Deed::secondTakesAll, 2, room / 8},
        ShareCase{"another owner's stale numbers do not count against a newcomer",
                  Deed::secondTakesAllFortyOfFirstsBecomeOtherFiles, 2,
                  (room - (room / 2 - 40) - room / 4) / 2},
        ShareCase{"what the owner closed is forgotten", Deed::firstClosesTen, 0, 10},
        ShareCase{"a number another file took is forgotten", Deed::numberTakenByAnotherFile, 0, 1},
        ShareCase{"a number handed out again is counted against the new descriptor's owner",
                  Deed::firstClosesTen, 1, (room - (room / 2 - 10)) / 2},
        ShareCase{"the owner's own unused holders are offered back", Deed::reclaimerGivesBack, 0,
                  10},
        ShareCase{"another owner's unused holders are offered back to a newcomer",
                  Deed::secondTakesAllTwentyUnused, 2, (room - room / 2 - (room / 4 - 20)) / 2},
        ShareCase{"but never to an owner at half the room, which they cannot help",
                  Deed::secondTakesAllTwentyUnused, 0, 0, 20}));

} // namespace
