// Reading the desktop clipboard's text from the worker thread, whatever toolkit answers it.
//
// The worker cannot call the toolkit itself: the toolkit runs on the main thread, and its
// answer comes later, from that thread's loop. So a request is one ClipboardAnswer shared
// by reference count between the worker, which waits for it a bounded time, and the
// toolkit's side, which fills it. An answer that comes after the worker gave up finds the
// object still alive, and its text is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// How long the clipboard's owner has to answer, counted from the toolkit's request: an owner
// that does not answer within it (a frozen program) costs each read this much, and the read
// answers empty. Also how long a running toolkit loop has to take up the request.
constexpr std::chrono::milliseconds kClipboardWait{2000};

class ClipboardAnswer {
public:
    explicit ClipboardAnswer(std::chrono::milliseconds ownerWait = kClipboardWait)
        : wait(ownerWait) {}

    // How long the toolkit gives the owner, from its request.
    std::chrono::milliseconds ownerWait() const { return wait; }

    // The toolkit's answer: the text in UTF-8, or null for no owner, no text, or no answer
    // within the owner's wait. Only the first answer counts. Any thread.
    void deliver(const char* utf8);

    // The answer's text, waiting for it until the deadline; "" when it did not come in time
    // or held no text.
    std::string waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    const std::chrono::milliseconds wait;
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    std::string text;
};

// Hands the request to the toolkit and returns true once the toolkit has asked the clipboard's
// owner. The toolkit then delivers into the object: the owner's text, or null once the owner's
// wait has passed without an answer (decided on the toolkit's side, after it has taken in
// what arrived by then, so that a loop slow to read an answer in time does not lose it). The
// requester has until the deadline to have its request taken up, except while the toolkit is
// still starting (or setting up its clipboard, on the first request): it may then wait for that
// within a bound of its own (tray mode's is kTrayStartWait). False when no toolkit can take
// it (console mode, no display, a loop that has ended) or the time ran out: the text is then
// empty at once.
using ClipboardRequester = std::function<bool(std::shared_ptr<ClipboardAnswer> answer,
                                              std::chrono::steady_clock::time_point deadline)>;

// The text of the clipboard in the terminal's charset ("ISO-8859-1", "CP1251"), characters
// the charset lacks as "?"; "" when there is no toolkit, no owner, no text, or no answer
// within `wait` of the toolkit's request. Waits at most what the requester takes (`wait`, or
// its own bound for a toolkit still starting) plus twice `wait`: the owner's wait, and as much
// again for a toolkit too slow to deliver (stuck, or its loop ended).
std::string readClipboardText(const ClipboardRequester& request, const std::string& charset,
                              std::chrono::milliseconds wait = kClipboardWait);
