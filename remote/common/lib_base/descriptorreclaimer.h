// What the descriptor reserve's door (descriptors.h) asks of the application when a new
// descriptor finds no room: to give descriptors back by ending something nobody uses any more
// (the agent ends its terminal unused longest), so that the door can look again. The
// application registers its reclaimer for the thread that serves requests, for as long as it
// serves: descriptors made on any other thread never reach it, so what it ends is only ever
// touched by the thread that owns it.
//
// The same thread also says whom the descriptors it makes now belong to (an owner: the agent
// names the origin of the request it serves), so that no one owner keeps the whole room above
// the reserve. The door knows owners only as keys.
#pragma once

#include <cstdint>

// An owner of descriptors, as the application names it; kNoOwner: nobody's, never limited by a
// share.
using DescriptorOwner = std::uint64_t;
constexpr DescriptorOwner kNoOwner = 0;

// A key no other owner of this process has had.
DescriptorOwner newDescriptorOwner();

class DescriptorReclaimer {
public:
    // Ends one unused holder of descriptors that belong to owner (with kNoOwner: to anybody);
    // false when there is none. Runs inside the call that made the descriptor (a handler, or a
    // library's callback such as curl's socket callback), so it must leave alone whatever that
    // call uses.
    virtual bool reclaimDescriptors(DescriptorOwner owner) = 0;

protected:
    ~DescriptorReclaimer() = default;
};

// Registers reclaimer for the calling thread (null: none) and returns the one it replaces.
DescriptorReclaimer* setThreadDescriptorReclaimer(DescriptorReclaimer* reclaimer);

// Registers a reclaimer for the calling thread while it lives, then puts back the one before.
class ScopedDescriptorReclaimer {
public:
    explicit ScopedDescriptorReclaimer(DescriptorReclaimer* reclaimer)
        : replaced(setThreadDescriptorReclaimer(reclaimer)) {}
    ~ScopedDescriptorReclaimer() { setThreadDescriptorReclaimer(replaced); }
    ScopedDescriptorReclaimer(const ScopedDescriptorReclaimer&) = delete;
    ScopedDescriptorReclaimer& operator=(const ScopedDescriptorReclaimer&) = delete;

private:
    DescriptorReclaimer* replaced;
};

// Names the owner of the descriptors the calling thread makes from now on (kNoOwner: nobody)
// and returns the one it replaces.
DescriptorOwner setThreadDescriptorOwner(DescriptorOwner owner);

// Names the calling thread's owner while it lives, then puts back the one before.
class ScopedDescriptorOwner {
public:
    explicit ScopedDescriptorOwner(DescriptorOwner owner)
        : replaced(setThreadDescriptorOwner(owner)) {}
    ~ScopedDescriptorOwner() { setThreadDescriptorOwner(replaced); }
    ScopedDescriptorOwner(const ScopedDescriptorOwner&) = delete;
    ScopedDescriptorOwner& operator=(const ScopedDescriptorOwner&) = delete;

private:
    DescriptorOwner replaced;
};
