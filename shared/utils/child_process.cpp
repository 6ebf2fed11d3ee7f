#include "utils/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "descriptors.h"
#include "utils/fs.h"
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
    if (!utils::fs::canOpenForReading(program))
        return false;
    // quoted: a path is one word, whatever characters it holds
    part = utils::string::shellQuote(program);
    return true;
}

std::string commandLine(const std::string& programText, const std::vector<std::string>& args) {
    std::string line = programText + " ";
    for (const std::string& arg : args) {
        line += arg;
        line += ' ';
    }
    return line;
}

// Default actions for every signal and an empty mask, as a program started from a terminal
// has: the agent's own dispositions (SIGPIPE ignored for its sockets) and blocked signals
// must not reach it, or a pipeline writing to a closed pipe would never end. With detached,
// a session of its own as well. False when the attributes cannot be set.
bool cleanSignalAttributes(posix_spawnattr_t& attributes, bool detached) {
    sigset_t all, none;
    // Every bit set by hand: sigfillset leaves out the C library's own two real-time signals,
    // which posix_spawn then sets to "ignored", and an ignored signal stays ignored across
    // exec.
    std::memset(&all, 0xFF, sizeof all);
    sigemptyset(&none);
    const short flags = static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                           (detached ? POSIX_SPAWN_SETSID : 0));
    return posix_spawnattr_setflags(&attributes, flags) == 0 &&
           posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
           posix_spawnattr_setsigmask(&attributes, &none) == 0;
}

// How a started program is placed: beside the agent (its standard streams, its session), with
// its standard output going to a pipe, or detached (a session of its own, standard input from
// /dev/null) so that it outlives the call as a program started from a desktop does.
struct Placement {
    int output = -1;
    bool detached = false;
};

// posix_spawn of path, run as given (no PATH search): 0 and the child in pid, else the error
// number. The child inherits only descriptors 0 to 2: a started program must not keep the
// agent's listening socket, its connections or its locked files, or the port would stay taken
// after the agent ends. posix_spawn answers only once the program runs or its exec failed, and
// collects a child whose exec failed.
int startProgram(const char* path, const std::vector<const char*>& argv, Placement placement,
                 pid_t& pid) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return ENOMEM;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    int error = cleanSignalAttributes(attributes, placement.detached) ? 0 : EINVAL;
    if (error == 0 && placement.detached)
        error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0 && placement.output >= 0)
        error = posix_spawn_file_actions_adddup2(&actions, placement.output, STDOUT_FILENO);
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const bool prepared = error == 0;
    if (prepared)
        error = posix_spawn(&pid, path, &actions, &attributes, const_cast<char* const*>(argv.data()),
                            environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // A start that could not be prepared is no exec failure.
    return prepared ? error : EAGAIN;
}

// Starts "/bin/sh -c line"; -1 with errno when it could not.
pid_t startShell(const std::string& line, Placement placement = {}) {
    pid_t pid = -1;
    const int error = startProgram("/bin/sh", {"sh", "-c", line.c_str(), nullptr}, placement, pid);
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

// Collects the child when it ends, without holding the caller: a child nobody waits for
// stays a zombie for the agent's lifetime. Without a thread to wait in, a child that has
// already ended is collected now and any other one is left.
void collectLater(pid_t pid) {
    try {
        std::thread([pid] { waitFor(pid, 0); }).detach();
    } catch (const std::system_error&) {
        waitFor(pid, WNOHANG);
    }
}

// The shell runs the command line in the foreground of a session of its own rather than
// after "&": a shell gives an asynchronous command SIGINT and SIGQUIT ignored, and an ignored
// signal stays ignored in every program the command runs. Its own session (and standard input
// from /dev/null, as "&" gives) keeps it from the agent's terminal all the same. The shell
// lives as long as its command and is collected when it ends.
int64_t runInBackground(const std::string& line) {
    pid_t pid = startShell(line, Placement{-1, true});
    if (pid < 0) {
        std::perror("Fork");
        return kStartFailed;
    }
    collectLater(pid);
    return 0;
}

// Appends to output, keeping only its last kCaptureLimit bytes: a program that writes without
// end must not fill the agent's memory, and what its callers read is the end of the output.
void keepTail(std::string& output, const char* data, std::size_t length) {
    output.append(data, length);
    if (output.size() > kCaptureLimit)
        output.erase(0, output.size() - kCaptureLimit);
}

// Appends what the pipe holds now, without waiting; false once the pipe is at its end.
bool drainPipe(int fd, std::string& output) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            keepTail(output, buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

int64_t capturedResult(int status) {
    if (status == 0)
        return 0;
    std::fputs("Command not found or exited with error status\n", stdout);
    std::fflush(stdout);
    return 2;
}

int64_t runWithin(const std::string& line, int timeoutMs, std::string* output) {
    int pipeEnds[2] = {-1, -1};
    if (output && pipe2(pipeEnds, O_CLOEXEC) != 0) {
        std::perror("Error opening pipe process");
        return kStartFailed;
    }
    Descriptor reading(pipeEnds[0]), writing(pipeEnds[1]);
    // Only the agent's end is non-blocking: the command writes as to any pipe.
    if (output && fcntl(reading.get(), F_SETFL, O_NONBLOCK) != 0) {
        std::perror("Error opening pipe process");
        return kStartFailed;
    }
    pid_t pid = startShell(line, Placement{writing.get(), false});
    writing.reset();
    if (pid < 0) {
        std::perror("Fork");
        return kStartFailed;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::milliseconds(1);
    int status = 0;
    for (;;) {
        if (reading.get() >= 0 && !drainPipe(reading.get(), *output))
            reading.reset();
        const pid_t ended = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (ended == pid) {
            // A stopped child is answered now and collected when it ends.
            if (WIFSTOPPED(status))
                collectLater(pid);
            break;
        }
        if (ended < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            collectLater(pid);
            return kStillRunning;
        }
        if (reading.get() >= 0) {
            struct pollfd ready = {reading.get(), POLLIN, 0};
            poll(&ready, 1, static_cast<int>(pause.count()));
        } else {
            std::this_thread::sleep_for(pause);
        }
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    if (!output)
        return status;
    // What the program wrote before it ended; a program it left running is not waited for.
    if (reading.get() >= 0)
        drainPipe(reading.get(), *output);
    return capturedResult(status);
}

int64_t runAndWait(const std::string& line) {
    pid_t pid = startShell(line);
    if (pid < 0) {
        std::perror("Fork");
        return kStartFailed;
    }
    int status = waitFor(pid, WUNTRACED | WCONTINUED);
    // A stopped or continued child is answered now and collected when it ends.
    if (status != -1 && (WIFSTOPPED(status) || WIFCONTINUED(status)))
        collectLater(pid);
    return static_cast<int64_t>(status);
}

int64_t runAndCapture(const std::string& line, std::string& output) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        std::perror("Error opening pipe process");
        return kStartFailed;
    }
    Descriptor reading(pipeEnds[0]), writing(pipeEnds[1]);
    pid_t pid = startShell(line, Placement{writing.get(), false});
    writing.reset();
    // fdopen takes the descriptor over only when it succeeds.
    FILE* pipe = pid < 0 ? nullptr : fdopen(reading.get(), "r");
    if (!pipe) {
        std::perror("Error opening pipe process");
        if (pid >= 0)
            waitFor(pid, 0);
        return kStartFailed;
    }
    reading.release();
    char buffer[2048];
    while (std::fgets(buffer, sizeof buffer, pipe))
        keepTail(output, buffer, std::strlen(buffer));
    std::fclose(pipe);
    return capturedResult(waitFor(pid, 0));
}

} // namespace

int64_t spawn(const std::string& program, const std::vector<std::string>& args, bool background,
              int64_t /*display*/, std::string* output) {
    std::string programText;
    if (!programPart(program, programText))
        return kNotFound;
    const std::string line = commandLine(programText, args);
    if (background)
        return runInBackground(line);
    if (output)
        return runAndCapture(line, *output);
    return runAndWait(line);
}

int64_t startShellLine(const std::string& commandLine) {
    return runInBackground(commandLine);
}

int64_t spawnAsync(const std::string& program, const std::vector<std::string>& args,
                   int64_t display) {
    return spawn(program, args, true, display, nullptr);
}

int64_t spawnSync(const std::string& program, const std::vector<std::string>& args, int64_t display,
                  std::string* output) {
    return spawn(program, args, false, display, output);
}

int64_t spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty())
        return kStartFailed;
    std::vector<const char*> arguments;
    for (const std::string& arg : argv)
        arguments.push_back(arg.c_str());
    arguments.push_back(nullptr);
    pid_t pid = -1;
    const int error = startProgram(argv[0].c_str(), arguments, Placement{-1, true}, pid);
    if (error == EAGAIN || error == ENOMEM)
        return kStartFailed;
    if (error != 0)
        return kNotFound;
    collectLater(pid);
    return 0;
}

int64_t spawnWithin(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                    std::string* output) {
    std::string programText;
    if (!programPart(program, programText))
        return kNotFound;
    return runWithin(commandLine(programText, args), timeoutMs, output);
}

} // namespace utils::child_process
