// What the descriptor reserve's door (descriptors.h) asks of the application when a new
// descriptor finds no room above the reserve: to give descriptors back by ending something
// nobody uses any more (the agent ends its terminal unused longest), so that the door can
// look again. The application registers its reclaimer for the thread that serves requests,
// for as long as it serves: descriptors made on any other thread never reach it, so what it
// ends is only ever touched by the thread that owns it.
#pragma once

class DescriptorReclaimer {
public:
    // Ends one unused holder of descriptors; false when there is none. Runs inside the call
    // that made the descriptor (a handler, or a library's callback such as curl's socket
    // callback), so it must leave alone whatever that call uses.
    virtual bool reclaimDescriptors() = 0;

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
