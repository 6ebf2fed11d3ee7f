#include "traymode.h"

#include "agent.h"
#include "mainthread.h"
#include "settings.h"
#include "stopsignals.h"
#include "tlocallog.h"
#include "trayclipboard.h"
#include "trayindicator.h"
#include "utils/args.h"
#include "utils/path.h"
#include "utils/string.h"
#include "utils/uri.h"
#include "vxbase.h"

#include <optional>

using namespace trayindicator;

namespace {

// What the handlers reach of the main thread while tray mode runs (mainthread.h): the calls
// that the tray loop serves. One object for the process: a worker that read the pointer just
// before the mode withdrew it still calls a live object, which then refuses.
class TrayMainThread : public MainThread {
public:
    bool runOnMainThread(std::function<void()> call, int timeoutMs) override {
        return trayindicator::runOnMainThread(call, timeoutMs);
    }
    bool requestClipboardText(std::shared_ptr<ClipboardAnswer> answer,
                              std::chrono::steady_clock::time_point deadline) override {
        return trayclipboard::requestOnMainThread(std::move(answer), deadline);
    }
};

TrayMainThread trayMainThread;

// Published from before the server takes requests until the loop has ended, so that a request
// of the start waits for the loop (as long as the start may take, kTrayStartWait) rather than
// finding no toolkit.
class PublishedMainThread {
public:
    PublishedMainThread() {
        acceptMainThreadCalls();
        mainThread = &trayMainThread;
    }
    ~PublishedMainThread() {
        // Calls still waiting (a loop that never ran) are refused, then nobody finds the mode.
        refuseMainThreadCalls();
        MainThread* self = &trayMainThread;
        mainThread.compare_exchange_strong(self, nullptr);
    }
    PublishedMainThread(const PublishedMainThread&) = delete;
    PublishedMainThread& operator=(const PublishedMainThread&) = delete;
};

// The end of a start that failed: the application object goes, the mode fails.
int failedStart() {
    refuseMainThreadCalls();
    utils::args::fechaConsole();
    tray = tray_state();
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
            start.port = servablePort(port->second);
        auto localLog = uri.parameters.find("locallog");
        start.localLog = localLog != uri.parameters.end() && localLog->second == "1";
        return start;
    }

    start.port = servablePort(utils::args::getIntArgValue(args, "--port"));
    start.localLog = utils::args::getIntArgValue(args, "--locallog") > 0;
    return start;
}

TrayStart readTrayStart(const ArgVector& args) {
    Settings settings;
    std::optional<int> once = settings.takeOneStartPort();
    if (!once)
        return readTrayArguments(args);
    TrayStart start;
    start.port = *once;
    start.localLog = false;
    return start;
}

int RunTray(ArgVector args, const WhenServing& whenServing) {
    const TrayStart start = readTrayStart(args);

    ModeAgent agent(start.port);
    if (start.localLog) {
        agent->setUseLocalLog(true);
        if (agent->isLocalLogEnabled()) {
            agent->writeLocalLog("Opening Ondrel...\n", true);
            PrintStartupBanner();
        } else {
            vxprintf("Local Log is OFF: %s\n", agent->getLocalLog()->whyNotWriting().c_str());
        }
    }

    // The check mark shows whether the log is on, not whether it was asked for.
    TrayModeMenu menu(start.port, agent->isLocalLogEnabled(), &*agent);
    tray.iconPath = utils::path::executablePath() + ".png";
    tray.menu = menu.list();

    PublishedMainThread published;
    if (!startAgent(*agent))
        return failedStart();
    if (int status = whenServing ? whenServing() : 0) {
        agent->finalize();
        failedStart();
        return status;
    }

    if (!initTrayToolkit()) {
        // The reads that waited for the loop answer empty now, before the worker is stopped.
        refuseMainThreadCalls();
        utils::args::abreConsole();
        vxprintf("Could not initialize system tray icon!\n");
        // The agent started: its worker and the TLS providers go before the object does.
        agent->finalize();
        return failedStart();
    }

    showTrayIndicator();
    if (agent->isLocalLogEnabled()) {
        std::string started;
        utils::string::sprintf(started, "Ondrel has just started on port %d!\n\n", start.port);
        agent->writeLocalLog(started.c_str(), true);
    }

    runTrayLoop(bExit);
    if (int number = stopsignals::received()) {
        std::string closed;
        utils::string::sprintf(closed, "Ondrel was closed by the signal %s.\n",
                               stopsignals::name(number));
        agent->writeLocalLog(closed.c_str(), true);
    }

    removeTrayIndicator();
    agent->finalize();
    tray = tray_state();
    return 0;
}
