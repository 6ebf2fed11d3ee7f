// Launch mode: starts a browser on the web application, then serves it in console or tray
// mode.
#pragma once

#include "processstate.h"

// Runs the mode and returns its exit status.
int RunLaunch(ArgVector args);
// The same, going on in continueIn instead of console or tray mode.
int RunLaunch(ArgVector args, const ContinuingMode& continueIn);
