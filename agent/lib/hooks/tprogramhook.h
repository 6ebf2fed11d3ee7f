// TProgramHook: the web application starts programs on this machine: WINEXEC runs a command
// line in the background (the agent's printer program from the executable's folder), and
// SHELLEXECUTE runs a program with parameters in a folder. The starting is in
// agent/lib/vxwinexec; nothing keeps state between requests. The terminal serves the family
// (families.txt). Used by the agent's worker thread only.
#pragma once

#include "family_program.h"

class TProgramHook : public families::program::Routing {
public:

    // retorno: 0 once started, 2 for a program path that cannot be read, -1 when no process
    // could be made; the printer program's version when asked for with "--retversion".
    int exec(MESSAGE_VX_WINEXEC* message);
    // nReturnCode: 0 started (or nothing to run), 2 not started. cOperation and nShowCmd are
    // not used.
    int exec(MESSAGE_VX_SHELLEXECUTE* message);
};
