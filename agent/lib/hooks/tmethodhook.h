// TMethodHook: the web application's numbered method calls: METHODCALL (save a Base64 image)
// and METHODCALL2 (load a text file for the XML viewer, list folders or files, the fixed drive
// list). The methods are in agent/lib/methodcalls; nothing keeps state between requests. The
// terminal serves the family (families.txt). Used by the agent's worker thread only.
#pragma once

#include "family_method.h"

class TMethodHook : public families::method::Routing {
public:

    // The method of methodId, without a result; an unknown number does nothing.
    int exec(MESSAGE_VX_METHODCALL* message);
    // The method of methodId, its results appended to `result`; an unknown number leaves it
    // empty.
    int exec(MESSAGE_VX_METHODCALL2* message);
};
