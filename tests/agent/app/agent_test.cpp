// The application object: its start-up work in the real binary (the pending Extras update,
// the browser origins of the settings file), and its port probe and local-log switch in this
// process.
#include "agent.h"
#include "agentprocess.h"
#include "tlocallog.h"
#include "vxbase.h"
#include "wireframes.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using agenttest::AgentProcess;

namespace {

// lstat does not follow the link, so this checks the link itself, not its target.
bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Through lstat, a dangling link still counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Each search starts one past the last hit, so overlapping matches count too: "aa" appears
    // twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(ExtrasUpdate, PendingItemsReplaceTheirTargets) {
    AgentProcess agent;
    namespace fs = std::filesystem;
    // Each file pair covers one case: a plain suffix, a hidden name, a suffix before an extension,
    // no target, no base name, a directory, and a target that is a symbolic link.
    testsupport::writeFile(agent.settingsPath(), "[AGENT]\nEXTRASHASH=abc\n");
    auto write = [&](const std::string& name, const std::string& text) {
        testsupport::writeFile(agent.file(name), text);
    };
    write("plugin.so_abc", "new plugin");
    write("plugin.so", "old plugin");
    write(".hidden_abc", "hidden");
    write("tool_abc.sh", "new tool");
    write("tool", "old tool");
    write("orphan_abc", "no target");
    write("_abc", "no name");
    fs::create_directories(agent.file("skin_abc/images"));
    write("skin_abc/images/new.png", "new");
    fs::create_directories(agent.file("skin/old"));
    write("skin/old/old.png", "old");
    write("linked_abc", "new linked");
    write("real-target", "must stay");
    ASSERT_EQ(::symlink(agent.file("real-target").c_str(), agent.file("linked").c_str()), 0);

    ASSERT_TRUE(agent.startConsole(true)) << agent.output();
    std::string log = agent.log();

    // Items with a target replace it and vanish, and skin_abc replaces skin along with its old
    // subfolder. The hidden, nameless and orphan items stay, as does the item aimed at a link, and
    // the link and what it points to are untouched.
    EXPECT_EQ(testsupport::readFile(agent.file("plugin.so")), "new plugin");
    EXPECT_FALSE(exists(agent.file("plugin.so_abc")));
    EXPECT_EQ(testsupport::readFile(agent.file(".hidden_abc")), "hidden");
    EXPECT_EQ(testsupport::readFile(agent.file("tool")), "new tool");
    EXPECT_FALSE(exists(agent.file("tool_abc.sh")));
    EXPECT_EQ(testsupport::readFile(agent.file("orphan_abc")), "no target");
    EXPECT_EQ(testsupport::readFile(agent.file("_abc")), "no name");
    EXPECT_EQ(testsupport::readFile(agent.file("skin/images/new.png")), "new");
    EXPECT_FALSE(exists(agent.file("skin/old")));
    EXPECT_FALSE(exists(agent.file("skin_abc")));
    EXPECT_TRUE(isLink(agent.file("linked")));
    EXPECT_EQ(testsupport::readFile(agent.file("real-target")), "must stay");
    EXPECT_EQ(testsupport::readFile(agent.file("linked_abc")), "new linked");

    const std::string success = "Ondrel Extras update info: Item updated successfully after "
                                "restart: ";
    EXPECT_EQ(count(log, success + agent.file("plugin.so_abc") + "\n"), 1u) << log;
    EXPECT_EQ(count(log, success + agent.file("tool_abc.sh") + "\n"), 1u) << log;
    EXPECT_EQ(count(log, success + agent.file("skin_abc") + "\n"), 1u) << log;
    // Exactly three successes, one per replaced item, plus one error each for the orphan and for
    // the item whose target is a link.
    EXPECT_EQ(count(log, success), 3u) << log;
    EXPECT_EQ(count(log, "Error: Unable to remove updated Extra file. The file may be in use: " +
                             agent.file("orphan_abc") + "\n"),
              1u)
        << log;
    EXPECT_EQ(count(log, "Error: Unable to remove updated Extra file. The file may be in use: " +
                             agent.file("linked_abc") + "\n"),
              1u)
        << log;
    // The settings file keeps its hash: the pending items are tried again next time.
    EXPECT_NE(testsupport::readFile(agent.settingsPath()).find("EXTRASHASH=abc"),
              std::string::npos);
}

TEST(ExtrasUpdate, NoHashTouchesNothing) {
    AgentProcess agent;
    // Without EXTRASHASH in the settings, a name ending in "_" is not applied, and the log never
    // mentions Extras.
    testsupport::writeFile(agent.file("plugin.so_"), "x");
    testsupport::writeFile(agent.file("plugin.so"), "old");
    ASSERT_TRUE(agent.startConsole(true)) << agent.output();
    EXPECT_EQ(testsupport::readFile(agent.file("plugin.so")), "old");
    EXPECT_EQ(agent.log().find("Extra"), std::string::npos) << agent.log();
}

TEST(BrowserOrigins, OnlyListedOriginsMayConnect) {
    AgentProcess agent;
    // The list is comma-separated and allows spaces. The third allowed origin below checks that
    // the letter case of scheme and host does not matter.
    testsupport::writeFile(agent.settingsPath(), "[AGENT]\nALLOWEDORIGINS=https://app.example.com, "
                                                 "https://other.example.com:8443\n");
    ASSERT_TRUE(agent.startConsole(true)) << agent.output();

    for (const char* allowed :
         {"https://app.example.com", "https://other.example.com:8443", "HTTPS://APP.example.com"}) {
        testsupport::WsClient client;
        testsupport::WsClientOptions options;
        options.origin = allowed;
        ASSERT_TRUE(client.connect(agent.port, options)) << allowed << ": " << client.lastError();
        std::string reply;
        EXPECT_TRUE(client.exchange(wireframes::action("get-version").bytes(), reply)) << allowed;
    }

    testsupport::WsClient withoutOrigin;
    // A client that sends no origin connects whatever the list says.
    EXPECT_TRUE(withoutOrigin.connect(agent.port)) << withoutOrigin.lastError();

    testsupport::WsClient refused;
    testsupport::WsClientOptions options;
    options.origin = "https://evil.example.com";
    EXPECT_FALSE(refused.connect(agent.port, options));
    // A refused origin gets HTTP 403 at the handshake, and the message naming the settings file
    // goes to both the console output and the log.
    EXPECT_EQ(refused.httpStatus(), 403);
    const std::string text = "WebSocket origin refused: https://evil.example.com (allow it with "
                             "ALLOWEDORIGINS in section AGENT of " +
                             agent.settingsPath() + " and restart the agent)\n";
    EXPECT_TRUE(agent.waitForOutput(text)) << agent.output();
    EXPECT_TRUE(agent.waitForLog(text)) << agent.log();
}

TEST(BrowserOrigins, NoListRefusesEveryBrowserAndAStarAllowsEveryOne) {
    {
        AgentProcess agent;
        // With no ALLOWEDORIGINS, any client sending an origin is refused. With "*", any origin is
        // let in.
        ASSERT_TRUE(agent.startConsole()) << agent.output();
        testsupport::WsClient browser;
        testsupport::WsClientOptions options;
        options.origin = "https://app.example.com";
        EXPECT_FALSE(browser.connect(agent.port, options));
        EXPECT_EQ(browser.httpStatus(), 403);
    }
    {
        AgentProcess agent;
        testsupport::writeFile(agent.settingsPath(), "[AGENT]\nALLOWEDORIGINS=*\n");
        ASSERT_TRUE(agent.startConsole()) << agent.output();
        testsupport::WsClient browser;
        testsupport::WsClientOptions options;
        options.origin = "https://anything.example.org";
        EXPECT_TRUE(browser.connect(agent.port, options)) << browser.lastError();
    }
}

// ---- The application object in this process ------------------------------------------------

TEST(AgentObject, PortProbeFindsAListener) {
    int port = testsupport::freeLoopbackPort();
    Agent agent(port);
    // The captured output must hold exactly one message: the probe of the free port prints
    // nothing, only the probe of the held one does.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(agent.checkLocalPortInUse(port));
    {
        agenttest::Listener busy(port);
        ASSERT_TRUE(busy.listening());
        EXPECT_TRUE(agent.checkLocalPortInUse(port));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Could not initialize Ondrel because port " + std::to_string(port) +
                  " is already in use. Please specify another one.\n");
}

// A listener that accepts nothing and whose accept queue is full drops every further
// connection request; a blocking probe would hold the start for minutes.
TEST(AgentObject, StartAgainstAListenerWithAFullAcceptQueueReturnsWithinSeconds) {
    const int port = testsupport::freeLoopbackPort();
    agenttest::Listener busy(port, 0);
    ASSERT_TRUE(busy.listening());
    std::vector<int> waiting;
    // Four non-blocking connects fill the listener's queue. Their results go unchecked, since each
    // returns at once whether or not the queue took it.
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        waiting.push_back(fd);
    }

    // The agent and the promise are shared with the detached thread, so if the start hangs past
    // the timeout they outlive this test's stack frame.
    auto agent = std::make_shared<Agent>(port);
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> started = result->get_future();
    testing::internal::CaptureStdout();
    // Its own thread, so that a start that hangs fails the test instead of holding it.
    std::thread([agent, result] { result->set_value(startAgent(*agent)); }).detach();
    const bool returned = started.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(returned) << "the start still waits on the port probe";
    EXPECT_FALSE(started.get());
    // The probe saw the port held (whatever the settings file said before it).
    const std::string held = "Could not initialize Ondrel because port " + std::to_string(port) +
                             " is already in use. Please specify another one.\n"
                             "Could not initialize!\n";
    // Only the tail is compared, since the start may print other lines before the probe's message.
    EXPECT_EQ(out.substr(out.size() >= held.size() ? out.size() - held.size() : 0), held);
    for (int fd : waiting)
        ::close(fd);
}

TEST(AgentObject, StopAndFinalizeWithoutAServerChangeNothing) {
    Agent agent(testsupport::freeLoopbackPort());
    // start fails here, yet stop and finalize still report success and leave no web socket and no
    // SSL state behind.
    EXPECT_FALSE(agent.start());
    EXPECT_TRUE(agent.stop());
    EXPECT_TRUE(agent.finalize());
    EXPECT_EQ(agent.webSocket, nullptr);
    EXPECT_FALSE(agent.sslInitialised);
}

TEST(AgentObject, LocalLogWritesOnlyWhileSwitchedOn) {
    testsupport::TempDir dir;
    // TMPDIR points at a fresh directory, with a trailing slash, while the agent lives, and is
    // restored or unset afterwards so later tests see the old value.
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", (dir.path() + "/").c_str(), 1);
    {
        Agent agent(1);
        // vxprintf's text is expected in this agent's log, so the global application points at the
        // agent and is cleared before the agent is destroyed.
        application = &agent;
        agent.writeLocalLog("dropped\n", false);
        // A write while the log is off creates no file at all.
        EXPECT_FALSE(std::filesystem::exists(agent.getLocalLog()->getFileName()));
        agent.setUseLocalLog(true);
        EXPECT_TRUE(agent.isLocalLogEnabled());
        agent.writeLocalLog("kept\n", false);
        // stdout is captured only to keep vxprintf's console copy out of the test output.
        testing::internal::CaptureStdout();
        vxprintf("mirrored %d\n", 7);
        testing::internal::GetCapturedStdout();
        agent.setUseLocalLog(false);
        agent.writeLocalLog("dropped again\n", false);
        std::string log = testsupport::readFile(agent.getLocalLog()->getFileName());
        // "kept" and the vxprintf line sit side by side, and neither dropped write appears.
        EXPECT_NE(log.find("kept\nmirrored 7\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
        application = nullptr;
    }
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}
