// What the handlers need of the application's main thread: a call into the desktop toolkit
// (the clipboard) must run there, while tray mode runs the toolkit's loop. The application
// implements this interface and publishes itself in `mainThread` while it exists; the hooks
// never include the application.
#pragma once

#include <atomic>
#include <functional>

class MainThread {
public:
    // Runs call on the main thread and waits at most timeoutMs for it to end; an exception it
    // throws is thrown here. False when no loop serves the main thread (console mode), or when
    // the time ran out: a call not yet begun then never runs, one already running ends with
    // nobody waiting. So whatever the call writes must be owned with it (a shared pointer
    // captured by value), never by the caller's stack.
    virtual bool runOnMainThread(std::function<void()> call, int timeoutMs) = 0;

protected:
    ~MainThread() = default;
};

// Null while no application object exists: the handlers then do without the toolkit.
extern std::atomic<MainThread*> mainThread;
