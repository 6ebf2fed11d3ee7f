#include "utils/child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "utils/string.h"

extern char** environ;

namespace utils::child_process {

namespace {

// The program part of the command line, or false when the program counts as not found.
bool programPart(const std::string& program, std::string& part) {
    if (program.find('\\') != std::string::npos)
        return false; // a Windows path
    if (program.find('/') == std::string::npos) {
        part = program; // the shell searches its path; may be a whole command line
        return true;
    }
    FILE* probe = std::fopen(program.c_str(), "rb");
    if (!probe)
        return false;
    std::fclose(probe);
    // quoted: a path is one word, whatever characters it holds
    part = utils::string::shellQuote(program);
    return true;
}

std::string commandLine(const std::string& programText, const std::vector<std::string>& args,
                        bool background) {
    std::string line = programText + " ";
    for (const std::string& arg : args) {
        line += arg;
        line += ' ';
    }
    if (background)
        line += " &";
    return line;
}

// Starts "/bin/sh -c line"; the child does nothing else before the shell runs.
pid_t startShell(const std::string& line) {
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    pid_t pid = -1;
    int error =
        posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

int waitFor(pid_t pid, int options) {
    int status = 0;
    while (waitpid(pid, &status, options) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

int64_t runInBackground(const std::string& line) {
    pid_t pid = startShell(line);
    if (pid < 0) {
        std::perror("Fork");
        return kStartFailed;
    }
    // The shell leaves the command running and ends; someone must collect it, or every
    // background start would leave a zombie behind for the agent's lifetime.
    try {
        std::thread([pid] { waitFor(pid, 0); }).detach();
    } catch (const std::system_error&) {
        waitFor(pid, 0);
    }
    return 0;
}

int64_t runAndWait(const std::string& line) {
    pid_t pid = startShell(line);
    if (pid < 0) {
        std::perror("Fork");
        return kStartFailed;
    }
    int status = waitFor(pid, WUNTRACED | WCONTINUED);
    return static_cast<int64_t>(status);
}

int64_t runAndCapture(const std::string& line, std::string& output) {
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) {
        std::perror("Error opening pipe process");
        return kStartFailed;
    }
    char buffer[2048];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output.append(buffer, std::strlen(buffer));
    if (pclose(pipe) != 0) {
        std::fputs("Command not found or exited with error status\n", stdout);
        std::fflush(stdout);
        return 2;
    }
    return 0;
}

} // namespace

int64_t spawn(const std::string& program, const std::vector<std::string>& args, bool background,
              int64_t /*display*/, std::string* output) {
    std::string programText;
    if (!programPart(program, programText))
        return kNotFound;
    const std::string line = commandLine(programText, args, background);
    if (background)
        return runInBackground(line);
    if (output)
        return runAndCapture(line, *output);
    return runAndWait(line);
}

int64_t spawnAsync(const std::string& program, const std::vector<std::string>& args,
                   int64_t display) {
    return spawn(program, args, true, display, nullptr);
}

int64_t spawnSync(const std::string& program, const std::vector<std::string>& args, int64_t display,
                  std::string* output) {
    return spawn(program, args, false, display, output);
}

} // namespace utils::child_process
