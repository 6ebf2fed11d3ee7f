// Reading the clipboard the way tray mode will: a worker thread waits for the text while the
// main thread runs the tray loop and asks GTK, under a private X server with xclip as the
// clipboard's owner.
//
// Each owner has taken the selection before a read (ClipboardOwner::ready reads it back). A
// read that needs the text waits for it generously (kTextWait) rather than racing the bound of
// an owner's answer; the tests of that bound make the owner late on purpose (frozen).
#include "clipboardtext.h"
#include "testdesktop.h"
#include "testsupport.h"
#include "trayclipboard.h"
#include "trayindicator.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The X display of this process's toolkit: the one already in use (the tray tests of this
// binary may have made it), else a desktop of this file's own.
std::unique_ptr<traytest::TestDesktop> ownDesktop;

std::string toolkitDisplay() {
    static const std::string name = []() -> std::string {
        if (GdkDisplay* display = gdk_display_get_default())
            return gdk_display_get_name(display);
        ownDesktop = std::make_unique<traytest::TestDesktop>();
        if (!ownDesktop->ok())
            return "";
        testsupport::ScopedEnv display("DISPLAY", ownDesktop->display());
        testsupport::ScopedEnv noAccessibility("NO_AT_BRIDGE", "1");
        if (!trayindicator::initTrayToolkit())
            return "";
        return ownDesktop->display();
    }();
    return name;
}

class OwnDesktopEnvironment : public testing::Environment {
public:
    void TearDown() override {
        if (!ownDesktop)
            return;
        // The X connection goes before its server does.
        if (GdkDisplay* display = gdk_display_get_default())
            gdk_display_close(display);
        ownDesktop.reset();
    }
};

[[maybe_unused]] testing::Environment* const ownDesktopEnvironment =
    testing::AddGlobalTestEnvironment(new OwnDesktopEnvironment);

using trayclipboard::requestOnMainThread;
using traytest::ClipboardOwner;

// Long enough for any machine: the reads that need the text are not tests of the bound.
constexpr std::chrono::milliseconds kTextWait = 30s;

// One clipboard read as the worker does it during tray mode's start: asked for before the loop
// runs, which this thread then runs, after holding the start for `held` once the read is on
// its way.
std::string readInTrayMode(const std::string& charset, std::chrono::milliseconds wait = kTextWait,
                           std::chrono::milliseconds held = 0ms,
                           const ClipboardRequester& request = requestOnMainThread) {
    trayindicator::acceptMainThreadCalls();
    std::atomic<unsigned char> stop{0};
    std::atomic<bool> asking{false};
    std::string text;
    std::thread worker([&] {
        asking = true;
        text = readClipboardText(request, charset, wait);
        stop = 1;
    });
    if (held > 0ms) {
        while (!asking)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(held);
    }
    trayindicator::runTrayLoop(stop);
    worker.join();
    return text;
}

// Keeps the loop busy, in the pass after the clipboard's request, until the owner's answer has
// reached this process (it is in the X connection's queue, not yet taken in) and then until
// the given time.
Bool notesSelectionNotify(Display*, XEvent* event, XPointer seen) {
    if (event->type == SelectionNotify)
        *reinterpret_cast<bool*>(seen) = true;
    return False; // leaves every event in the queue
}

gboolean holdTheLoop(gpointer until) {
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    bool arrived = false;
    XEvent unused;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!arrived && std::chrono::steady_clock::now() < limit) {
        XCheckIfEvent(x, &unused, notesSelectionNotify, reinterpret_cast<XPointer>(&arrived));
        if (!arrived)
            std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_until(*static_cast<std::chrono::steady_clock::time_point*>(until));
    return G_SOURCE_REMOVE;
}

// A requester whose loop is busy past the owner's whole wait right after asking: the owner's
// answer comes in time, the loop takes it in late.
bool requestThenHoldTheLoop(std::shared_ptr<ClipboardAnswer> answer,
                            std::chrono::steady_clock::time_point) {
    return trayindicator::runOnMainThread(
        [answer] {
            trayclipboard::requestText(answer);
            g_idle_add_full(G_PRIORITY_HIGH, holdTheLoop,
                            new std::chrono::steady_clock::time_point(
                                std::chrono::steady_clock::now() + answer->ownerWait() + 200ms),
                            [](gpointer until) {
                                delete static_cast<std::chrono::steady_clock::time_point*>(until);
                            });
        },
        20000);
}

class TrayClipboard : public testing::Test {
protected:
    void SetUp() override {
        display = toolkitDisplay();
        ASSERT_FALSE(display.empty()) << "no test desktop";
    }
    std::string display;
};

TEST_F(TrayClipboard, TextInTheTerminalsCharset) {
    {
        ClipboardOwner owner(display, "caf\xc3\xa9 cr\xc3\xa8me");
        ASSERT_TRUE(owner.ready());
        EXPECT_EQ(readInTrayMode("ISO-8859-1"), "caf\xe9 cr\xe8me");
    }
    ClipboardOwner owner(display, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(readInTrayMode("CP1251"), "\xcf\xf0\xe8\xe2\xe5\xf2");
    EXPECT_EQ(readInTrayMode("ISO-8859-1"), "??????");
}

TEST_F(TrayClipboard, AReadDuringAStartLongerThanItsWaitGetsTheText) {
    ClipboardOwner owner(display, "caf\xc3\xa9");
    ASSERT_TRUE(owner.ready());
    // The loop starts only after the whole wait a read has on a running loop (the owner's and
    // as much again for the toolkit) has passed: the read waits for the start and then still
    // gives the owner its whole wait.
    EXPECT_EQ(readInTrayMode("ISO-8859-1", kClipboardWait, 2 * kClipboardWait + 1s), "caf\xe9");
}

TEST_F(TrayClipboard, AnAnswerThatCameInTimeCountsThoughTheLoopTookItInLate) {
    ClipboardOwner owner(display, "late loop");
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(readInTrayMode("ISO-8859-1", kClipboardWait, 0ms, requestThenHoldTheLoop),
              "late loop");
}

TEST_F(TrayClipboard, NoOwnerGivesEmpty) {
    {
        ClipboardOwner owner(display, "gone soon");
        ASSERT_TRUE(owner.ready());
    }
    EXPECT_EQ(readInTrayMode("ISO-8859-1", kClipboardWait), "");
}

TEST_F(TrayClipboard, FrozenOwnerGivesEmptyWithinTheBoundAndTheNextReadIsAnswered) {
    ClipboardOwner frozen(display, "frozen");
    ASSERT_TRUE(frozen.ready());
    frozen.freeze();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readInTrayMode("ISO-8859-1", kClipboardWait), "");
    // Bounded by the worker's wait, not by the toolkit's own, much longer, time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    frozen.end();

    ClipboardOwner next(display, "next");
    ASSERT_TRUE(next.ready());
    EXPECT_EQ(readInTrayMode("ISO-8859-1"), "next");
}

TEST_F(TrayClipboard, WithoutATrayLoopTheReadIsEmptyAtOnce) {
    ClipboardOwner owner(display, "unread");
    ASSERT_TRUE(owner.ready());
    // Console mode: nothing serves the main thread, so no toolkit call can be made.
    EXPECT_EQ(readClipboardText(requestOnMainThread, "ISO-8859-1", 60s), "");
}

} // namespace
