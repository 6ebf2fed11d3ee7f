#include "processstate.h"

#include "vxbase.h"

std::atomic<unsigned char> bExit{0};
std::atomic<bool> hasLaunchedBrowser{false};
bool isHeadless = false;
std::string headlessBrowserName;
std::string headlessProfGuid;
std::string launchedOrigin;

void PrintStartupBanner() {
    vxprintf("\n");
    vxprintf("*** Ondrel ***\n");
    vxprintf("Version %s - %s\n", ondrelVersion, ondrelArchitecture);
}
