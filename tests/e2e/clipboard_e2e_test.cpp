// The clipboard over the wire against the real binary: a tray agent on a private X server
// (Xvfb) reads what xclip holds, in the terminal's charset, also when its read came while the
// tray was slow to start; a frozen owner costs one bounded wait; COPYTOCLIPBOARD changes
// nothing; a console agent on the same display reads nothing.
//
// Each owner has taken the selection before a read (ClipboardOwner::ready reads it back), so
// a read that needs the text never races the agent's 2 s for the owner's answer; the tests of
// that bound make the owner late on purpose (frozen).
#include "agentprocess.h"
#include "agentsupport.h"
#include "requiredskip.h"
#include "testdesktop.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

using agenttest::AgentProcess;
using testsupport::ScopedEnv;
using testsupport::WsClient;
using traytest::ClipboardOwner;
using traytest::TestDesktop;
using wireframes::hex;
using wireframes::Reply;

namespace {

const char* const kLatin = "caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9"
                           "e";
const char* const kCyrillic = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";

// The agent's own wait for an owner's answer (kClipboardWait).
constexpr std::chrono::milliseconds kOwnerWait{2000};
// How long a client waits for a paste's reply: longer than the agent waits for a slow tray
// start (kTrayStartWait, 30 s) and then for the owner.
constexpr int kReplyWaitMs = 40000;

TestDesktop& desktop() {
    static TestDesktop shared;
    return shared;
}

// An agent on the test desktop, in the mode asked for, and one connected client.
class ClipboardE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop().ok())
            ONDREL_SKIP_UNLESS_REQUIRED() << desktop().error();
    }

    // Connected the moment the agent listens: it may still be starting (in tray mode its
    // toolkit and indicator come after the server).
    void startAgent(const std::string& mode) {
        std::filesystem::copy_file(ONDREL_EXECUTABLE ".png", agent.file("ondrel.png"));
        ScopedEnv display("DISPLAY", desktop().display());
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", desktop().busAddress());
        ScopedEnv noAccessibility("NO_AT_BRIDGE", "1");
        ScopedEnv localFiles("GIO_USE_VFS", "local");
        ScopedEnv settings("GSETTINGS_BACKEND", "memory");
        ASSERT_TRUE(agent.startListening([&mode](int port) {
            return std::vector<std::string>{mode, "--port", std::to_string(port), "--locallog",
                                            "1"};
        })) << agent.output();
        testsupport::WsClientOptions options;
        options.timeoutMs = kReplyWaitMs;
        ASSERT_TRUE(client.connect(agent.port, options)) << client.lastError() << agent.output();
    }

    std::string paste() {
        return agenttest::sendForText(client, wireframes::message(PASTEFROMCLIPBOARD),
                                      PASTEFROMCLIPBOARD);
    }
    void copy(const std::string& text) {
        Reply reply = agenttest::sendMessage(
            client, wireframes::message(COPYTOCLIPBOARD).text(text), COPYTOCLIPBOARD);
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
    }
    void setLanguage(char language) {
        agenttest::sendMessage(client, wireframes::message(SETLANGUAGE).u8(language), SETLANGUAGE);
    }
    // What another client of the display reads from the clipboard.
    std::string clipboardAsSeenByXclip() {
        std::string text;
        testsupport::run("DISPLAY=" + desktop().display() +
                             " timeout 30 xclip -selection clipboard -o 2>/dev/null",
                         text);
        return text;
    }

    AgentProcess agent;
    WsClient client;
};

TEST_F(ClipboardE2E, TrayModeReadsTheClipboardInTheTerminalsCharset) {
    startAgent("--tray");
    {
        ClipboardOwner latin(desktop().display(), kLatin);
        ASSERT_TRUE(latin.ready());
        EXPECT_EQ(paste(), kLatin);

        // COPYTOCLIPBOARD puts its text nowhere, and never into the log.
        copy("copied-text-never-logged");
        EXPECT_EQ(clipboardAsSeenByXclip(), kLatin);
        EXPECT_EQ(paste(), kLatin);
    }
    ClipboardOwner cyrillic(desktop().display(), kCyrillic);
    ASSERT_TRUE(cyrillic.ready());
    EXPECT_EQ(paste(), "??????"); // ISO-8859-1 has no Cyrillic letters
    setLanguage('R');
    EXPECT_EQ(paste(), kCyrillic);
    cyrillic.end();
    EXPECT_EQ(paste(), ""); // no owner

    ASSERT_TRUE(agent.waitForLog("SND"));
    const std::string log = agent.log();
    for (const std::string& secret : {std::string("copied-text-never-logged"), std::string(kLatin),
                                      std::string(kCyrillic), std::string("cr\xe8me")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(agent.output().find(secret), std::string::npos) << secret;
    }
}

TEST_F(ClipboardE2E, AReadDuringTheTraysStartWaitsForItsLoop) {
    ClipboardOwner owner(desktop().display(), "h\xc3\xa9llo");
    ASSERT_TRUE(owner.ready());
    std::string reply;
    // The tray's whole start, the freeze included, has kTrayStartWait (30 s) from before its
    // server starts: the desktop stays frozen no longer than the read must be seen to wait.
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration frozen{};
    {
        // A desktop too busy to answer: the agent's server starts, its toolkit cannot until
        // the X server is thawed.
        desktop().freeze();
        struct Thaw {
            ~Thaw() { desktop().thaw(); }
        } thaw;
        startAgent("--tray");
        ASSERT_TRUE(client.sendBinary(wireframes::message(PASTEFROMCLIPBOARD).bytes()));
        ASSERT_TRUE(agent.waitForLog("RCV (VX_PASTEFROMCLIPBOARD", kReplyWaitMs)) << agent.output();
        // The read waits for the loop longer than its own wait for the owner: nothing answers
        // it meanwhile, as no toolkit could have.
        const auto pastItsOwnWait = kOwnerWait + std::chrono::milliseconds(500);
        ASSERT_EQ(client.receive(reply, static_cast<int>(pastItsOwnWait.count())),
                  testsupport::WsResult::Timeout)
            << hex(reply);
        frozen = std::chrono::steady_clock::now() - started;
    }
    ASSERT_EQ(client.receive(reply, kReplyWaitMs), testsupport::WsResult::Ok) << agent.output();
    Reply answered(reply);
    EXPECT_EQ(answered.id(), PASTEFROMCLIPBOARD);
    EXPECT_EQ(answered.text(), "h\xc3\xa9llo")
        << "frozen for the first "
        << std::chrono::duration_cast<std::chrono::milliseconds>(frozen).count()
        << " ms of the tray's start, answered after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
               .count()
        << " ms";
    EXPECT_TRUE(answered.complete()) << hex(reply);
    // The loop runs now: the next read is answered from it.
    EXPECT_EQ(paste(), "h\xc3\xa9llo");
}

TEST_F(ClipboardE2E, FrozenOwnerCostsOneBoundedWaitAndTheNextRequestIsAnswered) {
    startAgent("--tray");
    ClipboardOwner owner(desktop().display(), "thawed");
    ASSERT_TRUE(owner.ready());
    EXPECT_EQ(paste(), "thawed");

    owner.freeze();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(paste(), "");
    // The worker's own bound of 2 s, waited out, not the toolkit's much longer time-out (30 s):
    // well below that, and well above the worker's whole bound for a read (2 s to take it up,
    // then twice 2 s), which a busy machine may fill.
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, kOwnerWait) << agent.output() << agent.log();
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_TRUE(agenttest::sendForBool(client, wireframes::message(ISRMT64), ISRMT64));
    EXPECT_EQ(paste(), ""); // still frozen: another bounded wait, nothing stuck

    owner.thaw();
    // The resumed owner answers the requests it was sent while frozen first; once it answers
    // another client again, the agent's next read needs no more than its answer.
    bool answering = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answering && std::chrono::steady_clock::now() < deadline) {
        answering = clipboardAsSeenByXclip() == "thawed";
        if (!answering)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(answering) << "the owner does not answer since it was thawed";
    EXPECT_EQ(paste(), "thawed") << "agent: " << agent.output();
}

TEST_F(ClipboardE2E, ConsoleModeOnTheSameDisplayReadsNothing) {
    ClipboardOwner owner(desktop().display(), kLatin);
    ASSERT_TRUE(owner.ready());
    startAgent("--console");
    // No toolkit loop runs in console mode, display or not.
    EXPECT_EQ(paste(), "");
    EXPECT_EQ(paste(), "");
}

} // namespace
