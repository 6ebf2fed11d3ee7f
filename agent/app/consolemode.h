// Console mode: the agent without a desktop. It serves the WebSocket endpoint and reads
// one-word commands from standard input: "start", "stop", "quit", "info". The main thread
// never waits for input longer than a moment, so it sees the worker's end and the stop
// signals itself and always ends through the stop sequence.
#pragma once

#include "processstate.h"

// Codes of GetCommand.
enum ConsoleCommand {
    consoleInvalid = -1,
    consoleStart = 0,
    consoleStop = 1,
    consoleQuit = 2,
    consoleInfo = 3,
    // No command to wait for: the worker has ended, or a stop signal has arrived.
    consoleNone = 4,
};

// Runs the mode: 0 after "quit", a stop signal, or once the worker has ended; -1 when the
// start failed.
int RunConsole(ArgVector args, const WhenServing& whenServing = {});
// Reads one line and returns its command code; consoleNone, without waiting for a line, once
// the worker has ended or a stop signal has arrived. After the end of input it waits for
// those alone.
int GetCommand();
