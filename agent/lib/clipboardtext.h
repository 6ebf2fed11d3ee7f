// Reading the desktop clipboard's text from the worker thread, whatever toolkit answers it.
//
// The worker cannot call the toolkit itself: the toolkit runs on the main thread, and its
// answer comes later, from that thread's loop. So a request is one ClipboardAnswer shared
// by reference count between the worker, which waits for it a bounded time, and the
// toolkit's callback, which fills it. A callback that comes after the worker gave up finds
// the object still alive, and its text is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ClipboardAnswer {
public:
    // The toolkit's answer: the text in UTF-8, or null for no owner or no text. Only the
    // first answer counts. Any thread.
    void deliver(const char* utf8);

    // The answer's text, waiting for it until the deadline; "" when it did not come in time
    // or held no text.
    std::string waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    std::string text;
};

// Hands the request to the toolkit and returns once the toolkit has asked the clipboard's
// owner, whose answer then reaches the object; true then. It has until the deadline to do so,
// except while the toolkit is still starting: a requester may then wait for that start within
// a bound of its own (tray mode's is kTrayStartWait). False when no toolkit can take it
// (console mode, no display, a loop that has ended) or the time ran out: the text is then
// empty at once.
using ClipboardRequester = std::function<bool(std::shared_ptr<ClipboardAnswer> answer,
                                              std::chrono::steady_clock::time_point deadline)>;

// How long a read gives the toolkit to ask the owner (on a running loop), and then the owner
// to answer: an owner that does not answer within it (a frozen program) costs each read this
// much, and the read answers empty. The owner's time counts from the toolkit's request, so a
// read that waited for the toolkit's start still gives it the whole wait.
constexpr std::chrono::milliseconds kClipboardWait{2000};

// The text of the clipboard in the terminal's charset ("ISO-8859-1", "CP1251"), characters
// the charset lacks as "?"; "" when there is no toolkit, no owner, no text, or no answer
// within `wait` of the toolkit's request. Waits at most what the requester takes (`wait`, or
// its own bound for a toolkit still starting) plus `wait`.
std::string readClipboardText(const ClipboardRequester& request, const std::string& charset,
                              std::chrono::milliseconds wait = kClipboardWait);
