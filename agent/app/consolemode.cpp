#include "consolemode.h"

#include "agent.h"
#include "settings.h"
#include "utils/args.h"
#include "utils/string.h"
#include "vxbase.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Ends the process once the worker has ended, even while the main thread waits for input.
void consoleWatchdog() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (bExit.load()) {
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(0);
        }
    }
}

// One watchdog serves every read: all of them would only do the same thing.
void ensureWatchdog() {
    static std::once_flag started;
    std::call_once(started, [] { std::thread(consoleWatchdog).detach(); });
}

} // namespace

int GetCommand() {
    ensureWatchdog();
    std::string line;
    if (!std::getline(std::cin, line))
        return consoleEndOfInput;
    utils::string::to_lower(line);
    if (line == "start")
        return consoleStart;
    if (line == "stop")
        return consoleStop;
    if (line == "quit")
        return consoleQuit;
    if (line == "info")
        return consoleInfo;
    return consoleInvalid;
}

int RunConsole(ArgVector args) {
    Settings settings;
    int port;
    bool localLog;
    if (settings.file.existKey("UPDATE", "PORT")) {
        // A port for this start only: it is used once and taken out of the file.
        port = settings.file.getIntegerValue("UPDATE", "PORT", 0);
        settings.file.removeKey("UPDATE", "PORT");
        settings.file.Save();
        localLog = false;
    } else if (args.size() <= 1) {
        port = ondrelDefaultPort;
        localLog = false;
    } else {
        port = utils::args::getIntArgValue(args, "--port");
        if (port < 1)
            port = ondrelDefaultPort;
        localLog = utils::args::getIntArgValue(args, "--locallog") != 0;
    }

    // Never deleted: the process ends with it.
    Agent* agent = new Agent(port);
    application = agent;
    agent->setUseLocalLog(localLog);

    vxprintf("Opening Ondrel...\n");
    PrintStartupBanner();

    if (!startAgent(*agent))
        return -1;
    vxprintf("Ondrel has just started on port %d!\n\n", port);
    vxprintf("Local Log is %s\n\n", agent->isLocalLogEnabled() ? "ON" : "OFF");

    for (;;) {
        if (bExit.load()) {
            agent->finalize();
            return 0;
        }
        switch (GetCommand()) {
        case consoleStart:
            std::puts("Start!");
            agent->start();
            break;
        case consoleStop:
            std::puts("Stop!");
            agent->stop();
            break;
        case consoleQuit:
            agent->finalize();
            return 0;
        case consoleInfo:
            std::puts("Info!");
            break;
        case consoleEndOfInput:
            // Nothing more can be typed: serve until the worker ends.
            while (!bExit.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            break;
        default:
            std::puts("Invalid Command!");
            break;
        }
    }
}
