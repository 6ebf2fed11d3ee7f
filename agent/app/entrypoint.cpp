/*
 * Reads the first argument and hands the process to one run mode, whose result becomes the exit
 * status. The mode word is lower-cased for comparison, and a missing or unknown word falls through
 * to tray mode. Tray and console modes install the stop-signal handlers before they run. The
 * service, install, remove and certificate entries return 0 without doing anything. The help and
 * usage texts are also printed here.
 */
#include "entrypoint.h"

#include "consolemode.h"
#include "launchmode.h"
#include "stopsignals.h"
#include "traymode.h"
#include "utils/args.h"
#include "utils/string.h"
#include "vxbase.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>
#include <utility>

int RunService(ArgVector) {
    return 0;
}
int Install(ArgVector) {
    return 0;
}
int Uninstall(ArgVector) {
    return 0;
}
int CheckAndInstallCerts() {
    return 0;
}

// Each entry is printed followed by a line feed, so an entry that starts with "\n" is preceded by
// an empty line.
void PrintHelp() {
    static const char* const lines[] = {
        "\nUsage: ondrel [mode] [options]",
        "\nThe default way to use the Ondrel is to run it in the system tray. Additionally, the "
        "ondrel installer registers the Uri Scheme ondrel: which is a kind of link for opening "
        "the ondrel via browser. To run the ondrel via browser enter and run the following URL "
        "in your browser: ondrel:?port=21021",
        "\nMode:",
        "-t, --tray\t\tRuns in system tray mode (default)",
        "-c, --console\t\tRuns in console mode",
        "-v, --version\t\tShows version information",
        "-h, --help\t\tThis help",
        "\nOptions:",
        "--port <port>\t\tThe ondrel local socket port number (21021 is the default port)",
        "--locallog <enabled>\tEnable 1 or disable 0 local log recording (ondrel.log file in "
        "temp folder). Disabled by default.",
    };
    for (const char* line : lines)
        std::printf("%s\n", line);
}

void PrintUsage() {
    std::printf("%s\n", "\nUsage:");
    std::printf("%s\n", "'agent --install'  to install the service.");
    std::printf("%s\n", "'agent --remove'   to remove the service.");
    std::printf("%s\n", "'agent --console'  to run in console mode.");
}

// When not run as root, it echoes the whole command line, program name included, after "sudo" so
// the user can copy it, and gives false.
bool isSuperUser(ArgVector args) {
    if (geteuid() == 0)
        return true;
    std::cout << "You need to run that command with super user privileges:" << std::endl;
    std::cout << "sudo";
    for (const std::string& arg : args)
        std::cout << " " << arg;
    std::cout << std::endl;
    return false;
}

namespace {

// The modes that serve end like "quit" on SIGTERM, SIGINT and SIGHUP.
int serveInTray(ArgVector args) {
    stopsignals::install();
    return RunTray(std::move(args));
}

int serveInConsole(ArgVector args) {
    stopsignals::install();
    return RunConsole(std::move(args));
}

} // namespace

// With only the program name there is no mode word, so the default, tray mode, serves.
int runEntryPoint(ArgVector args) {
    if (args.size() <= 1)
        return serveInTray(args);

    // Only the mode word is compared without regard to case; the vector stays as typed.
    std::string mode = args[1];
    utils::string::to_lower(mode);

    // The comma operator discards what Install, Uninstall, RunService and CheckAndInstallCerts
    // return: each of these modes exits with 0.
    if (mode == "--install")
        return Install(args), 0;
    if (mode == "--remove")
        return Uninstall(args), 0;
    if (mode == "--run")
        return RunService(args), 0;
    if (mode == "-c" || mode == "--console")
        return serveInConsole(args);
    if (mode == "-v" || mode == "--version") {
        utils::args::abreConsole();
        std::printf("v%s - %s %s\n", ondrelVersion, ondrelArchitecture, "");
        utils::args::fechaConsole();
        return 0;
    }
    if (mode == "-h" || mode == "--help") {
        utils::args::abreConsole();
        PrintHelp();
        utils::args::fechaConsole();
        return 0;
    }
    if (mode == "-t" || mode == "--tray")
        return serveInTray(args);
    if (mode == "--certs")
        return CheckAndInstallCerts(), 0;
    // This word has no leading dashes. hasLaunchedBrowser is set before RunLaunch so the mode it
    // continues in can see it.
    if (mode == "launch") {
        hasLaunchedBrowser = true;
        return RunLaunch(args);
    }
    // Anything else, an "ondrel:" URI included, is read by tray mode itself.
    return serveInTray(args);
}
