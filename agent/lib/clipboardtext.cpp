#include "clipboardtext.h"

#include "utils/string.h"

void ClipboardAnswer::deliver(const char* utf8) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (done)
            return;
        done = true;
        if (utf8)
            text = utf8;
    }
    answered.notify_all();
}

std::string ClipboardAnswer::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock);
    if (!answered.wait_until(guard, deadline, [this] { return done; })) {
        // Given up: an answer still on its way changes nothing now.
        done = true;
        return std::string();
    }
    return text;
}

std::string readClipboardText(const ClipboardRequester& request, const std::string& charset,
                              std::chrono::milliseconds wait) {
    auto answer = std::make_shared<ClipboardAnswer>(wait);
    if (!request || !request(answer, std::chrono::steady_clock::now() + wait))
        return std::string();
    // Counted from the toolkit's request: a request that waited for the toolkit's start still
    // leaves the owner its whole wait. The toolkit says when that has passed; the second wait
    // is for a toolkit that does not.
    std::string text = answer->waitUntil(std::chrono::steady_clock::now() + 2 * wait);
    if (!text.empty() && !utils::string::convertFromUtf8(text, charset))
        return std::string();
    return text;
}
