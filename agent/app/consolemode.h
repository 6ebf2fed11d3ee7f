// Console mode: the agent without a desktop. It serves the WebSocket endpoint and reads
// one-word commands from standard input: "start", "stop", "quit", "info".
#pragma once

#include "processstate.h"

// Codes of GetCommand.
enum ConsoleCommand {
    consoleInvalid = -1,
    consoleStart = 0,
    consoleStop = 1,
    consoleQuit = 2,
    consoleInfo = 3,
    // Standard input has ended: no further command can come.
    consoleEndOfInput = 4,
};

// Runs the mode: 0 after "quit" or once the worker has ended, -1 when the start failed.
int RunConsole(ArgVector args);
// Makes sure a console watchdog runs, reads one line and returns its command code.
int GetCommand();
