/*
 * Tests readClipboardText with requesters written here: one delivers the text at once, one refuses
 * to ask, one keeps the answer without delivering, one delivers from another thread. Each
 * requester gets a shared ClipboardAnswer and a deadline. The reader waits on that answer until
 * the deadline and returns the UTF-8 text in the given charset, or empty.
 */
#include "clipboardtext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A toolkit that answers at once with the text.
ClipboardRequester answering(const char* text) {
    // The pointer is captured as given, so answering(nullptr) delivers no text, as when nothing
    // owns the clipboard.
    return [text](std::shared_ptr<ClipboardAnswer> answer, std::chrono::steady_clock::time_point) {
        answer->deliver(text);
        return true;
    };
}

TEST(ClipboardText, TextInTheTerminalsCharset) {
    struct Case {
        const char* utf8;
        const char* charset;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain text", "ISO-8859-1", "plain text"},
        {"caf\xc3\xa9 cr\xc3\xa8me", "ISO-8859-1", "caf\xe9 cr\xe8me"},
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "CP1251", "\xcf\xf0\xe8\xe2\xe5\xf2"},
        {"\xd0\x9f\xd1\x80\xd0\xb8 caf\xc3\xa9", "ISO-8859-1", "??? caf\xe9"},
        {"", "ISO-8859-1", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readClipboardText(answering(c.utf8), c.charset), c.expected) << c.expected;
    EXPECT_EQ(readClipboardText(answering(nullptr), "ISO-8859-1"), ""); // no owner, no text
}

TEST(ClipboardText, NoToolkitAnswersEmptyAtOnce) {
    bool asked = false;
    auto none = [&](std::shared_ptr<ClipboardAnswer>, std::chrono::steady_clock::time_point) {
        asked = true;
        return false;
    };
    // A requester that returns false could not ask, so the read returns empty without spending its
    // 60s.
    EXPECT_EQ(readClipboardText(none, "ISO-8859-1", 60s), "");
    EXPECT_TRUE(asked);
    EXPECT_EQ(readClipboardText(nullptr, "ISO-8859-1", 60s), "");
}

TEST(ClipboardText, ToolkitThatNeverAnswersGivesEmptyAndALateAnswerIsDropped) {
    std::shared_ptr<ClipboardAnswer> kept;
    std::chrono::steady_clock::time_point given;
    auto silent = [&](std::shared_ptr<ClipboardAnswer> answer,
                      std::chrono::steady_clock::time_point deadline) {
        kept = std::move(answer);
        given = deadline;
        return true;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readClipboardText(silent, "ISO-8859-1", 50ms), "");
    // The requester's deadline is at least the read's wait after the start.
    EXPECT_GE(given - start, 50ms);
    EXPECT_LE(given - start, 60s);
    // The toolkit still holds its share: its answer arrives and changes nothing.
    ASSERT_TRUE(kept);
    // The reader has let go of its share after timing out, so only kept holds the answer.
    EXPECT_EQ(kept.use_count(), 1);
    kept->deliver("late");
    EXPECT_EQ(kept->waitUntil(std::chrono::steady_clock::now()), "");
    // The next request is answered normally.
    EXPECT_EQ(readClipboardText(answering("next"), "ISO-8859-1"), "next");
}

TEST(ClipboardText, AnswerFromAnotherThreadWakesTheWaiter) {
    std::thread toolkit;
    auto later = [&](std::shared_ptr<ClipboardAnswer> answer,
                     std::chrono::steady_clock::time_point) {
        toolkit = std::thread([answer] {
            std::this_thread::sleep_for(20ms);
            answer->deliver("from the main loop");
            // Only the first delivery is returned; this second one changes nothing.
            answer->deliver("a second answer");
        });
        return true;
    };
    EXPECT_EQ(readClipboardText(later, "ISO-8859-1", 60s), "from the main loop");
    toolkit.join();
}

} // namespace
