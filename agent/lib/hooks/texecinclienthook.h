// TExecInClientHook: the numbered "ExecInClient" functions of the web application (printer
// and port lists, a program run to its end, serial-port procedures, trace lines); the
// functions are in agent/lib/vxexecinclient. Whatever a function raises leaves the handler as
// the one ERR0007 TRemoteException with the function's number: the worker then sends no reply
// and goes on. The terminal serves the family (families.txt). Used by the agent's worker
// thread only.
#pragma once

#include "family_execinclient.h"

class SerialProcedureRunner;

class TExecInClientHook : public families::execinclient::Routing {
public:

    // retList: the outputs of function execCode over the blocks of binList.
    int exec(MESSAGE_VX_EXECINCLIENT* message);

    // The terminal's serial-port driver for functions 309 to 368; while there is none they
    // answer an empty list.
    SerialProcedureRunner* serialDriver = nullptr;
};
