// The agent as a desktop and a browser meet it, end to end.
//
// A real browser talks to the agent: Debian's chromium, headless, opens a page served on
// 127.0.0.1 whose script opens wss://127.0.0.1:<port> to the real binary and asks for its
// version. The browser checks the agent's certificate as it checks any site's: it trusts it
// only through the NSS database that scripts/trust-certificate.sh prepared in its HOME.
//
// An ondrel: link opens the agent: installed with `cmake --install` into a throwaway HOME and
// registered as the README says, xdg-open starts it in the tray of a private X server on the
// link's port.
#include "agentprocess.h"
#include "agentsupport.h"
#include "helperprogram.h"
#include "requiredskip.h"
#include "testdesktop.h"
#include "testsupport.h"
#include "wireframes.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using agenttest::environmentWith;
using agenttest::lowerHex;
using agenttest::Program;

const std::string sourceDir = ONDREL_SOURCE_DIR;

// The process that runs the program file (-1 when none).
pid_t processOf(const std::string& program) {
    pid_t found = -1;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return found;
    while (struct dirent* entry = ::readdir(processes)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        std::error_code ec;
        if (pid > 0 && std::filesystem::read_symlink("/proc/" + std::string(entry->d_name) + "/exe",
                                                     ec) == program) {
            found = pid;
            break;
        }
    }
    ::closedir(processes);
    return found;
}

struct BrowserCase {
    const char* name;
    bool trusted;       // the trust script ran in the browser's HOME
    bool originAllowed; // the page's origin is in the agent's ALLOWEDORIGINS
};

class BrowserToAgent : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(BrowserToAgent, AnswersAPageOnlyWhenTrustedAndAllowed) {
    ONDREL_SKIP_UNLESS_CHROMIUM();

    testsupport::TempDir home;
    agenttest::AgentProcess agent;
    if (GetParam().trusted) {
        std::string output;
        ASSERT_EQ(testsupport::run("HOME='" + home.path() + "' bash '" + sourceDir +
                                       "/scripts/trust-certificate.sh' '" + agent.folder() + "'",
                                   output),
                  0)
            << output;
    }

    // The page, on a port of its own: its origin is what the agent's allow-list names.
    agenttest::ServedPage page("index.html");
    ASSERT_TRUE(page.ready()) << page.log();
    const int pagePort = page.port();

    const std::string origin = "http://127.0.0.1:" + std::to_string(pagePort);
    testsupport::writeFile(agent.settingsPath(),
                           "[AGENT]\nALLOWEDORIGINS=https://erp.example.com," +
                               std::string(GetParam().originAllowed ? origin : "http://127.0.0.1") +
                               "\n");
    ASSERT_TRUE(agent.startConsole()) << agent.output();

    // The browser's HOME is the prepared one; it starts on the page with the agent's port. Its
    // temporary folder is in HOME too: ended by a signal, chromium leaves its singleton's
    // folder behind.
    const std::string url = origin + "/index.html?agent-port=" + std::to_string(agent.port);
    std::filesystem::create_directory(home.file("tmp"));
    Program browser(
        {"/bin/bash", sourceDir + "/tests/support/headless-chromium.sh", home.file("profile"), url},
        environmentWith({"HOME", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                         "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "TMPDIR"},
                        {"HOME=" + home.path(), "TMPDIR=" + home.file("tmp")}),
        home.file("browser.log"));

    // The page reports once; a browser that ends before it even asked for the page could not
    // start here.
    const std::regex reportLine(R"("GET /result\?([^ ]*) HTTP)");
    std::smatch match;
    std::string log;
    bool pageFetched = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        log = page.log();
        pageFetched = log.find("GET /index.html") != std::string::npos;
        if (std::regex_search(log, match, reportLine))
            break;
        if (!browser.running()) {
            if (!pageFetched)
                ONDREL_SKIP_UNLESS_REQUIRED() << "chromium cannot start here:\n"
                                              << browser.output();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(match.empty()) << "the page reported nothing; page fetched: " << pageFetched
                                << "\nhttp server:\n"
                                << log << "\nbrowser:\n"
                                << browser.output() << "\nagent:\n"
                                << agent.output();
    const std::string report = match[1];

    const std::string refusal = "WebSocket origin refused: " + origin;
    if (GetParam().trusted && GetParam().originAllowed) {
        EXPECT_EQ(report,
                  "hex=" + lowerHex(wireframes::Frame().i32(200).u8(1).text("1.0.23").bytes()))
            << browser.output();
    } else {
        // The browser gives a page no reason: a refused certificate and a refused handshake
        // both end the connection abnormally.
        EXPECT_EQ(report, "close=1006");
    }
    // Only a browser that trusts the agent gets as far as the handshake and its origin check.
    EXPECT_EQ(agent.output().find(refusal) != std::string::npos,
              GetParam().trusted && !GetParam().originAllowed)
        << agent.output();

    browser.end();
    agent.type("quit\n");
    EXPECT_EQ(agent.waitExit(), 0) << agent.output();
}

INSTANTIATE_TEST_SUITE_P(HeadlessChromium, BrowserToAgent,
                         ::testing::Values(BrowserCase{"TrustedAndAllowed", true, true},
                                           BrowserCase{"NotTrusted", false, true},
                                           BrowserCase{"OriginNotAllowed", true, false}),
                         [](const ::testing::TestParamInfo<BrowserCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(OndrelLink, OpensTheInstalledAgentInTheTray) {
    traytest::TestDesktop desktop;
    ASSERT_TRUE(desktop.ok()) << "no test desktop: " << desktop.error();

    // Installed and registered in a HOME of its own, as the README tells a user.
    testsupport::TempDir home;
    const std::string bin = home.file(".local/bin/");
    std::string output;
    ASSERT_EQ(testsupport::installBuild(home.file(".local"), output), 0) << output;
    ASSERT_EQ(
        testsupport::run("bash '" + sourceDir + "/scripts/make-cert.sh' '" + bin + "'", output), 0)
        << output;
    std::filesystem::create_directory(home.file("tmp"));
    const std::vector<std::string> env = environmentWith(
        {"HOME", "PATH", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "TMPDIR",
         "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP", "BROWSER",
         "PLEXA_CONSOLEERROR"},
        {"HOME=" + home.path(), "PATH=" + bin + ":" + std::getenv("PATH"),
         "DISPLAY=" + desktop.display(), "DBUS_SESSION_BUS_ADDRESS=" + desktop.busAddress(),
         "TMPDIR=" + home.file("tmp/"), "PLEXA_CONSOLEERROR=" + home.file("tmp/console_error.log"),
         "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory", "GIO_USE_VFS=local"});
    std::string environment;
    for (const std::string& entry : env)
        environment += " '" + entry + "'";
    ASSERT_EQ(testsupport::run("env -i" + environment +
                                   " sh -c 'update-desktop-database ~/.local/share/applications && "
                                   "xdg-mime default ondrel.desktop x-scheme-handler/ondrel'",
                               output),
              0)
        << output;

    // The link, as a browser hands it to the desktop.
    const int port = testsupport::freeLoopbackPort();
    Program opener({"/usr/bin/xdg-open", "ondrel:?port=" + std::to_string(port) + "&locallog=1"},
                   env, home.file("xdg-open.log"));
    const std::string log = home.file("tmp/ondrel.log");
    const std::string started = "Ondrel has just started on port " + std::to_string(port) + "!";
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(traytest::BusClient::kStartWaitMs);
    while (std::chrono::steady_clock::now() < deadline && opener.running() &&
           !(std::filesystem::exists(log) &&
             testsupport::readFile(log).find(started) != std::string::npos))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(opener.running()) << opener.output();
    ASSERT_NE(testsupport::readFile(log).find(started), std::string::npos) << opener.output();
    EXPECT_EQ(agenttest::askVersion(port),
              wireframes::Frame().i32(200).u8(1).text("1.0.23").bytes());

    // The tray host sees the installed agent's indicator, with its installed icon.
    const pid_t agentProcess = processOf(bin + "ondrel");
    ASSERT_GT(agentProcess, 0);
    traytest::BusClient host(desktop.busAddress());
    const std::string name = host.waitForNameOf(agentProcess);
    ASSERT_FALSE(name.empty()) << host.error();
    ASSERT_TRUE(host.waitForItem(name)) << host.error();
    std::vector<traytest::BusMenuItem> items = host.waitForMenu(name, 3);
    ASSERT_EQ(items.size(), 3u) << host.error();
    EXPECT_EQ(items[0].label, "Ondrel 1.0.23 x64 | Port " + std::to_string(port));
    EXPECT_EQ(items[1].toggleState, 1);
    const std::string icon = host.itemProperty(name, "IconName");
    EXPECT_EQ(icon, bin + "ondrel.png");
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(icon.c_str(), &error);
    EXPECT_NE(picture, nullptr) << icon << ": " << (error ? error->message : "");
    if (picture)
        g_object_unref(picture);
    if (error)
        g_error_free(error);

    ASSERT_TRUE(host.click(name, "Quit")) << host.error();
    // xdg-open waits for the program it started and passes its success on.
    EXPECT_EQ(opener.waitExit(60000), 0) << opener.output();
}

} // namespace
