// The system family through the terminal: the clipboard against stand-ins for the tray loop
// (one that answers, one that never does, none at all), and the answers that come from the
// terminal itself. The rest runs over the wire against the real binary (tests/e2e).
#include "tsystemhook.h"

#include "clipboardtext.h"
#include "filehooks_fixtures.h"
#include "mainthread.h"
#include "messagecatalogue.h"
#include "tterminalmessagehook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using filehooks::make;
using filehooks::str;

// Stands in for the application's main thread while it exists: answers clipboard requests
// with `text` at once, keeps them unanswered (`answers` false), or refuses them (`serves`
// false) as console mode does.
class FakeMainThread : public MainThread {
public:
    FakeMainThread() { previous = mainThread.exchange(this); }
    ~FakeMainThread() { mainThread.store(previous); }
    FakeMainThread(const FakeMainThread&) = delete;
    FakeMainThread& operator=(const FakeMainThread&) = delete;

    bool runOnMainThread(std::function<void()>, int) override { return false; }
    bool requestClipboardText(std::shared_ptr<ClipboardAnswer> answer,
                              std::chrono::steady_clock::time_point) override {
        ++requests;
        if (!serves)
            return false;
        if (answers)
            answer->deliver(text.c_str());
        else
            pending = answer;
        return true;
    }

    bool serves = true;
    bool answers = true;
    std::string text;
    int requests = 0;
    std::shared_ptr<ClipboardAnswer> pending;

private:
    MainThread* previous;
};

std::string paste(TTerminalMessageHook& terminal) {
    auto message = make<MESSAGE_VX_PASTEFROMCLIPBOARD>();
    EXPECT_EQ(terminal.exec(message.get()), 1);
    return str(message->sValue);
}

void setLanguage(TTerminalMessageHook& terminal, char language) {
    auto message = make<MESSAGE_VX_SETLANGUAGE>();
    message->language = language;
    terminal.exec(message.get());
}

TEST(TSystemHook, ClipboardTextComesInTheTerminalsCharset) {
    FakeMainThread desktop;
    TTerminalMessageHook terminal;
    desktop.text = "caf\xc3\xa9 \xd0\x9c\xd0\xb8\xd1\x80";
    EXPECT_EQ(paste(terminal), "caf\xe9 ???");
    setLanguage(terminal, 'R');
    EXPECT_EQ(paste(terminal), "caf? \xcc\xe8\xf0");
    EXPECT_EQ(desktop.requests, 2);
}

TEST(TSystemHook, ClipboardWithoutATrayLoopIsEmptyAtOnce) {
    TTerminalMessageHook terminal;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(paste(terminal), ""); // no application at all
    FakeMainThread console;
    console.serves = false;
    console.text = "never read";
    EXPECT_EQ(paste(terminal), "");
    EXPECT_EQ(console.requests, 1);
    // Nobody waited for an answer that could not come (a read that waits, waits 2 s).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(TSystemHook, ClipboardThatNeverAnswersIsEmptyAndALateAnswerIsDropped) {
    FakeMainThread frozen;
    frozen.answers = false;
    TTerminalMessageHook terminal;
    // A toolkit that neither answers nor says that the owner's two seconds have passed (a
    // stuck loop): the read waits those and as much again, and not much longer.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(paste(terminal), "");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 2 * kClipboardWait);
    EXPECT_LT(waited, 2 * kClipboardWait + std::chrono::milliseconds(3000));
    ASSERT_NE(frozen.pending, nullptr);
    // The toolkit's answer after the worker gave up lands in the shared object and is lost.
    frozen.pending->deliver("too late");
    frozen.pending.reset();
    frozen.answers = true;
    frozen.text = "next";
    EXPECT_EQ(paste(terminal), "next");
}

TEST(TSystemHook, AnswersOfTheTerminalAndOfNoDirectory) {
    TTerminalMessageHook terminal;
    auto ip = make<MESSAGE_VX_GETCLIENTIP>();
    terminal.exec(ip.get());
    EXPECT_EQ(str(ip->sClientIp), "");
    terminal.localIp = "192.0.2.7";
    terminal.exec(ip.get());
    EXPECT_EQ(str(ip->sClientIp), "192.0.2.7");

    auto sid = make<MESSAGE_VX_GETUSERFROMSIDFULLDOMAIN>();
    sid->sSID = "S-1-5-21";
    sid->lValid = true;
    EXPECT_EQ(terminal.exec(sid.get()), 1);
    EXPECT_FALSE(sid->lValid);
    EXPECT_EQ(str(sid->sDomain), "");
    EXPECT_EQ(str(sid->sUser), "");

    auto user = make<MESSAGE_VX_ADUSERVALID>();
    user->sUser = "alice";
    user->sPassword = "secret";
    user->lValid = true;
    EXPECT_EQ(terminal.exec(user.get()), 1);
    EXPECT_FALSE(user->lValid);

    tString text = "S-1", domain = "d", name = "n";
    EXPECT_EQ(TSystemHook::getUserFromSID(text, domain, name, true), 0);
    EXPECT_EQ(str(domain), "d");
    EXPECT_EQ(str(name), "n");
}

} // namespace
