#include "processstate.h"

#include "vxbase.h"

#include <cerrno>
#include <cstdlib>

std::atomic<unsigned char> bExit{0};
std::atomic<bool> hasLaunchedBrowser{false};
bool isHeadless = false;
std::string headlessBrowserName;
std::string headlessProfGuid;
std::string launchedOrigin;

int servablePort(const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // A number beyond the range is no port either, however its low bits read.
    return errno == ERANGE ? ondrelDefaultPort : servablePort(value);
}

void PrintStartupBanner() {
    vxprintf("\n");
    vxprintf("*** Ondrel ***\n");
    vxprintf("Version %s - %s\n", ondrelVersion, ondrelArchitecture);
}
