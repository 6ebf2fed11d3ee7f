#include "launchmode.h"

#include "vxbase.h"

int RunLaunch(ArgVector) {
    // Starting a browser is not part of this build yet.
    vxprintf("Launch mode is not available in this build; use --console.\n");
    return -1;
}
