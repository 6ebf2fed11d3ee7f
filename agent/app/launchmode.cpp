#include "launchmode.h"

#include "consolemode.h"
#include "owntree.h"
#include "quboagentwebsocket.h"
#include "stopsignals.h"
#include "traymode.h"
#include "utils/args.h"
#include "utils/child_process.h"
#include "utils/fs.h"
#include "utils/net.h"
#include "utils/path.h"
#include "utils/string.h"
#include "utils/uri.h"
#include "utils/uuid.h"
#include "vxbase.h"

#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int noValidBrowser = -44;
constexpr int noValidUrl = -45;
constexpr int lowestPort = 21021;
constexpr int highestPort = 65535;

enum class BrowserKind { Edge, Firefox, OtherChromium };

// Only these stems have arguments of their own; "microsoft-edge-stable" and "firefox-esr" are
// taken as other Chromium-like browsers.
BrowserKind kindOf(const std::string& name) {
    if (name == "msedge" || name == "microsoft-edge")
        return BrowserKind::Edge;
    if (name == "firefox")
        return BrowserKind::Firefox;
    return BrowserKind::OtherChromium;
}

void announce(const char* text) {
    utils::args::abreConsole();
    vxprintf("%s", text);
    utils::args::fechaConsole();
}

// The second argument when it is an http or https URL, else the value of "--url" when that
// is one; "" for none.
std::string launchUrl(const ArgVector& args) {
    if (args.size() > 2 && utils::uri::isValidProtocol(args[2]))
        return args[2];
    std::string url = utils::args::getStrArgValue(args, "--url");
    return utils::uri::isValidProtocol(url) ? url : std::string();
}

// The URL as the web application expects it: its "agent-port" set to the agent's port,
// "maximize=true" added, and "/webapp" made a folder.
std::string withAgentPort(const std::string& url, int port) {
    utils::uri::Uri uri(url);
    const std::string portText = std::to_string(port);
    auto agentPort = uri.parameters.find("agent-port");
    if (agentPort != uri.parameters.end())
        agentPort->second = portText;
    else
        uri.parameters.emplace("agent-port", portText);
    uri.parameters.emplace("maximize", "true");
    if (uri.path == "/webapp")
        uri.path = "/webapp/";
    return uri.toString();
}

// A regular file this user may execute: anything else fails the browser's start.
bool runnableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Makes the profile folder of a headless start under the user's private root and gives its
// path. The root lies in a shared temporary folder, where another user could have made or
// linked it first and would then read the profile's cookies: false (after the failure text)
// when it is not the user's own folder.
bool makeHeadlessProfile(std::string& folder) {
    const std::string root = QuboAgentWebSocket::headlessProfileRoot();
    const int rootFolder = owntree::openPrivateFolder(root.c_str());
    if (rootFolder < 0) {
        utils::args::abreConsole();
        vxprintf("Headless profile folder is not safe to use: %s\n", root.c_str());
        utils::args::fechaConsole();
        return false;
    }
    headlessProfGuid = utils::uuid::generate_uuid_v4();
    // Not reported when it cannot be made: the browser starts all the same.
    ::mkdirat(rootFolder, headlessProfGuid.c_str(), 0700);
    ::close(rootFolder);
    folder = root + "/" + headlessProfGuid;
    return true;
}

// The browser's arguments: each element reaches the browser as it stands, no shell reads
// them.
std::vector<std::string> browserArguments(BrowserKind kind, bool headless, bool kiosk,
                                          const std::string& url, const std::string& profile) {
    std::vector<std::string> arguments;
    const bool firefox = kind == BrowserKind::Firefox;
    if (headless && firefox) {
        arguments = {url, "-headless", "-profile", profile};
    } else if (headless) {
        arguments = {"--headless=new", "--disable-gpu", "--enable-features=NetworkService",
                     "--enable-javascript", "--user-data-dir=" + profile};
        if (kind == BrowserKind::Edge)
            arguments.push_back("--enable-chrome-browser-cloud-management");
    }
    if (kiosk) {
        arguments.push_back("--kiosk");
        if (kind == BrowserKind::Edge)
            arguments.push_back("--edge-kiosk-type=fullscreen");
        arguments.push_back(url);
    } else if (!(headless && firefox)) {
        arguments.push_back("--app=" + url);
        arguments.push_back(url);
    }
    return arguments;
}

// The continuing mode serves: stop signals end it like "quit", a headless browser with it.
int continueServing(ArgVector args, const WhenServing& whenServing) {
    stopsignals::install();
    if (args[1].rfind("--port=", 0) == 0)
        return RunConsole(std::move(args), whenServing);
    return RunTray(std::move(args), whenServing);
}

} // namespace

int RunLaunch(ArgVector args) {
    return RunLaunch(std::move(args), continueServing);
}

int RunLaunch(ArgVector args, const ContinuingMode& continueIn) {
    const std::string browser = utils::args::getStrArgValue(args, "--browser");
    if (!utils::fs::exists(browser)) {
        announce("No valid browser to launch.\n");
        return noValidBrowser;
    }
    isHeadless = utils::args::checkArgExists(args, "--headless");
    headlessBrowserName = utils::path::stem(browser);
    utils::string::to_lower(headlessBrowserName);
    const BrowserKind kind = kindOf(headlessBrowserName);

    std::string url = launchUrl(args);
    if (url.empty()) {
        announce("No valid url to launch.\n");
        return noValidUrl;
    }
    // A browser that cannot be run fails as its start would, before the port is taken.
    if (!runnableFile(browser))
        return static_cast<int>(utils::child_process::kNotFound);
    // Held until the continuing mode listens on it (below).
    auto held = std::make_shared<utils::net::HeldPort>(lowestPort, highestPort);
    const int port = held->port();
    if (port < 0)
        return -1;
    url = withAgentPort(url, port);

    std::string profile;
    if (isHeadless && !makeHeadlessProfile(profile))
        return -1;

    std::vector<std::string> command = {browser};
    for (std::string& argument : browserArguments(
             kind, isHeadless, utils::args::checkArgExists(args, "--kiosk"), url, profile))
        command.push_back(std::move(argument));
    // Started once the continuing mode listens on the port: a port only chosen, not yet bound,
    // could be taken by another user, whose server the browser would then talk to. The browser
    // path is run as checked; a failure ends the agent with its status.
    const WhenServing startBrowser = [command, held] {
        held->release();
        return static_cast<int>(utils::child_process::spawnDetached(command));
    };

    // The page of the URL may connect besides the origins of the settings file.
    launchedOrigin = utils::uri::originOf(url);
    const std::string portText = std::to_string(port);
    if (utils::args::checkArgExists(args, "--no-tray"))
        return continueIn({args[0], "--port=" + portText}, startBrowser);
    return continueIn({args[0], "ondrel:?port=" + portText}, startBrowser);
}
