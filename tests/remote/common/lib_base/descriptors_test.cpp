// The descriptor reserve's door and its reclaimer: a descriptor that finds no room above the
// reserve is refused, unless the calling thread's reclaimer gives enough back; the reclaimer
// of another thread is never asked, and one that makes a descriptor itself is not asked again.
// One owner keeps at most its share of the room above the reserve, whatever the others keep;
// what it closed is no longer counted once it is at its share, and its own unused holders are
// offered back first.
#include "descriptorreclaimer.h"
#include "descriptors.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Holds descriptors and gives back `batch` of them per reclaim, while it has any.
class Holder : public DescriptorReclaimer {
public:
    explicit Holder(std::size_t batch) : batch(batch) {}
    ~Holder() {
        for (int fd : held)
            ::close(fd);
    }
    bool reclaimDescriptors(DescriptorOwner owner) override {
        ++asked;
        askedFor = owner;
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
    int asked = 0;
    DescriptorOwner askedFor = kNoOwner;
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

enum class Deed {
    // another owner asks once the first is at its share
    anotherOwner,
    // the owner closes ten of its descriptors without the door
    closesTen,
    // the owner closes one, and a file opened without the door takes its number
    numberTakenByAnotherFile,
    // the owner's reclaimer holds ten of the owner's descriptors and gives them back
    reclaimerGivesBack,
};

struct ShareCase {
    const char* what;
    Deed deed;
    // descriptors the owner (or, for anotherOwner, the other) gets after the deed; -1: some,
    // fewer than a share (up to the reserve, whatever else the process holds)
    int more;
};

// In a child at a soft limit of 256 (a share of 96): an owner takes descriptors through the door
// until refused, then the case's deed; 0 when the door answered as the case says.
int shareAnswers(const ShareCase& c) {
    struct rlimit limit = {256, 256};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    constexpr int share = (256 - kDescriptorReserve) / kDescriptorShareParts;
    const DescriptorOwner owner = newDescriptorOwner();
    const DescriptorOwner other = newDescriptorOwner();
    if (owner == kNoOwner || other == owner)
        return 2;
    Holder holder(10);
    ScopedDescriptorOwner named(owner);
    std::vector<int> kept;
    for (int fd; (fd = doorSocket()) >= 0;)
        kept.push_back(fd);
    if (errno != EMFILE || static_cast<int>(kept.size()) != share)
        return 3;
    switch (c.deed) {
    case Deed::anotherOwner:
        setThreadDescriptorOwner(other);
        break;
    case Deed::closesTen:
        for (int i = 0; i < 10; ++i) {
            ::close(kept.back());
            kept.pop_back();
        }
        break;
    case Deed::numberTakenByAnotherFile: {
        const int freed = kept.front();
        ::close(freed);
        if (::open("/dev/null", O_RDONLY | O_CLOEXEC) != freed)
            return 4;
        break;
    }
    case Deed::reclaimerGivesBack:
        for (int i = 0; i < 10; ++i) {
            holder.held.push_back(kept.back());
            kept.pop_back();
        }
        setThreadDescriptorReclaimer(&holder);
        break;
    }
    int more = 0;
    for (int fd; (fd = doorSocket()) >= 0;)
        ++more;
    setThreadDescriptorReclaimer(nullptr);
    if (c.more >= 0 ? more != c.more : more == 0 || more >= share)
        return 10 + more;
    if (c.deed == Deed::reclaimerGivesBack && holder.askedFor != owner)
        return 5;
    return 0;
}

class OwnerShare : public ::testing::TestWithParam<ShareCase> {};

TEST_P(OwnerShare, KeepsOneOwnerWithinItsShare) {
    const ShareCase& c = GetParam();
    EXPECT_EQ(testsupport::statusInChild([&c] { return shareAnswers(c); }, false), 0)
        << c.what
        << " (1: limit, 2: owners, 3: not refused at the share, 4: number not reused, 5: "
           "reclaimer asked for another owner, 10 + n: n descriptors more)";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnerShare,
    ::testing::Values(
        ShareCase{"another owner is served up to the reserve", Deed::anotherOwner, -1},
        ShareCase{"what the owner closed is forgotten", Deed::closesTen, 10},
        ShareCase{"a number another file took is forgotten", Deed::numberTakenByAnotherFile, 1},
        ShareCase{"the owner's own holders are offered back", Deed::reclaimerGivesBack, 10}));

} // namespace
