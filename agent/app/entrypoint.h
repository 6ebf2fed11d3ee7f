// The command line turned into a run mode, and the service and help texts of the entry
// point. What the modes share with each other lives in processstate.h.
#pragma once

#include "processstate.h"

// Selects the mode by the first argument and returns its result (the exit status).
int runEntryPoint(ArgVector args);

// The service and certificate entry points: accepted, nothing to do on this platform.
int RunService(ArgVector args);
int Install(ArgVector args);
int Uninstall(ArgVector args);
int CheckAndInstallCerts();

// The help and usage texts, to standard output only.
void PrintHelp();
void PrintUsage();
// True for the super user; otherwise prints how to run the command with sudo.
bool isSuperUser(ArgVector args);
