// Small helpers every test folder shares.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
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

// The lower-case form of TempDir, for code that folds file names to lower case.
class LowerCaseTempDir : public TempDir {
public:
    LowerCaseTempDir() : TempDir(true) {}
};

// Whole-file helpers for fixtures; they fail the current test on error.
std::string readFile(const std::string& path);
// The bytes of a file of /proc/<pid>/ of a process that may end meanwhile: what could be read,
// "" when nothing could. Never throws (a stream reading it would, once the process is gone).
std::string readProcessFile(const std::string& path);
// The chromium the shell finds on PATH, "" when there is none.
std::string chromiumOnPath();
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

// Ends the test binary (SIGALRM) when the object still lives after the given seconds: a
// call that waits forever then fails the test at once instead of at the suite's time limit.
class Deadline {
public:
    explicit Deadline(unsigned seconds = 20);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
};

// Threads that pass it wait until it opens (lookups that hold their slots, say); never opened,
// they wait for good.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            opened = true;
        }
        signal.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> hold(mutex);
        signal.wait(hold, [this] { return opened; });
    }

private:
    std::mutex mutex;
    std::condition_variable signal;
    bool opened = false;
};

// 127.0.0.1 with the port (0: any), for bind and connect.
sockaddr_in loopbackAddress(int port);

// A port of 127.0.0.1 that nothing listens on right now (0 when none could be had), claimed
// for this process until it ends: no other test process (of this suite or of another one on
// the machine) draws it meanwhile, nor does this process again.
int freeLoopbackPort();
// The same from the ports [first, end) only; 0 when none of them is free and unclaimed.
int freeLoopbackPortIn(int first, int end);

// Children of this process that have ended and were not collected.
int zombieChildren();
// Polls until the count of uncollected children is 0 (five seconds at most) and returns it.
int zombieChildrenAfterReaping();

// A sleep's duration unique to this test process ("1001.5" becomes "1001.5" and the process
// id): what findProcess looks for is then this run's program, never one that another run of
// the suite on the same machine started (and would end).
std::string uniqueSleep(const std::string& seconds);

// The pid of a process whose command line is exactly `words`; polled for up to five seconds,
// -1 when none turns up.
pid_t findProcess(const std::vector<std::string>& words);
// Polls (timeoutMs at most) until the thread tid of this process is in one of the system calls
// (numbers of <sys/syscall.h>, such as SYS_futex for a lock or SYS_poll for a wait): how a test
// sees that another thread has come to a wait, rather than guessing how long that takes.
bool waitForThreadInSyscall(pid_t tid, const std::vector<long>& syscalls, int timeoutMs = 10000);
// The descriptor numbers a process holds ("0", "1", ...).
std::set<std::string> descriptorsOf(pid_t pid);
// The threads of a process (its /proc/<pid>/task entries).
int threadsOf(pid_t pid);
// Whether the process itself holds a socket listening on the TCP port: a port drawn free may
// have been taken by another test's server meanwhile, which a connection cannot tell apart.
bool listensOn(pid_t pid, int port);
// The descriptors a program just started holds once its start has settled (2 s at most): right
// after its start its loader and locale set-up still hold what they open, for a moment, while
// a descriptor it was given stays.
std::set<std::string> settledDescriptorsOf(pid_t pid, const std::set<std::string>& expected);
// Whether the process has the file mapped (by its real path, as /proc/<pid>/maps shows it).
bool mapsFile(pid_t pid, const std::string& file);
// A memory figure of a process's status file in KiB, by its name ("VmRSS", "VmHWM"); -1 when
// the process or the figure is not there.
long processStatusKiB(pid_t pid, const std::string& name);

// Runs check in a child process that may start no process of its own (as "nobody" when this
// one is root) and returns what it returned; false when the child could not be set up.
bool holdsWithoutNewProcesses(const std::function<bool()>& check);

// A TCP listener on a free port of the loopback address ("127.0.0.1" or "::1"), made by the
// test; closed with the object.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16, const char* address = "127.0.0.1");
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool ok() const { return fd >= 0; }
    int port() const { return boundPort; }
    int handle() const { return fd; }
    // The next connection, waited for up to timeoutMs; -1 when none came. The caller closes
    // it.
    int accept(int timeoutMs = 5000);

private:
    int fd = -1;
    int boundPort = 0;
};

// Connects to the listener (made with backlog 0, which holds one connection) until its queue is
// full, so that a further handshake is dropped and a connect to it waits out its time-out. The
// connections that got in; empty when the queue never filled. The caller closes them.
std::vector<int> fillBacklog(const LoopbackListener& listener);

// A UDP socket on a free port of 127.0.0.1, made by the test.
class LoopbackUdpPeer {
public:
    LoopbackUdpPeer();
    ~LoopbackUdpPeer();
    LoopbackUdpPeer(const LoopbackUdpPeer&) = delete;
    LoopbackUdpPeer& operator=(const LoopbackUdpPeer&) = delete;

    int port() const { return boundPort; }
    // The next datagram within timeoutMs ("" when none); its sender is kept for reply().
    std::string receive(int timeoutMs = 5000);
    // Sends bytes to the sender of the last datagram received.
    bool reply(const std::string& bytes);

private:
    int fd = -1;
    int boundPort = 0;
    std::string lastSender;
};

// A UDP socket bound to port 53 of a loopback address 127.<second>.x.y, x and y spread by the
// process id and seed so that tests running at once each find one of their own: its descriptor,
// the address in text; -1 when none could be bound (without root).
int bindLoopbackNameServer(int second, unsigned seed, std::string& text);

// A UDP socket on port 53 of a loopback address of its own (127.53.x.y) that takes queries and
// never answers: a name server for an agent's resolv.conf (AgentProcess::resolvConf). Invalid
// without root.
class SilentNameServer {
public:
    SilentNameServer();
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool ok() const { return fd >= 0; }
    const std::string& address() const { return text; }
    // Whether a query came within the time.
    bool queried(int timeoutMs) const;

private:
    int fd = -1;
    std::string text;
};

// From now on the calling process (a child: the change is for good) has a mount namespace of
// its own in which file is seen as /etc/resolv.conf. False when it cannot be made (root only).
bool seeAsResolvConf(const std::string& file);
// The same for several files at once: each first is seen in place of its second (an existing
// file, such as /etc/hosts). The namespace is made private first, so that nothing reaches the
// machine's mounts.
bool seeInPlaceOf(const std::vector<std::pair<std::string, std::string>>& files);

// A resolv.conf and a hosts file of a test's own, for a child that sees them in place of
// /etc's (seeHere in the child, or AgentProcess's resolvConf and hostsFile): its name server
// never answers and is given five tries of 30 s each, as a resolver set up for patience is;
// the hosts file maps localhost and the names given to 127.0.0.1. Root only.
class OwnNames {
public:
    explicit OwnNames(const std::vector<std::string>& loopbackNames);

    // The name server listens.
    bool ok() const { return nameServer.ok(); }
    std::string resolvConf() const { return folder.file("resolv.conf"); }
    std::string hosts() const { return folder.file("hosts"); }
    // From now on the calling process (a child) sees both.
    bool seeHere() const;
    const SilentNameServer& server() const { return nameServer; }

private:
    SilentNameServer nameServer;
    TempDir folder;
};

// Exactly n bytes from a descriptor, or fewer when it closes or timeoutMs passes without data.
std::string readBytes(int fd, std::size_t n, int timeoutMs = 5000);

// The running test binary's own path (for running it again in a child).
std::string selfPath();

// Runs a shell command line and returns its exit status (-1 when it could not run).
int run(const std::string& commandLine);
// The same, with what it wrote to its standard output and error in output.
int run(const std::string& commandLine, std::string& output);

// `cmake --install` of this build into prefix, leaving nothing in the build tree; its exit
// status, with what it printed in output.
int installBuild(const std::string& prefix, std::string& output);
// Runs a shell command line and returns what it wrote on standard output; its exit status
// goes to status when given.
std::string runOutput(const std::string& commandLine, int* status = nullptr);

// The user and group that statusInChild(..., true) runs as: "nobody" when the tests run as
// root (as CI does), else the caller's own.
uid_t ordinaryUser();
gid_t ordinaryGroup();

// Runs body in a forked child and answers its exit status (-1 when the child did not exit
// normally, 100 when it could not change user). With asOrdinaryUser the child has no right
// to override file permissions: it becomes ordinaryUser() first. Results of the child's
// own EXPECT_ macros are lost: body answers through its value.
int statusInChild(const std::function<int()>& body, bool asOrdinaryUser);

// Makes a throwaway self-signed certificate and key for localhost in folder,
// named as the agent expects them beside its binary.
bool makeThrowawayCertificate(const std::string& folder);

} // namespace testsupport
