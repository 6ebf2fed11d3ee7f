#include "consolemode.h"

#include "agent.h"
#include "settings.h"
#include "stopsignals.h"
#include "tlocallog.h"
#include "utils/args.h"
#include "utils/string.h"
#include "vxbase.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// The longest the main thread waits for input before it looks again at the worker's end.
constexpr int inputWaitMs = 100;

// What standard input delivered beyond the last whole line, and whether it has ended.
std::string pendingInput;
bool inputEnded = false;

// Takes one line (without its line feed) out of what has arrived; at the end of input the
// last piece counts as a line even without one.
bool takeLine(std::string& line) {
    const std::size_t feed = pendingInput.find('\n');
    if (feed != std::string::npos) {
        line = pendingInput.substr(0, feed);
        pendingInput.erase(0, feed + 1);
        return true;
    }
    if (inputEnded && !pendingInput.empty()) {
        line.swap(pendingInput);
        pendingInput.clear();
        return true;
    }
    return false;
}

// Waits at most inputWaitMs for input or a stop signal and adds what arrived. After the end of
// input only the stop signals are waited for.
void awaitInput() {
    struct pollfd waits[2] = {{inputEnded ? -1 : 0, POLLIN, 0},
                              {stopsignals::wakeDescriptor(), POLLIN, 0}};
    if (::poll(waits, 2, inputWaitMs) <= 0 || waits[0].revents == 0)
        return;
    char chunk[4096];
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n > 0)
        pendingInput.append(chunk, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        inputEnded = true;
}

} // namespace

int GetCommand() {
    std::string line;
    for (;;) {
        // Neither waits for the next line: the worker has ended, or the agent is to end.
        if (bExit.load() || stopsignals::received() != 0)
            return consoleNone;
        if (takeLine(line))
            break;
        awaitInput();
    }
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

int RunConsole(ArgVector args, const WhenServing& whenServing) {
    Settings settings;
    int port;
    bool localLog;
    if (std::optional<int> once = settings.takeOneStartPort()) {
        port = *once;
        localLog = false;
    } else if (args.size() <= 1) {
        port = ondrelDefaultPort;
        localLog = false;
    } else {
        port = servablePort(utils::args::getIntArgValue(args, "--port"));
        localLog = utils::args::getIntArgValue(args, "--locallog") != 0;
    }

    ModeAgent agent(port);
    agent->setUseLocalLog(localLog);

    vxprintf("Opening Ondrel...\n");
    PrintStartupBanner();

    if (!startAgent(*agent))
        return -1;
    if (int status = whenServing ? whenServing() : 0) {
        agent->finalize();
        return status;
    }
    vxprintf("Ondrel has just started on port %d!\n\n", port);
    if (localLog && !agent->isLocalLogEnabled())
        vxprintf("Local Log is OFF: %s\n\n", agent->getLocalLog()->whyNotWriting().c_str());
    else
        vxprintf("Local Log is %s\n\n", localLog ? "ON" : "OFF");

    // Ends when the worker has ended (after "stop", or on its own), on "quit", and on a stop
    // signal; each time through the whole stop sequence.
    for (;;) {
        switch (GetCommand()) {
        case consoleStart:
            std::puts("Start!");
            agent->start();
            continue;
        case consoleStop:
            std::puts("Stop!");
            agent->stop();
            continue;
        case consoleQuit:
            break;
        case consoleInfo:
            std::puts("Info!");
            continue;
        case consoleNone:
            if (int number = stopsignals::received())
                vxprintf("Ondrel was closed by the signal %s.\n", stopsignals::name(number));
            break;
        default:
            std::puts("Invalid Command!");
            continue;
        }
        agent->finalize();
        return 0;
    }
}
