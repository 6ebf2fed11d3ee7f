// ondrel: the local agent of the web application. See entrypoint.h for the modes.
#include "entrypoint.h"

#include <cstdio>

int main(int argc, char** argv) {
    // Whole lines reach a pipe at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return runEntryPoint(ArgVector(argv, argv + argc));
}
