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
#include "testdesktop.h"
#include "testsupport.h"
#include "wireframes.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const std::string sourceDir = ONDREL_SOURCE_DIR;

// A helper program in a process group of its own, with its output in a file; the whole group
// (a browser's many processes) is ended with the object.
class Program {
public:
    Program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outputPath)
        : outputPath(outputPath) {
        std::vector<std::string> args = argv, environment = env;
        std::vector<char*> cargs, cenv;
        for (std::string& a : args)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        for (std::string& e : environment)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execve(cargs[0], cargs.data(), cenv.data());
            ::_exit(127);
        }
        ::close(out);
        if (pid > 0)
            ::setpgid(pid, pid);
    }

    ~Program() { end(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool running() {
        if (pid <= 0 || ended)
            return false;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return !ended;
    }

    std::string output() const { return testsupport::readFile(outputPath); }

    // The exit status once it ended by itself within the time (-1 otherwise).
    int waitExit(int timeoutMs = 20000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running() || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    // SIGTERM to the group, SIGKILL after two seconds.
    void end() {
        if (pid <= 0)
            return;
        ::kill(-pid, SIGTERM);
        for (int i = 0; i < 200 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(-pid, SIGKILL);
        if (!ended)
            ::waitpid(pid, &status, 0);
        pid = -1;
    }

private:
    std::string outputPath;
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

// The environment of this process with the names taken out and the entries added.
std::vector<std::string> environmentWith(const std::vector<std::string>& without,
                                         const std::vector<std::string>& added) {
    std::vector<std::string> env;
    for (char** at = environ; *at; ++at) {
        const std::string entry = *at;
        const std::string name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const std::string& w : without)
            dropped = dropped || name == w;
        if (!dropped)
            env.push_back(entry);
    }
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

bool accepting(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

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

std::string lowerHex(const std::string& bytes) {
    std::string text;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        text += digits;
    }
    return text;
}

struct BrowserCase {
    const char* name;
    bool trusted;       // the trust script ran in the browser's HOME
    bool originAllowed; // the page's origin is in the agent's ALLOWEDORIGINS
};

class BrowserToAgent : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(BrowserToAgent, AnswersAPageOnlyWhenTrustedAndAllowed) {
    std::string found;
    if (testsupport::run("command -v chromium", found) != 0)
        GTEST_SKIP() << "chromium cannot start: it is not installed (scripts/install-deps.sh "
                        "--tests installs it)";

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
    testsupport::TempDir site;
    testsupport::writeFile(
        site.file("index.html"),
        testsupport::readFile(sourceDir + "/tests/agent/app/fixtures/wss-page.html"));
    const int pagePort = testsupport::freeLoopbackPort();
    Program server({"/usr/bin/env", "python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                    "--directory", site.path(), std::to_string(pagePort)},
                   environmentWith({}, {}), home.file("http.log"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepting(pagePort) && server.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(accepting(pagePort)) << server.output();

    const std::string origin = "http://127.0.0.1:" + std::to_string(pagePort);
    testsupport::writeFile(agent.settingsPath(),
                           "[AGENT]\nALLOWEDORIGINS=https://erp.example.com," +
                               std::string(GetParam().originAllowed ? origin : "http://127.0.0.1") +
                               "\n");
    ASSERT_TRUE(agent.startConsole()) << agent.output();

    // The browser's HOME is the prepared one; it starts on the page with the agent's port.
    const std::string url = origin + "/index.html?agent=" + std::to_string(agent.port);
    Program browser(
        {"/bin/bash", sourceDir + "/tests/support/headless-chromium.sh", home.file("profile"), url},
        environmentWith({"HOME", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                         "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"},
                        {"HOME=" + home.path()}),
        home.file("browser.log"));

    // The page reports once; a browser that ends before it even asked for the page could not
    // start here.
    const std::regex reportLine(R"("GET /result\?([^ ]*) HTTP)");
    std::smatch match;
    std::string log;
    bool pageFetched = false;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        log = testsupport::readFile(home.file("http.log"));
        pageFetched = log.find("GET /index.html") != std::string::npos;
        if (std::regex_search(log, match, reportLine))
            break;
        if (!browser.running()) {
            if (!pageFetched)
                GTEST_SKIP() << "chromium cannot start here:\n" << browser.output();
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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
    const std::string name = host.nameOf(agentProcess);
    ASSERT_FALSE(name.empty()) << host.error();
    ASSERT_TRUE(host.waitForItem(name)) << host.error();
    std::vector<traytest::BusMenuItem> items = host.menu(name);
    ASSERT_EQ(items.size(), 3u);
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
    EXPECT_EQ(opener.waitExit(), 0) << opener.output();
}

} // namespace
