// What the handlers need of the application's main thread: a call into the desktop toolkit
// (the clipboard) must run there, while tray mode runs the toolkit's loop. Tray mode
// implements this interface and publishes it in `mainThread` from before its server takes
// requests until its loop has ended; a call made before the loop runs waits for it, as long
// as the toolkit's start may take (a bound of the implementation's). The hooks never include
// the application.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class ClipboardAnswer;

class MainThread {
public:
    // Runs call on the main thread and waits at most timeoutMs for it to begin (made during
    // the start: for the loop's start, then timeoutMs), and then for it to end, within the
    // implementation's bound for a toolkit getting going; an exception it throws is thrown
    // here. False when no loop serves the main thread or will (a toolkit that did not start,
    // or one whose start outlasted its bound), or when the time ran out: a call not yet begun
    // then never runs, one already running ends with nobody waiting. So whatever the call
    // writes must be owned with it (a shared pointer captured by value), never by the
    // caller's stack.
    virtual bool runOnMainThread(std::function<void()> call, int timeoutMs) = 0;

    // Starts the toolkit's read of the clipboard's text on the main thread, waiting for that
    // start until the deadline at most (made during the start: for the loop's start, then
    // until the deadline's time has passed in it); the text reaches `answer` later, from the
    // toolkit's loop (see clipboardtext.h). False when no loop serves the main thread or the
    // time ran out: the text is then empty.
    virtual bool requestClipboardText(std::shared_ptr<ClipboardAnswer> answer,
                                      std::chrono::steady_clock::time_point deadline) = 0;

protected:
    ~MainThread() = default;
};

// Null outside tray mode (console mode, tests of the handlers): they then do without the
// toolkit.
extern std::atomic<MainThread*> mainThread;

// The clipboard requester of the handlers (a ClipboardRequester): tray mode's, false while
// there is none.
bool requestClipboardOnMainThread(std::shared_ptr<ClipboardAnswer> answer,
                                  std::chrono::steady_clock::time_point deadline);
