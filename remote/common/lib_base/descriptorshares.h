// DescriptorShares: which owner keeps which descriptor, and how many more each owner may keep
// of the room above the reserve. The door of descriptors.h asks it before an owner keeps a new
// descriptor and tells it every descriptor it lets through; what the rule guarantees is said
// there.
//
// No owner gets a fixed part of the room: how many owners will come is not known when the first
// one asks. An owner may keep one descriptor more only while it then keeps at most
// 1/kDescriptorShareParts of what the other owners leave of the room:
//     kept after <= (room - kept by the others) / kDescriptorShareParts.
//
// Descriptors are kept by number, each with its file (device and inode). Closes never pass the
// door, so the ledger learns of them only when it looks at a number again (forgetStale): a
// number found closed, or holding another file, is forgotten, whoever kept it. A number kept
// again is the new descriptor's, since the kernel hands out only free numbers.
//
// Its own lock: the door runs on whichever thread makes a descriptor.
#pragma once

#include "descriptorreclaimer.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

// The divisor of the rule above: with 2, a lone owner keeps half the room (480 of 960 at a soft
// limit of 1,024), and an owner that holds nothing finds half of what the others leave.
constexpr std::size_t kDescriptorShareParts = 2;

// A file as the system knows it, whatever number a descriptor of it has.
struct DescriptorFile {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const DescriptorFile&) const = default;
};

// The file open under a descriptor number of this process (fstat); nothing when it is closed.
std::optional<DescriptorFile> openFileAt(int number);

class DescriptorShares {
public:
    // What the ledger finds under a number when it looks; tests hand in files of their own.
    using FileAt = std::function<std::optional<DescriptorFile>(int number)>;

    explicit DescriptorShares(FileAt fileAt = openFileAt);
    DescriptorShares(const DescriptorShares&) = delete;
    DescriptorShares& operator=(const DescriptorShares&) = delete;

    // The descriptor just made under number is owner's (kNoOwner: nobody's) from now on;
    // whatever was kept under that number is forgotten. Nothing is kept when the number is
    // closed already.
    void keep(int number, DescriptorOwner owner);
    // Looks again at up to `numbers` numbers, each at most once, going on from where the last
    // look ended, and forgets the descriptors kept under them that are closed or another file
    // now, of every owner.
    void forgetStale(std::size_t numbers);
    // How many descriptors more owner may keep of room, the descriptors above the reserve.
    std::size_t roomFor(DescriptorOwner owner, std::size_t room) const;
    // How many descriptors owner keeps.
    std::size_t keptBy(DescriptorOwner owner) const;

private:
    struct Kept {
        DescriptorOwner owner = kNoOwner;
        DescriptorFile file;
    };

    void forget(Kept& kept);
    std::size_t countOf(DescriptorOwner owner) const;

    const FileAt fileAt;
    mutable std::mutex lock;
    std::vector<Kept> byNumber;
    std::unordered_map<DescriptorOwner, std::size_t> counts;
    std::size_t keptByAll = 0;
    // The number the next look starts at.
    std::size_t nextLook = 0;
};
