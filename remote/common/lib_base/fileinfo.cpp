/*
 * Copies, describes and converts the attributes of directory entries, and sorts listings by name.
 * OrderbyFileName builds a lower-case key per entry once and works out a permutation of positions
 * from those keys. It then writes the entries back in that order, while each position keeps the
 * status-failed flag it had before.
 */
#include "fileinfo.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <sys/stat.h>
#include <vector>

void tFileInfo::Assign(tFileInfo const* other) {
    name = other->name;
    size = other->size;
    time = other->time;
    attributes = other->attributes;
    statusFailed = other->statusFailed;
}

void tFileInfo::setName(char const* text) {
    name = text;
}

void tFileInfo::GetAttribFile(tString& out) const {
    static const struct {
        unsigned int bit;
        char letter;
    } letters[] = {
        {VXFA_NORMAL, 'N'},     {VXFA_HIDDEN, 'H'},     {VXFA_SYSTEM, 'S'},   {VXFA_ARCHIVE, 'A'},
        {VXFA_DIRECTORY, 'D'},  {VXFA_COMPRESSED, 'C'}, {VXFA_READONLY, 'R'}, {VXFA_ENCRYPTED, 'E'},
        {VXFA_NOTINDEXED, 'I'}, {VXFA_OFFLINE, 'O'},    {VXFA_REPARSE, 'P'},  {VXFA_SPARSE, 'Z'},
        {VXFA_TEMPORARY, 'T'},
    };
    // One byte per table row plus the NUL, so every bit set still fits.
    char text[sizeof letters / sizeof letters[0] + 1];
    int n = 0;
    // Letters follow the table's order, not the bit values.
    for (const auto& entry : letters) {
        if (attributes & entry.bit)
            text[n++] = entry.letter;
    }
    text[n] = '\0';
    out = text;
}

// The tests run in this order and only the first that holds counts; a symbolic link, pipe or
// socket gives 0.
unsigned int tFileInfo::hostToFA(int mode) {
    if (S_ISDIR(mode))
        return VXFA_DIRECTORY;
    if (S_ISREG(mode))
        return VXFA_ARCHIVE;
    if (S_ISCHR(mode))
        return VXFA_CHARDEVICE;
    if (S_ISBLK(mode))
        return VXFA_BLOCKDEVICE;
    return 0;
}

// Each set bit adds its file-type bits. VXFA_ARCHIVE has no case here, so S_IFREG is never set.
int tFileInfo::FAToHost(unsigned int attributes) {
    int mode = 0;
    if (attributes & VXFA_DIRECTORY)
        mode |= S_IFDIR;
    if (attributes & VXFA_SYMLINK)
        mode |= S_IFLNK;
    if (attributes & VXFA_BLOCKDEVICE)
        mode |= S_IFBLK;
    if (attributes & VXFA_CHARDEVICE)
        mode |= S_IFCHR;
    return mode;
}

namespace {

// A null entry gives the empty key, which sorts before every name. Only ASCII letters change,
// through the shared lower-case table.
std::string sortKey(tFileInfo const* entry) {
    std::string key = entry != nullptr ? entry->getName().c_str() : "";
    for (char& c : key)
        c = static_cast<char>(tString::_toLowerASCII[static_cast<unsigned char>(c)]);
    return key;
}

bool keyLess(std::string const& a, std::string const& b) {
    return std::strcmp(a.c_str(), b.c_str()) < 0;
}

} // namespace

void OrderbyFileName(tFileList& list) {
    const int n = list.GetCount();
    if (n < 2)
        return;

    std::vector<std::string> keys(n);
    for (int i = 0; i < n; ++i)
        keys[i] = sortKey(list[i]);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);

    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end(), keyLess);
    // After sorting, equal keys sit side by side, so one pass over neighbours finds whether any
    // two keys are equal.
    bool distinct = std::adjacent_find(sorted.begin(), sorted.end(),
                                       [](std::string const& a, std::string const& b) {
                                           return std::strcmp(a.c_str(), b.c_str()) == 0;
                                       }) == sorted.end();
    if (distinct) {
        // Without equal keys the exchange sort ends in plain ascending order.
        std::sort(order.begin(), order.end(),
                  [&keys](int a, int b) { return keyLess(keys[a], keys[b]); });
    } else {
        // Equal keys: the order they end in depends on every pass of the exchange sort, so
        // it is run as it always was, on keys made once.
        for (int k = n - 1; k >= 1; --k) {
            // The >= also swaps equal keys. Trace of 'b', 'A', 'a' (keys b, a, a): the first pass
            // swaps twice to give order 1, 2, 0, and the second swaps the equal keys to 2, 1, 0,
            // that is 'a', 'A', 'b'.
            for (int i = 0; i < k; ++i) {
                if (std::strcmp(keys[order[i]].c_str(), keys[order[i + 1]].c_str()) >= 0)
                    std::swap(order[i], order[i + 1]);
            }
        }
    }

    // Entries are gathered through the permutation before any are written back, so none is
    // overwritten before it is read. Flags are read by position before any move.
    std::vector<tFileInfo*> entries(n);
    std::vector<unsigned char> flags(n, 0);
    for (int i = 0; i < n; ++i) {
        entries[i] = list[order[i]];
        if (list[i] != nullptr)
            flags[i] = list[i]->getStatusFailed();
    }
    for (int i = 0; i < n; ++i) {
        list[i] = entries[i];
        if (list[i] != nullptr)
            list[i]->setStatusFailed(flags[i]);
    }
}
