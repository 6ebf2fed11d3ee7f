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

// Hands the request to the toolkit: arranges, by the deadline at the latest, that the
// toolkit's clipboard request will answer into the object. False when no toolkit can take
// it (console mode, no display, a loop that has ended): the text is then empty at once.
using ClipboardRequester = std::function<bool(std::shared_ptr<ClipboardAnswer> answer,
                                              std::chrono::steady_clock::time_point deadline)>;

// The whole wait of one clipboard read.
constexpr std::chrono::milliseconds kClipboardWait{2000};

// The text of the clipboard in the terminal's charset ("ISO-8859-1", "CP1251"), characters
// the charset lacks as "?"; "" when there is no toolkit, no owner, no text, or no answer
// within `wait`. Never waits longer than `wait` plus what the requester itself takes.
std::string readClipboardText(const ClipboardRequester& request, const std::string& charset,
                              std::chrono::milliseconds wait = kClipboardWait);
