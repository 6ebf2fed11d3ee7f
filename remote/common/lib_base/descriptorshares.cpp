/*
 * Keeps the ledger that the door in descriptors.h consults. A vector indexed by descriptor number
 * records each kept descriptor's owner and file. A per-owner count map and a running total answer
 * share questions without walking that vector. keep records what the door lets through,
 * forgetStale walks the numbers in a circle to drop closed or replaced files, and roomFor turns
 * the counts into an allowance. Every public method takes the one mutex; forget and countOf expect
 * it held.
 */
#include "descriptorshares.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

std::optional<DescriptorFile> openFileAt(int number) {
    struct stat status;
    if (number < 0 || fstat(number, &status) != 0)
        return std::nullopt;
    return DescriptorFile{status.st_dev, status.st_ino};
}

DescriptorShares::DescriptorShares(FileAt fileAt) : fileAt(std::move(fileAt)) {}

void DescriptorShares::keep(int number, DescriptorOwner owner) {
    if (number < 0)
        return;
    const auto at = static_cast<std::size_t>(number);
    if (owner == kNoOwner) {
        std::lock_guard<std::mutex> guard(lock);
        // A nobody's descriptor only clears what an owner kept under this number; the vector never
        // grows for it.
        if (at < byNumber.size())
            forget(byNumber[at]);
        return;
    }
    // The file is looked up before the lock is taken, so the system call runs without holding it.
    const std::optional<DescriptorFile> file = fileAt(number);
    std::lock_guard<std::mutex> guard(lock);
    if (at >= byNumber.size()) {
        if (!file)
            return;
        byNumber.resize(at + 1);
    }
    Kept& kept = byNumber[at];
    forget(kept);
    // A number found closed still loses its old entry but records nothing new.
    if (!file)
        return;
    kept = Kept{owner, *file};
    ++counts[owner];
    ++keptByAll;
}

void DescriptorShares::forgetStale(std::size_t numbers) {
    std::lock_guard<std::mutex> guard(lock);
    const std::size_t size = byNumber.size();
    std::size_t at = nextLook < size ? nextLook : 0;
    // The walk stops early once nothing is kept, and the cursor wraps to 0, so the next look
    // resumes where this one ended.
    for (std::size_t looked = 0; looked < std::min(numbers, size) && keptByAll > 0; ++looked) {
        Kept& kept = byNumber[at];
        if (kept.owner != kNoOwner && fileAt(static_cast<int>(at)) != kept.file)
            forget(kept);
        at = at + 1 < size ? at + 1 : 0;
    }
    nextLook = at;
}

std::size_t DescriptorShares::roomFor(DescriptorOwner owner, std::size_t room) const {
    std::lock_guard<std::mutex> guard(lock);
    const std::size_t own = countOf(owner);
    const std::size_t others = keptByAll - own;
    // With room 960, others 100 and own 0, the share is 430, so 430 more; with own 430, none.
    const std::size_t share = others < room ? (room - others) / kDescriptorShareParts : 0;
    return share > own ? share - own : 0;
}

std::size_t DescriptorShares::keptBy(DescriptorOwner owner) const {
    std::lock_guard<std::mutex> guard(lock);
    return countOf(owner);
}

std::size_t DescriptorShares::countOf(DescriptorOwner owner) const {
    const auto found = counts.find(owner);
    return found == counts.end() ? 0 : found->second;
}

void DescriptorShares::forget(Kept& kept) {
    if (kept.owner == kNoOwner)
        return;
    const auto found = counts.find(kept.owner);
    // Counts that reach zero are erased, so the map holds only owners that keep something.
    if (found != counts.end() && --found->second == 0)
        counts.erase(found);
    --keptByAll;
    kept = Kept{};
}
