#include "traymode.h"

#include "agent.h"
#include "settings.h"
#include "trayindicator.h"
#include "utils/args.h"
#include "utils/path.h"
#include "utils/string.h"
#include "utils/uri.h"
#include "vxbase.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

using namespace trayindicator;

namespace {

// A URI's port: its leading decimal digits; the default port for none, a value below 1 or
// one beyond the int range.
int uriPort(const std::string& text) {
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < 1 || value > INT_MAX)
        return ondrelDefaultPort;
    return static_cast<int>(value);
}

// The end of a start that failed: the application object goes, the mode fails.
int failedStart(Agent* agent) {
    utils::args::fechaConsole();
    tray = tray_state();
    application = nullptr;
    delete agent;
    return -1;
}

} // namespace

TrayStart readTrayArguments(const ArgVector& args) {
    TrayStart start;
    if (args.size() <= 1)
        return start;

    utils::uri::Uri uri(args[1]);
    if (uri.protocol == "ondrel") {
        auto port = uri.parameters.find("port");
        if (port != uri.parameters.end())
            start.port = uriPort(port->second);
        auto localLog = uri.parameters.find("locallog");
        start.localLog = localLog != uri.parameters.end() && localLog->second == "1";
        return start;
    }

    int port = utils::args::getIntArgValue(args, "--port");
    if (port >= 1)
        start.port = port;
    start.localLog = utils::args::getIntArgValue(args, "--locallog") > 0;
    return start;
}

TrayStart readTrayStart(const ArgVector& args) {
    Settings settings;
    if (!settings.file.existKey("UPDATE", "PORT"))
        return readTrayArguments(args);
    // A port for this start only: it is used once, as it stands, and taken out of the file.
    TrayStart start;
    start.port = settings.file.getIntegerValue("UPDATE", "PORT", 0);
    start.localLog = false;
    settings.file.removeKey("UPDATE", "PORT");
    settings.file.Save();
    return start;
}

int RunTray(ArgVector args) {
    const TrayStart start = readTrayStart(args);

    TrayModeMenu menu(start.port, start.localLog);
    tray.iconPath = utils::path::executablePath() + ".png";
    tray.menu = menu.list();

    Agent* agent = new Agent(start.port);
    application = agent;
    if (start.localLog) {
        agent->setUseLocalLog(true);
        agent->writeLocalLog("Opening Ondrel...\n", true);
        PrintStartupBanner();
    }

    if (!startAgent(*agent))
        return failedStart(agent);

    if (!initTrayToolkit()) {
        utils::args::abreConsole();
        vxprintf("Could not initialize system tray icon!\n");
        return failedStart(agent);
    }

    showTrayIndicator();
    if (agent->isLocalLogEnabled()) {
        std::string started;
        utils::string::sprintf(started, "Ondrel has just started on port %d!\n\n", start.port);
        agent->writeLocalLog(started.c_str(), true);
    }

    runTrayLoop(bExit);

    removeTrayIndicator();
    agent->finalize();
    application = nullptr;
    delete agent;
    tray = tray_state();
    return 0;
}
