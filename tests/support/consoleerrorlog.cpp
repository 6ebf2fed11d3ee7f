// Where a test process's console error log goes. Every program that links the thread
// framework opens that log before main: the file PLEXA_CONSOLEERROR names, else
// "console_error.log" in the working folder, which for a test that ctest runs (or lists) is
// the build tree. A test process without the variable names a file in a folder of its own
// under TMPDIR, made before the framework opens the log and removed when the process ends;
// the children it starts inherit the name (a test that wants another sets it for its child).
// A report is not lost with the folder: the framework writes each one to standard error too.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Plain arrays, not strings: this runs before the static objects of any file are made.
char folder[4096];
char logFile[4096 + 32];
pid_t owner = 0;

void removeFolder() {
    // Only the process that made it: a child forked by a test ends with its parent's name.
    if (::getpid() != owner)
        return;
    ::unlink(logFile);
    ::rmdir(folder);
}

} // namespace

// Runs before every static initialiser of the default priority, the framework's among them.
// Named so that the link keeps this file in every test program (tests/support/CMakeLists.txt).
extern "C" __attribute__((constructor(101))) void ondrelTestConsoleErrorLog() {
    if (std::getenv("PLEXA_CONSOLEERROR") != nullptr)
        return;
    const char* temporary = std::getenv("TMPDIR");
    if (temporary == nullptr || *temporary == '\0')
        temporary = "/tmp";
    if (std::snprintf(folder, sizeof folder, "%s/ondrel-test-XXXXXX", temporary) >=
            static_cast<int>(sizeof folder) ||
        ::mkdtemp(folder) == nullptr)
        return;
    std::snprintf(logFile, sizeof logFile, "%s/console_error.log", folder);
    owner = ::getpid();
    std::atexit(removeFolder);
    ::setenv("PLEXA_CONSOLEERROR", logFile, 1);
}
