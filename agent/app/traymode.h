// Tray mode: the agent with an indicator in the desktop's system tray (the default mode).
#pragma once

#include "processstate.h"

// The port and local-log switch tray mode starts with.
struct TrayStart {
    int port = ondrelDefaultPort;
    bool localLog = false;
};

// What the arguments say: an "ondrel:" URI as first argument (query keys "port" and
// "locallog"), else the options "--port" and "--locallog". A missing port, or one that is no
// port (not a number, outside 1 to 65535), gives the default port; the local log is on only
// for "locallog=1" or a "--locallog" value above 0.
TrayStart readTrayArguments(const ArgVector& args);
// The port of the settings key PORT in section UPDATE when it exists (for this start only, see
// Settings::takeOneStartPort; the local log stays off), else readTrayArguments.
TrayStart readTrayStart(const ArgVector& args);

// Runs the mode: 0 after "Quit", a stop signal, or once the worker has ended; -1 when the
// start failed.
int RunTray(ArgVector args, const WhenServing& whenServing = {});
