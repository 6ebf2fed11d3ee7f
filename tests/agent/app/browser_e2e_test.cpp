// A real browser talks to the agent: Debian's chromium, headless, opens a page served on
// 127.0.0.1 whose script opens wss://127.0.0.1:<port> to the real binary and asks for its
// version. The browser checks the agent's certificate as it checks any site's: it trusts it
// only through the NSS database that scripts/trust-certificate.sh prepared in its HOME.
#include "agentprocess.h"
#include "testsupport.h"
#include "wireframes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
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

} // namespace
