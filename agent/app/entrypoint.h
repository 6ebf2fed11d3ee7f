// The command line turned into a run mode, the process-wide globals that the modes, the
// application object and the WebSocket application share, and the console texts that more
// than one mode prints.
#pragma once

#include <atomic>
#include <string>
#include <vector>

// The program's version and architecture, as the version line, banner and tray title show.
inline constexpr const char* ondrelVersion = "1.0.23";
inline constexpr const char* ondrelArchitecture = "x64";
// The port served when the command line gives none (or none above 0).
inline constexpr int ondrelDefaultPort = 21021;

// Set to 1, by exchange, when the worker thread ends for any reason; never cleared. The
// console and tray loops and the console watchdog end the process on it.
extern std::atomic<unsigned char> bExit;
// Set before launch mode runs; switches on the worker's no-client time limit.
extern std::atomic<bool> hasLaunchedBrowser;
// Set by launch mode for a headless browser, so that its instances can be ended later.
extern bool isHeadless;
extern std::string headlessBrowserName;
extern std::string headlessProfGuid;
// Set by launch mode: the origin of the launched URL, allowed to connect besides those
// of the settings file.
extern std::string launchedOrigin;
// Kept for the service entry points; nothing reads them on this platform.
extern std::string systemdServiceFile;
extern std::string systemdServiceName;

// The program path first, then the arguments unchanged.
using ArgVector = std::vector<std::string>;

// Selects the mode by the first argument and returns its result (the exit status).
int runEntryPoint(ArgVector args);

// The service and certificate entry points: accepted, nothing to do on this platform.
int RunService(ArgVector args);
int Install(ArgVector args);
int Uninstall(ArgVector args);
int CheckAndInstallCerts();

// "\n", "*** Ondrel ***\n" and the version line, through console output (so they reach the
// local log while it is on).
void PrintStartupBanner();
// The help and usage texts, to standard output only.
void PrintHelp();
void PrintUsage();
// True for the super user; otherwise prints how to run the command with sudo.
bool isSuperUser(ArgVector args);
