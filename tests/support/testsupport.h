// Small helpers every test folder shares.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A fresh folder under the temporary directory, removed with everything in it
// when the object goes away.
class TempDir {
public:
    TempDir();
    // With lowerCase set the whole path is in lower case (the temporary directory from
    // TMPDIR only when its name is), for code that folds every name it handles.
    explicit TempDir(bool lowerCase);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string dir;
};

// The same, in a private (0700) folder whose name has no capital letter (as long as the
// temporary directory's has none), for code that folds file names to lower case.
class LowerCaseTempDir {
public:
    LowerCaseTempDir();
    ~LowerCaseTempDir();
    LowerCaseTempDir(const LowerCaseTempDir&) = delete;
    LowerCaseTempDir& operator=(const LowerCaseTempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const;

private:
    std::string dir;
};

// Whole-file helpers for fixtures; they fail the current test on error.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// n bytes from a generator seeded with seed: the same bytes for the same seed.
std::string randomBytes(std::size_t n, unsigned seed);

// Sets an environment variable for the life of the object and restores it afterwards
// (child processes started meanwhile inherit it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    // Unsets the variable for the life of the object.
    explicit ScopedEnv(const char* name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

// Another process that holds an exclusive lock (flock) on a file until release() or the
// object's end.
class LockHolder {
public:
    explicit LockHolder(const std::string& path);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // True once the other process holds the lock.
    bool holding() const { return held; }
    // Lets the other process end and waits for it: the lock is free afterwards.
    void release();

private:
    int ready[2] = {-1, -1};
    int go[2] = {-1, -1};
    pid_t child = -1;
    bool held = false;
};

// A port of 127.0.0.1 that nothing listens on right now (0 when none could be had).
int freeLoopbackPort();

// Children of this process that have ended and were not collected.
int zombieChildren();
// Polls until the count of uncollected children is 0 (five seconds at most) and returns it.
int zombieChildrenAfterReaping();

// The pid of a process whose command line is exactly `words`; polled for up to five seconds,
// -1 when none turns up.
pid_t findProcess(const std::vector<std::string>& words);
// The descriptor numbers a process holds ("0", "1", ...).
std::set<std::string> descriptorsOf(pid_t pid);

// Runs check in a child process that may start no process of its own (as "nobody" when this
// one is root) and returns what it returned; false when the child could not be set up.
bool holdsWithoutNewProcesses(const std::function<bool()>& check);

// Runs a shell command line and returns its exit status (-1 when it could not run).
int run(const std::string& commandLine);
// The same, with what it wrote to its standard output and error in output.
int run(const std::string& commandLine, std::string& output);

// `cmake --install` of this build into prefix; its exit status, with what it printed in output.
int installBuild(const std::string& prefix, std::string& output);
// Runs a shell command line and returns what it wrote on standard output; its exit status
// goes to status when given.
std::string runOutput(const std::string& commandLine, int* status = nullptr);

// Makes a throwaway self-signed certificate and key for localhost in folder,
// named as the agent expects them beside its binary.
bool makeThrowawayCertificate(const std::string& folder);

} // namespace testsupport
