// Running outside programs through "/bin/sh -c": in the background, waiting for them, or
// capturing their standard output; and starting a known program from an argument vector,
// without a shell.
//
// The program text and the arguments of spawn form one shell command line; running that line
// is the job, so the arguments are not quoted. Any value from outside that a caller puts into
// such a line must go through utils::string::shellQuote first. spawnDetached involves no
// shell: every element reaches the program as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace utils::child_process {

// Result of spawn when the program counts as not found (it holds a back-slash, or it holds
// "/" and cannot be opened for reading); nothing is run then.
constexpr int64_t kNotFound = 2;
// Result of spawn when no child process or pipe could be made; nothing is run then.
constexpr int64_t kStartFailed = -1;
// The most a capture holds: the output text keeps its last this many bytes (a program that
// writes without end is read to its end all the same, so it is never held up on the pipe).
constexpr std::size_t kCaptureLimit = 64 * 1024;
// Result of spawnWithin when the command has not ended within its time: it goes on in the
// background and is collected when it ends.
constexpr int64_t kStillRunning = -2;

// Runs program (single-quoted when it holds "/"; unchanged otherwise, so it may itself be a
// command line) followed by the arguments, each followed by one blank.
// - background: the shell runs the line in a session of its own, with standard input from
//   /dev/null, and is not waited for: the result is 0 once it runs. It is collected when it
//   ends; the command outlives the call. No "&" is added: a shell would start the command
//   with SIGINT and SIGQUIT ignored.
// - waiting (no output): the wait status exactly as waitpid reports it (WUNTRACED,
//   WCONTINUED), e.g. 768 for exit code 3; a child that stopped is answered with that
//   status and collected when it ends.
// - capture (output given): the command's standard output is appended to *output; 0 when the
//   shell ended with status 0, else "Command not found or exited with error status" is
//   printed and the result is 2.
// Every mode's child inherits only descriptors 0 to 2 (the capture pipe in place of 1), and
// starts with every signal at its default action and none blocked.
// The display value is accepted and has no effect.
int64_t spawn(const std::string& program, const std::vector<std::string>& args, bool background,
              int64_t display, std::string* output = nullptr);

// Starts "/bin/sh -c commandLine" as spawn's background mode does (a session of its own,
// standard input from /dev/null, not waited for, collected when it ends). The line runs as
// given: every value from outside in it must already be quoted. 0 once the shell runs,
// kStartFailed when it could not be started.
int64_t startShellLine(const std::string& commandLine);

int64_t spawnAsync(const std::string& program, const std::vector<std::string>& args,
                   int64_t display);

int64_t spawnSync(const std::string& program, const std::vector<std::string>& args, int64_t display,
                  std::string* output = nullptr);

// Starts the program argv[0] (run as given: a name without "/" is taken from the current
// folder, never searched in PATH) with argv[1...] as its arguments, detached from the agent:
// in a session of its own, standard input from /dev/null, standard output and error shared,
// no other descriptor, default signal handling and an empty signal mask. It is never waited
// for; it is collected when it ends. 0 once the program runs; kNotFound when it could not be
// executed (missing, a folder, not executable); kStartFailed when no child could be made or
// argv is empty.
int64_t spawnDetached(const std::vector<std::string>& argv);

// As spawn waiting, but waits at most timeoutMs: the wait status when the command ended or
// stopped in time (a stopped one is collected when it ends), kStillRunning when not (it goes
// on in the background and is collected when it ends), kNotFound or kStartFailed as spawn.
// With output: what the command wrote to its standard output by its end is appended, and the
// result is as spawn's capture (0, or 2 with the message); a program it left running in the
// background is not waited for.
int64_t spawnWithin(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                    std::string* output = nullptr);

} // namespace utils::child_process
