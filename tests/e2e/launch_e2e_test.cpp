// Launch mode end to end: the real binary starts a browser on the web application, then
// serves it on the port it chose.
//
// Fake browsers (a script under a browser's file name that records what it was given) show
// the arguments of each kind of browser, that the URL and the path reach the browser as they
// are, without a shell, the failures and their statuses, the launched origin on the wire, tray
// mode as the continuation, and the end of a headless browser nobody connected from. Debian's
// chromium then shows the whole road: the page of the launched URL asks the agent for its
// version over wss:// and reports the answer to the server it came from.
#include "agentprocess.h"
#include "agentsupport.h"
#include "helperprogram.h"
#include "requiredskip.h"
#include "testdesktop.h"
#include "testsupport.h"
#include "wireframes.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using agenttest::AgentProcess;
using agenttest::askVersion;
using agenttest::Program;

namespace {

const std::string versionReply = wireframes::Frame().i32(200).u8(1).text("1.0.23").bytes();
const std::vector<std::string> headlessChromium = {
    "--headless=new", "--disable-gpu", "--enable-features=NetworkService", "--enable-javascript"};

// A browser that is a script under the browser's file name. It writes its pid and its
// arguments, one per line, to its own path with ".record" added (the whole file appears at
// once), then waits for a child sleep, as a browser stays with its windows.
class FakeBrowser {
public:
    FakeBrowser(const std::string& folder, const std::string& name) : file(folder + "/" + name) {
        testsupport::writeFile(file, "#!/bin/sh\n"
                                     "{ echo \"$$\"; for argument in \"$@\"; do\n"
                                     "    printf '%s\\n' \"$argument\"; done; } > \"$0.part\"\n"
                                     "mv \"$0.part\" \"$0.record\"\n"
                                     "sleep 600 &\n"
                                     "wait\n");
        ::chmod(file.c_str(), 0755);
    }
    // A browser the test never asked about is ended too, when it ran.
    ~FakeBrowser() {
        if (pid <= 0)
            record(0);
        end();
    }
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    const std::string& path() const { return file; }

    // The pid, then the arguments; empty when nothing was recorded within the time (generous:
    // the agent's start before it, on a busy machine, has taken over 20 s).
    std::vector<std::string> record(int timeoutMs = 90000) {
        const std::string recorded = file + ".record";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::error_code ec;
        while (!std::filesystem::exists(recorded, ec) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> lines;
        if (!std::filesystem::exists(recorded, ec))
            return lines;
        std::istringstream text(testsupport::readFile(recorded));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        if (!lines.empty())
            pid = std::stoi(lines[0]);
        return lines;
    }

    bool recorded() const {
        std::error_code ec;
        return std::filesystem::exists(file + ".record", ec);
    }

    // The script and its sleep: the session the agent started it in.
    void end() {
        if (pid > 0)
            ::kill(-pid, SIGKILL);
        pid = -1;
    }

private:
    std::string file;
    pid_t pid = -1;
};

// A field of /proc/<pid>/stat after the command's name (0: the state, 3: the session), ""
// when there is no such process.
std::string statField(pid_t pid, int field) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return "";
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string value;
    for (int i = 0; i <= field && rest >> value;)
        ++i;
    return value;
}

// Polls until the process has ended: gone, or ended and not collected (yet) by its parent.
bool waitEnded(pid_t pid, bool collected = false, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::string state = statField(pid, 0);
        if (state.empty() || (!collected && state == "Z"))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool isRunning(pid_t pid) {
    const std::string state = statField(pid, 0);
    return !state.empty() && state != "Z";
}

// The port that console mode announced; 0 when it did not start.
int startedPort(AgentProcess& agent) {
    if (!agent.waitForOutput("Ondrel has just started on port ", 90000))
        return 0;
    std::smatch match;
    const std::string output = agent.output();
    const std::regex started("Ondrel has just started on port ([0-9]+)!");
    return std::regex_search(output, match, started) ? std::stoi(match[1]) : 0;
}

// A headless launch ends its agent when no client has come for 10 s from its worker's start,
// and a busy machine may take longer than that to reach a test's next client (or chromium to
// start and connect). So the tests that are about something else connect a client of their own
// as soon as the port is known and hold it open until they end; those about that end do not.
bool keepAClient(testsupport::WsClient& keeper, int port) {
    return port > 0 && keeper.connect(port);
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The query items of a URL, sorted: the agent keeps them in its own order.
std::vector<std::string> queryItems(const std::string& url) {
    std::vector<std::string> items;
    const std::size_t query = url.find('?');
    if (query == std::string::npos)
        return items;
    std::istringstream text(url.substr(query + 1));
    for (std::string item; std::getline(text, item, '&');)
        items.push_back(item);
    std::sort(items.begin(), items.end());
    return items;
}

std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

std::vector<std::string> concat(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Names in the folder that a shell would have made from the probes.
std::vector<std::string> probeLeftovers(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind("pwned-", 0) == 0)
            found.push_back(entry.path().filename());
    return found;
}

// Shell text that makes a file in the agent's folder (its TMPDIR) when a shell reads it.
std::string probe(int n) {
    return "\"$TMPDIR\"pwned-" + std::to_string(n);
}

const std::string pathProbe =
    "b$(touch " + probe(1) + ")`touch " + probe(2) + "`';touch " + probe(3) + ";\"x\" y";
const std::string urlProbe = "http://127.0.0.1:9/app?a=$(touch " + probe(4) + ")&b=`touch " +
                             probe(5) + "`&c=';touch " + probe(6) + ";'&d=\";touch " + probe(7) +
                             ";\"";
const std::vector<std::string> urlProbeQuery = {
    "a=$(touch " + probe(4) + ")", "b=`touch " + probe(5) + "`", "c=';touch " + probe(6) + ";'",
    "d=\";touch " + probe(7) + ";\""};

// ---------------------------------------------------------------------------------------
// The browser's arguments by kind, and what nothing may do to them.

struct ArgumentCase {
    const char* label;
    const char* browser;            // the fake browser's file name
    std::string folder;             // its folder below the agent's ("": the agent's own)
    std::vector<std::string> args;  // after "launch": "BROWSER" is the fake's path
    std::string base;               // the rewritten URL before its query
    std::vector<std::string> query; // the rewritten URL's query items ("PORT": the port)
    // What the browser gets: "URL" is the rewritten URL, "PROFILE" the profile folder.
    std::vector<std::string> expected;
};

const std::string appUrl = "http://127.0.0.1:9/app?x=1";
const std::string appBase = "http://127.0.0.1:9/app";
const std::vector<std::string> appQuery = {"agent-port=PORT", "maximize=true", "x=1"};
const std::vector<std::string> window = {"--app=URL", "URL"};
const std::vector<std::string> kiosk = {"--kiosk", "URL"};
const std::vector<std::string> chromiumProfile =
    concat(headlessChromium, {"--user-data-dir=PROFILE"});

void PrintTo(const ArgumentCase& c, std::ostream* out) {
    *out << c.label;
}

ArgumentCase plain(const char* label, const char* browser, std::vector<std::string> options,
                   std::vector<std::string> expected) {
    return ArgumentCase{label,
                        browser,
                        "",
                        concat({appUrl, "--browser", "BROWSER"}, options),
                        appBase,
                        appQuery,
                        std::move(expected)};
}

class LaunchArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(LaunchArguments, ReachTheBrowserAsTheyAre) {
    const ArgumentCase& c = GetParam();
    AgentProcess agent;
    std::string folder = agent.folder();
    if (!c.folder.empty()) {
        folder += "/" + c.folder;
        ASSERT_TRUE(std::filesystem::create_directory(folder));
    }
    FakeBrowser browser(folder, c.browser);
    std::vector<std::string> args = {"launch"};
    for (const std::string& arg : c.args)
        args.push_back(arg == "BROWSER" ? browser.path() : arg);
    args.push_back("--no-tray");
    agent.start(args);

    const int port = startedPort(agent);
    ASSERT_GT(port, 0) << agent.output();
    testsupport::WsClient keeper;
    ASSERT_TRUE(keepAClient(keeper, port)) << keeper.lastError() << "\n" << agent.output();
    const std::vector<std::string> record = browser.record();
    ASSERT_FALSE(record.empty()) << agent.output();
    const pid_t pid = std::stoi(record[0]);
    // A free port drawn from 21021 up, never below: over the rows, a floor lower by a few
    // thousand would show in one of them.
    EXPECT_GE(port, 21021);
    EXPECT_LE(port, 65535);

    const std::vector<std::string> got(record.begin() + 1, record.end());
    std::string url, profile;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (url.empty() && got[i].rfind("http", 0) == 0)
            url = got[i];
        if (got[i].rfind("--user-data-dir=", 0) == 0)
            profile = got[i].substr(16);
        if (got[i] == "-profile" && i + 1 < got.size())
            profile = got[i + 1];
    }
    std::vector<std::string> expected;
    for (const std::string& element : c.expected)
        expected.push_back(replaced(replaced(element, "URL", url), "PROFILE", profile));
    EXPECT_EQ(got, expected);

    EXPECT_EQ(url.substr(0, url.find('?')), c.base);
    std::vector<std::string> query;
    for (const std::string& item : c.query)
        query.push_back(replaced(item, "PORT", std::to_string(port)));
    EXPECT_EQ(queryItems(url), sorted(query));

    const bool headless = !profile.empty();
    if (headless) {
        const std::string root = agent.file("ondrel-headless");
        EXPECT_TRUE(
            std::regex_match(profile, std::regex(root + "/[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-"
                                                        "[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
            << profile;
        struct stat status;
        ASSERT_EQ(::lstat(root.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        ASSERT_EQ(::lstat(profile.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
    }

    // Detached: a session of its own and nothing to read.
    EXPECT_EQ(statField(pid, 3), std::to_string(pid));
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0", ec),
              "/dev/null");
    EXPECT_EQ(probeLeftovers(agent.folder()), std::vector<std::string>());

    EXPECT_EQ(askVersion(port), versionReply);
    agent.type("quit\n");
    EXPECT_EQ(agent.waitExit(), 0) << agent.output();
    // A headless browser is ended with the agent; a visible one stays the user's.
    EXPECT_TRUE(headless ? waitEnded(pid) : isRunning(pid));
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndEdges, LaunchArguments,
    ::testing::Values(
        plain("ChromiumWindow", "chromium", {}, window),
        plain("ChromiumKiosk", "chromium", {"--kiosk"}, kiosk),
        plain("ChromiumHeadless", "chromium", {"--headless"}, concat(chromiumProfile, window)),
        plain("ChromiumHeadlessKiosk", "chromium", {"--headless", "--kiosk"},
              concat(chromiumProfile, kiosk)),
        plain("FirefoxWindow", "firefox", {}, window),
        plain("FirefoxKiosk", "firefox", {"--kiosk"}, kiosk),
        plain("FirefoxHeadless", "firefox", {"--headless"},
              {"URL", "-headless", "-profile", "PROFILE"}),
        plain("FirefoxHeadlessKiosk", "firefox", {"--kiosk", "--headless"},
              {"URL", "-headless", "-profile", "PROFILE", "--kiosk", "URL"}),
        plain("EdgeKiosk", "msedge", {"--kiosk"},
              {"--kiosk", "--edge-kiosk-type=fullscreen", "URL"}),
        plain("EdgeHeadless", "msedge", {"--headless"},
              concat(chromiumProfile,
                     concat({"--enable-chrome-browser-cloud-management"}, window))),
        plain("EdgeStableIsOtherChromium", "microsoft-edge-stable", {"--headless", "--kiosk"},
              concat(chromiumProfile, kiosk)),
        plain("FirefoxEsrIsChromiumLike", "firefox-esr", {"--headless"},
              concat(chromiumProfile, window)),
        plain("NameInCapitals", "FireFox", {"--headless"},
              {"URL", "-headless", "-profile", "PROFILE"}),
        ArgumentCase{"UrlOnlyThroughOption",
                     "chromium",
                     "",
                     {"--browser", "BROWSER", "--url", appUrl},
                     appBase,
                     appQuery,
                     window},
        ArgumentCase{"KioskInsideTheUrl",
                     "chromium",
                     "",
                     {"http://127.0.0.1:9/app?mode=--kiosk", "--browser", "BROWSER"},
                     appBase,
                     {"agent-port=PORT", "maximize=true", "mode=--kiosk"},
                     kiosk},
        ArgumentCase{"WebappBecomesAFolder",
                     "chromium",
                     "",
                     {"http://127.0.0.1:9/webapp?agent-port=1", "--browser", "BROWSER"},
                     "http://127.0.0.1:9/webapp/",
                     {"agent-port=PORT", "maximize=true"},
                     window},
        ArgumentCase{"ProbesInTheUrl",
                     "chromium",
                     "",
                     {urlProbe, "--browser", "BROWSER"},
                     appBase,
                     concat(urlProbeQuery, {"agent-port=PORT", "maximize=true"}),
                     window},
        ArgumentCase{"ProbesInTheUrlOfHeadlessFirefox",
                     "firefox",
                     "",
                     {urlProbe, "--browser", "BROWSER", "--headless"},
                     appBase,
                     concat(urlProbeQuery, {"agent-port=PORT", "maximize=true"}),
                     {"URL", "-headless", "-profile", "PROFILE"}},
        ArgumentCase{"ProbesInTheBrowserPath",
                     "chromium",
                     pathProbe,
                     {appUrl, "--browser", "BROWSER", "--headless"},
                     appBase,
                     appQuery,
                     concat(chromiumProfile, window)}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) {
        return std::string(info.param.label);
    });

// ---------------------------------------------------------------------------------------
// Starts that fail, and their statuses.

enum class Root { Absent, Link, Foreign, File };

struct StatusCase {
    const char* label;
    // After "launch": "BROWSER" the fake chromium, "MISSING" a path that does not exist,
    // "FOLDER" a folder, "PLAIN" a file that cannot be executed.
    std::vector<std::string> args;
    Root root;
    int status;
    const char* output; // "ROOT" stands for the profile root
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.label;
}

class LaunchStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(LaunchStatus, FailsWithItsTextAndStatus) {
    const StatusCase& c = GetParam();
    if (c.root == Root::Foreign && ::geteuid() != 0)
        ONDREL_SKIP_UNLESS_REQUIRED() << "another user's root can only be made as root";
    AgentProcess agent;
    FakeBrowser browser(agent.folder(), "chromium");
    testsupport::TempDir elsewhere;
    const std::string root = agent.file("ondrel-headless");
    if (c.root == Root::Link)
        std::filesystem::create_directory_symlink(elsewhere.path(), root);
    if (c.root == Root::Foreign) {
        ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
        ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    }
    if (c.root == Root::File)
        testsupport::writeFile(root, "");
    testsupport::writeFile(agent.file("plain"), "#!/bin/sh\n");
    ::chmod(agent.file("plain").c_str(), 0644);

    std::vector<std::string> args = {"launch"};
    for (const std::string& arg : c.args)
        args.push_back(arg == "BROWSER"   ? browser.path()
                       : arg == "MISSING" ? agent.file("no-such-browser")
                       : arg == "FOLDER"  ? agent.folder()
                       : arg == "PLAIN"   ? agent.file("plain")
                                          : arg);
    args.push_back("--no-tray");
    EXPECT_EQ(agent.runToEnd(args), c.status);
    EXPECT_EQ(agent.output(), replaced(c.output, "ROOT", root));
    EXPECT_FALSE(browser.recorded());
    // The root another user holds stays as it was.
    if (c.root == Root::Link) {
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    }
    if (c.root == Root::Foreign) {
        EXPECT_TRUE(std::filesystem::is_empty(root));
    }
}

const std::string someUrl = "http://127.0.0.1:9/app";
const char* const notSafe = "Headless profile folder is not safe to use: ROOT\n";

// A bare browser name is a file name like any other, never a program looked up in PATH: a
// browser of that name in a folder of PATH is not started.
TEST(LaunchStatusOfABareName, IsNotLookedUpInPath) {
    AgentProcess agent;
    testsupport::TempDir bin;
    FakeBrowser browser(bin.path(), "ondrel-test-browser");
    agent.start({"launch", someUrl, "--browser", "ondrel-test-browser", "--no-tray"},
                {"PATH=" + bin.path() + ":" + std::getenv("PATH")});
    agent.closeInput();
    EXPECT_EQ(agent.waitExit(), 212);
    EXPECT_EQ(agent.output(), "No valid browser to launch.\n");
    EXPECT_FALSE(browser.recorded());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LaunchStatus,
    ::testing::Values(
        StatusCase{"NoBrowser", {someUrl}, Root::Absent, 212, "No valid browser to launch.\n"},
        StatusCase{"BrowserMissing",
                   {someUrl, "--browser", "MISSING"},
                   Root::Absent,
                   212,
                   "No valid browser to launch.\n"},
        StatusCase{"BrowserWithoutValue",
                   {someUrl, "--browser"},
                   Root::Absent,
                   212,
                   "No valid browser to launch.\n"},
        StatusCase{
            "NoUrl", {"--browser", "BROWSER"}, Root::Absent, 211, "No valid url to launch.\n"},
        StatusCase{"FtpUrl",
                   {"ftp://127.0.0.1/app", "--browser", "BROWSER"},
                   Root::Absent,
                   211,
                   "No valid url to launch.\n"},
        StatusCase{"FtpUrlAndOption",
                   {"ftp://127.0.0.1/a", "--browser", "BROWSER", "--url", "ftp://127.0.0.1/b"},
                   Root::Absent,
                   211,
                   "No valid url to launch.\n"},
        StatusCase{"UrlAfterABlank",
                   {" http://127.0.0.1:9/", "--browser", "BROWSER"},
                   Root::Absent,
                   211,
                   "No valid url to launch.\n"},
        StatusCase{"BrowserIsAFolder", {someUrl, "--browser", "FOLDER"}, Root::Absent, 2, ""},
        StatusCase{"BrowserNotExecutable", {someUrl, "--browser", "PLAIN"}, Root::Absent, 2, ""},
        StatusCase{"HeadlessRootIsALink",
                   {someUrl, "--browser", "BROWSER", "--headless"},
                   Root::Link,
                   255,
                   notSafe},
        StatusCase{"HeadlessRootIsAnotherUsers",
                   {someUrl, "--browser", "BROWSER", "--headless"},
                   Root::Foreign,
                   255,
                   notSafe},
        StatusCase{"HeadlessRootIsAFile",
                   {someUrl, "--browser", "BROWSER", "--headless"},
                   Root::File,
                   255,
                   notSafe}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------
// The continuing mode.

struct OriginCase {
    const char* label;
    const char* url;
    const char* allowed; // the origin a browser sends for the URL's pages
    const char* refused;
};

void PrintTo(const OriginCase& c, std::ostream* out) {
    *out << c.label;
}

class LaunchedOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(LaunchedOrigin, IsAnsweredAndAnotherRefused) {
    AgentProcess agent;
    FakeBrowser browser(agent.folder(), "chromium");
    agent.start({"launch", GetParam().url, "--browser", browser.path(), "--no-tray"});
    const std::vector<std::string> record = browser.record();
    ASSERT_FALSE(record.empty()) << agent.output();
    const int port = startedPort(agent);
    ASSERT_GT(port, 0) << agent.output();

    testsupport::WsClientOptions page;
    page.origin = GetParam().allowed;
    testsupport::WsClient client;
    ASSERT_TRUE(client.connect(port, page)) << client.lastError();
    std::string reply;
    ASSERT_TRUE(client.exchange(wireframes::action("get-version").bytes(), reply));
    EXPECT_EQ(reply, versionReply);

    testsupport::WsClientOptions other;
    other.origin = GetParam().refused;
    testsupport::WsClient refused;
    EXPECT_FALSE(refused.connect(port, other));
    EXPECT_EQ(refused.httpStatus(), 403);
    EXPECT_TRUE(agent.waitForOutput(std::string("WebSocket origin refused: ") + GetParam().refused))
        << agent.output();

    // The agent collects its browser when it ends, while it goes on serving.
    const pid_t pid = std::stoi(record[0]);
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(waitEnded(pid, true));
    EXPECT_EQ(askVersion(port), versionReply);

    agent.type("quit\n");
    EXPECT_EQ(agent.waitExit(), 0) << agent.output();
}

INSTANTIATE_TEST_SUITE_P(
    Origins, LaunchedOrigin,
    ::testing::Values(OriginCase{"PageOrigin", "http://127.0.0.1:8123/webapp?x=1",
                                 "http://127.0.0.1:8123", "http://127.0.0.1:8124"},
                      OriginCase{"UserInfoCapitalsAndDefaultPort",
                                 "HTTPS://User:Secret@LocalHost:443/webapp", "https://localhost",
                                 "http://localhost"},
                      OriginCase{"DefaultHttpPort", "http://Example.COM:80/app?x=1",
                                 "http://example.com", "https://example.com"}),
    [](const ::testing::TestParamInfo<OriginCase>& info) { return std::string(info.param.label); });

TEST(LaunchTray, ServesTheChosenPortWithTheLogOff) {
    traytest::TestDesktop desktop;
    ASSERT_TRUE(desktop.ok()) << "no test desktop: " << desktop.error();
    AgentProcess agent;
    FakeBrowser browser(agent.folder(), "chromium");
    agent.start({"launch", appUrl, "--browser", browser.path()},
                {"DISPLAY=" + desktop.display(), "DBUS_SESSION_BUS_ADDRESS=" + desktop.busAddress(),
                 "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory", "GIO_USE_VFS=local"});
    const std::vector<std::string> record = browser.record();
    ASSERT_FALSE(record.empty()) << agent.output();
    std::smatch match;
    const std::string url = record.back();
    ASSERT_TRUE(std::regex_search(url, match, std::regex("agent-port=([0-9]+)"))) << url;
    const int port = std::stoi(match[1]);

    traytest::BusClient host(desktop.busAddress());
    std::string name;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(traytest::BusClient::kStartWaitMs);
    while (std::chrono::steady_clock::now() < deadline &&
           (name.empty() || host.menu(name).size() != 3)) {
        name = host.nameOf(agent.processId());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(name.empty()) << agent.output();
    std::vector<traytest::BusMenuItem> items = host.menu(name);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, "Ondrel 1.0.23 x64 | Port " + std::to_string(port));
    EXPECT_EQ(items[1].label, "Local Log");
    EXPECT_EQ(items[1].toggleState, 0);
    EXPECT_EQ(askVersion(port), versionReply);

    ASSERT_TRUE(host.click(name, "Quit")) << host.error();
    EXPECT_EQ(agent.waitExit(60000), 0) << agent.output();
    EXPECT_EQ(agent.log(), "");
}

// ---------------------------------------------------------------------------------------
// The port is bound before the browser is told it: a browser stand-in tries the port of its
// URL the moment it starts and records whether it was accepted.

class LaunchBind : public ::testing::TestWithParam<bool> {};

TEST_P(LaunchBind, ThePortAcceptsWhenTheBrowserStarts) {
    const bool tray = GetParam();
    std::unique_ptr<traytest::TestDesktop> desktop;
    std::vector<std::string> environment;
    if (tray) {
        desktop = std::make_unique<traytest::TestDesktop>();
        ASSERT_TRUE(desktop->ok()) << "no test desktop: " << desktop->error();
        environment = {"DISPLAY=" + desktop->display(),
                       "DBUS_SESSION_BUS_ADDRESS=" + desktop->busAddress(), "NO_AT_BRIDGE=1",
                       "GSETTINGS_BACKEND=memory", "GIO_USE_VFS=local"};
    }
    AgentProcess agent;
    FakeBrowser browser(agent.folder(), "chromium");
    testsupport::writeFile(
        browser.path(), "#!/bin/bash\n"
                        "for argument in \"$@\"; do case \"$argument\" in *agent-port=*)\n"
                        "    port=${argument##*agent-port=}; port=${port%%[!0-9]*};; esac; done\n"
                        "if (exec 3<>\"/dev/tcp/127.0.0.1/$port\") 2>/dev/null; then\n"
                        "    seen=accepted; else seen=refused; fi\n"
                        "{ echo \"$$\"; echo \"$port\"; echo \"$seen\"; } > \"$0.part\"\n"
                        "mv \"$0.part\" \"$0.record\"\n"
                        "sleep 600 &\n"
                        "wait\n");
    std::vector<std::string> args = {"launch", appUrl, "--browser", browser.path()};
    if (!tray)
        args.push_back("--no-tray");
    agent.start(args, environment);
    const std::vector<std::string> record = browser.record();
    ASSERT_EQ(record.size(), 3u) << agent.output();
    EXPECT_EQ(record[2], "accepted") << "port " << record[1] << "\n" << agent.output();
    EXPECT_EQ(askVersion(std::stoi(record[1])), versionReply);
    agent.kill();
}

INSTANTIATE_TEST_SUITE_P(Modes, LaunchBind, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Tray" : "Console");
                         });

// ---------------------------------------------------------------------------------------
// A headless browser that no client came from.

class HeadlessWithoutClient : public ::testing::TestWithParam<std::string> {};

TEST_P(HeadlessWithoutClient, EndsTheAgentAndItsBrowserOnly) {
    AgentProcess agent;
    FakeBrowser browser(agent.folder(), GetParam());
    // The root exists already with a wider mode; the start tightens it.
    const std::string root = agent.file("ondrel-headless");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ::chmod(root.c_str(), 0755);

    // The browser of another headless start, with a profile of another GUID.
    testsupport::TempDir other;
    FakeBrowser decoy(other.path(), "chromium");
    Program decoyRun({decoy.path(), "--headless=new",
                      "--user-data-dir=" + root + "/0A1B2C3D-0000-4000-8000-00000000D0C0"},
                     agenttest::environmentWith({}, {}), other.file("decoy.log"));
    const std::vector<std::string> decoyRecord = decoy.record();
    ASSERT_FALSE(decoyRecord.empty());
    const pid_t decoyPid = std::stoi(decoyRecord[0]);

    const auto started = std::chrono::steady_clock::now();
    agent.start({"launch", appUrl, "--browser", browser.path(), "--headless", "--no-tray"});
    const std::vector<std::string> record = browser.record();
    ASSERT_FALSE(record.empty()) << agent.output();
    const pid_t pid = std::stoi(record[0]);

    EXPECT_EQ(agent.waitExit(60000), 0) << agent.output();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::seconds(10));
    EXPECT_NE(agent.output().find("WebSocket Server interrupted!\n"), std::string::npos)
        << agent.output();
    EXPECT_NE(agent.log().find("Exiting Ondrel worker thread. Reason: No connection timeout\n"),
              std::string::npos)
        << agent.log();
    EXPECT_TRUE(waitEnded(pid)) << "the headless browser still runs";
    EXPECT_TRUE(isRunning(decoyPid)) << "the other start's browser was ended too";
    struct stat status;
    ASSERT_EQ(::lstat(root.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST(HeadlessLaunch, AStopSignalEndsTheAgentAndItsBrowser) {
    AgentProcess agent;
    FakeBrowser browser(agent.folder(), "chromium");
    agent.start({"launch", appUrl, "--browser", browser.path(), "--headless", "--no-tray"});
    const int port = startedPort(agent);
    ASSERT_GT(port, 0) << agent.output();
    // The signal, not the end for want of a client, must end it, however late it comes.
    testsupport::WsClient keeper;
    ASSERT_TRUE(keepAClient(keeper, port)) << keeper.lastError() << "\n" << agent.output();
    const std::vector<std::string> record = browser.record();
    ASSERT_FALSE(record.empty()) << agent.output();
    ::kill(agent.processId(), SIGTERM);
    EXPECT_EQ(agent.waitExit(), 0) << agent.output();
    EXPECT_TRUE(waitEnded(std::stoi(record[0])));
    EXPECT_NE(agent.log().find("Exiting Ondrel worker thread. Reason: Interrupted\n"),
              std::string::npos)
        << agent.log();
}

INSTANTIATE_TEST_SUITE_P(BrowserNames, HeadlessWithoutClient,
                         ::testing::Values("chromium", "chro(mium"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param == "chromium" ? std::string("Chromium")
                                                             : std::string("NameWithAParenthesis");
                         });

// ---------------------------------------------------------------------------------------
// Debian's chromium, headless, on a page that talks to the agent.

// The command lines of the processes that hold the text in theirs, ended ones left out.
std::vector<std::string> processesHolding(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ends meanwhile reads as empty.
        std::string line = testsupport::readProcessFile(it->path() / "cmdline");
        if (line.find(text) != std::string::npos && isRunning(std::stoi(name))) {
            std::replace(line.begin(), line.end(), '\0', ' ');
            found.push_back(name + ": " + line);
        }
    }
    return found;
}

// Ends, when it goes, every process still holding the text: a browser the agent did not end
// must not outlive a failed test.
struct EndProcessesHolding {
    std::string text;
    ~EndProcessesHolding() {
        if (text.empty())
            return;
        for (const std::string& process : processesHolding(text))
            ::kill(std::stoi(process), SIGKILL);
    }
};

bool waitNoProcessHolding(const std::string& text, int timeoutMs = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!processesHolding(text).empty()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST(LaunchChromium, ThePageGetsTheVersionAndTheBrowserEndsWithTheAgent) {
    ONDREL_SKIP_UNLESS_CHROMIUM();
    testsupport::TempDir home;
    // The chromium that PATH names (Debian's) as the launched browser: without its sandbox as
    // root (which the sandbox refuses), trusting the throwaway certificate, and fetching
    // nothing for itself.
    const std::string chromium = testsupport::chromiumOnPath();
    const std::string wrapper = home.file("chromium");
    testsupport::writeFile(wrapper,
                           "#!/bin/sh\n"
                           "if [ \"$(id -u)\" -eq 0 ]; then set -- --no-sandbox \"$@\"; fi\n"
                           "exec '" +
                               chromium +
                               "' --ignore-certificate-errors --disable-quic "
                               "--no-first-run --no-default-browser-check "
                               "--disable-background-networking --disable-component-update "
                               "--disable-sync \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
    const std::string environment = "HOME='" + home.path() + "' ";
    std::string dom;
    if (testsupport::run(environment + "timeout 60 '" + wrapper +
                             "' --headless=new '--user-data-dir=" + home.file("precheck") +
                             "' --dump-dom about:blank",
                         dom) != 0 ||
        dom.find("<html") == std::string::npos)
        ONDREL_SKIP_UNLESS_REQUIRED() << "chromium cannot start here:\n" << dom;

    agenttest::ServedPage page("webapp/index.html");
    ASSERT_TRUE(page.ready()) << page.log();
    const int pagePort = page.port();

    AgentProcess agent;
    agent.start({"launch", "http://127.0.0.1:" + std::to_string(pagePort) + "/webapp?x=1",
                 "--browser", wrapper, "--headless", "--no-tray"},
                {"HOME=" + home.path()});
    const int port = startedPort(agent);
    // Chromium may take longer to start and connect than the agent waits for a first client.
    testsupport::WsClient keeper;
    const bool kept = keepAClient(keeper, port);
    EndProcessesHolding leftovers;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(agent.file("ondrel-headless"), ec))
        leftovers.text = entry.path().filename();
    const std::string guid = leftovers.text;
    ASSERT_GT(port, 0) << agent.output();
    ASSERT_TRUE(kept) << keeper.lastError() << "\n" << agent.output();
    ASSERT_EQ(guid.size(), 36u) << guid;

    const std::regex reportLine(R"("GET /result\?([^ ]*) HTTP)");
    std::smatch match;
    std::string log;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        log = page.log();
        if (std::regex_search(log, match, reportLine))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(match.empty()) << "the page reported nothing\nhttp server:\n"
                                << log << "\nagent:\n"
                                << agent.output();
    EXPECT_NE(log.find("GET /result?hex=c80000000106000000312e302e3233 "), std::string::npos)
        << log;
    EXPECT_TRUE(agent.waitForLog("RCV Action (get-version)")) << agent.log();
    EXPECT_TRUE(agent.waitForLog("SND Action (get-version)")) << agent.log();

    agent.type("quit\n");
    EXPECT_EQ(agent.waitExit(), 0) << agent.output();
    EXPECT_TRUE(waitNoProcessHolding(guid)) << ::testing::PrintToString(processesHolding(guid));
}

} // namespace
