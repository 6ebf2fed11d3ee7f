// What the whole process shares: its version texts, the command line type, the flags that
// the modes, the application object and the worker read, and the banner. The entry point
// includes the modes; the modes, the application and the worker include only this, so no
// header includes the one that includes it.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// The program's version and architecture, as the version line, banner and tray title show.
inline constexpr const char* ondrelVersion = "1.0.23";
inline constexpr const char* ondrelArchitecture = "x64";
// The port served when none is given, or when what is given is no port.
inline constexpr int ondrelDefaultPort = 21021;

// The port the agent serves for a value from the options, an "ondrel:" URI or the settings
// file: the value when it is a TCP port (1 to 65535), else the default port. Checked here,
// before anything announces it: the server would take a larger one modulo 65536, and the agent
// would announce one port while it serves another.
constexpr int servablePort(long long value) {
    return value >= 1 && value <= 65535 ? static_cast<int>(value) : ondrelDefaultPort;
}
// The same for a text read as strtol reads it: leading blanks, a sign, the decimal digits up to
// the first other character (the rest is ignored). No digits give the default port.
int servablePort(const std::string& text);

// The program path first, then the arguments unchanged.
using ArgVector = std::vector<std::string>;

// What a mode runs once its server listens, before it serves: 0 to go on, else the status the
// mode ends with, after its stop sequence. Launch mode starts its browser there, so that the
// port is already bound when the browser is told it: no other user can take it in between.
using WhenServing = std::function<int()>;
// The mode launch mode goes on in (console mode for "--port=N", tray mode for an "ondrel:"
// URI), with its arguments and what it runs once it listens; its status is launch mode's.
using ContinuingMode = std::function<int(ArgVector, const WhenServing&)>;

// Set to 1, by exchange, when the worker thread ends for any reason; never cleared. The
// console and tray loops end, through the stop sequence, on it.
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

// "\n", "*** Ondrel ***\n" and the version line, through console output (so they reach the
// local log while it is on).
void PrintStartupBanner();
