// ondrel: the local agent of the web application. See entrypoint.h for the modes.
#include "descriptors.h"
#include "entrypoint.h"

#include <cstdio>

int main(int argc, char** argv) {
    // Whole lines reach a pipe at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Connections and file handles share the descriptors: all the system allows is the budget
    // (file handles leave the top of it to the listener and connections).
    raiseDescriptorLimit();
    return runEntryPoint(ArgVector(argv, argv + argc));
}
