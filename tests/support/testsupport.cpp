#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// The port is cut to 16 bits and stored in network byte order, so 65536 would become 0.
sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

TempDir::TempDir() : TempDir(false) {}

// With lowerCase the eight random letters a-z are chosen here, since mkdtemp's characters can be
// upper case. A TMPDIR holding any capital letter is replaced by /tmp, so the whole path is lower
// case.
TempDir::TempDir(bool lowerCase) {
    const char* env = std::getenv("TMPDIR");
    std::string base = env && *env ? env : "/tmp";
    if (!lowerCase) {
        std::string pattern = base + "/ondrel-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        return;
    }
    if (std::any_of(base.begin(), base.end(), [](unsigned char c) { return std::isupper(c); }))
        base = "/tmp";
    std::random_device seed;
    std::mt19937 generator(seed());
    std::uniform_int_distribution<int> letter('a', 'z');
    // mkdir fails on a name already taken, so up to 100 fresh names are tried before the
    // exception.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = base + "/ondrel-test-";
        for (int i = 0; i < 8; ++i)
            candidate += static_cast<char>(letter(generator));
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            dir = candidate;
            return;
        }
    }
    throw std::runtime_error("no lower-case temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the folder is gone or cannot
    // be removed.
    std::filesystem::remove_all(dir, ec);
}

std::string TempDir::file(const std::string& name) const {
    return dir + "/" + name;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file records a test failure but still returns, with an empty string.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Uses raw read calls until end of file, retrying on EINTR: /proc files report no size, and a
// process that is gone gives an empty string.
std::string readProcessFile(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            bytes.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return bytes;
}

std::string chromiumOnPath() {
    std::string found;
    if (run("command -v chromium", found) != 0)
        return "";
    // The captured output ends in a newline after the path; trailing newlines are cut.
    found.erase(found.find_last_not_of("\n") + 1);
    return found;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    EXPECT_TRUE(out.good()) << "cannot write " << path;
    out << content;
}

// A given seed gives the same bytes on every run; each byte is the low 8 bits of one generator
// output.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// previous stays empty when the variable was unset, so the destructor can tell an empty value from
// an absent one and restore either.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name(name) {
    if (const char* old = std::getenv(name))
        previous = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::ScopedEnv(const char* name) : name(name) {
    if (const char* old = std::getenv(name))
        previous = old;
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (previous)
        ::setenv(name.c_str(), previous->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

// Holds an exclusive flock from a forked child, so another process owns the lock. The child writes
// a byte on ready once flock returns, then blocks until a byte arrives on go.
LockHolder::LockHolder(const std::string& path) {
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
        return;
    child = ::fork();
    if (child < 0)
        return;
    if (child == 0) {
        // Only async-signal-safe calls here: the test process may have other threads.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        ::_exit(0);
    }
    // The child's end of the pipe is closed here, so that a child that fails reads as end of
    // file instead of leaving the read waiting.
    ::close(ready[1]);
    ready[1] = -1;
    char c;
    // held is true only when the child's byte arrived; a child that failed exits, its write end
    // closes, and read returns 0.
    held = ::read(ready[0], &c, 1) == 1;
}

LockHolder::~LockHolder() {
    release();
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        if (fd >= 0)
            ::close(fd);
}

// The byte on go wakes the child, which exits and drops its lock; waitpid reaps it, so the lock is
// free once release returns.
void LockHolder::release() {
    if (child <= 0)
        return;
    char c = 1;
    (void)!::write(go[1], &c, 1);
    ::waitpid(child, nullptr, 0);
    child = -1;
    held = false;
}

namespace {

bool bindsOnLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address = loopbackAddress(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Lowest port the kernel hands out to outgoing connections (32768 unless configured).
int firstEphemeralPort() {
    // The file holds the low and the high bound; only the low one is read, and 32768 is used when
    // it cannot be.
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low ? low : 32768;
}

// Claims port for this process until it ends: an abstract local socket named after the port,
// which only one process of the machine can bind (and which goes with the process, leaving
// nothing behind). A port drawn here is bound by its server only later, a python3 server
// seconds later on a busy machine; without the claim another test drawing the same number
// meanwhile took it, and the first test then talked to the other test's agent or server.
bool claimForThisProcess(int port) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays zero, which makes the name abstract, so no file is created.
    const std::string name = "ondrel-test-port-" + std::to_string(port);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length counts the leading zero byte and the name but no terminator, so the bound name is
    // exactly this string.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // bind fails when any living process, this one included, has already claimed the port, so a
    // port is handed out once per process lifetime.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return false;
    }
    return true; // the descriptor stays open: the claim lasts as long as the process
}

} // namespace

int freeLoopbackPortIn(int first, int end) {
    if (end <= first)
        return 0;
    // Seeded once per thread, from random_device with the pid mixed in.
    thread_local std::mt19937 generator(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> pick(first, end - 1);
    // Every port of a small range is tried; a large one by 200 random draws.
    const int attempts = std::min(end - first, 200);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int port = end - first <= 200 ? first + attempt : pick(generator);
        // A port that binds but is already claimed is skipped, like one drawn by another test
        // whose server has not started yet.
        if (bindsOnLoopback(port) && claimForThisProcess(port))
            return port;
    }
    return 0;
}

int freeLoopbackPort() {
    // The port is free only until somebody binds it. One the kernel picked itself lies in
    // the ephemeral range, where any outgoing connection of a test running beside this one
    // may take it before the agent binds it; a port below that range is never handed out
    // on its own, and a test drawing the same number finds it claimed. The ports next to
    // 21021 are left to the default-port and launch-mode tests.
    constexpr int kFirst = 22000;
    const int end = firstEphemeralPort();
    // The fixed range is used only when it spans at least 1000 ports; otherwise, or when it yields
    // nothing, the kernel picks.
    if (end - kFirst >= 1000) {
        if (const int port = freeLoopbackPortIn(kFirst, end))
            return port;
    }
    // Port 0 lets the kernel choose, which lands in the ephemeral range. Up to 200 tries skip
    // ports other processes claimed; a failed bind leaves port 0, returned at once.
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in address = loopbackAddress(0);
        socklen_t length = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        if (port == 0 || claimForThisProcess(port))
            return port;
    }
    return 0;
}

int zombieChildren() {
    int zombies = 0;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // The command name in parentheses may hold spaces or ')', so the fields are read after the
        // last ')', where state comes first and the parent pid second.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size())
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == self && state == "Z")
            ++zombies;
    }
    return zombies;
}

int zombieChildrenAfterReaping() {
    int zombies = zombieChildren();
    // Up to 500 checks 10 ms apart, about five seconds, for children that are not yet reaped.
    for (int i = 0; i < 500 && zombies != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        zombies = zombieChildren();
    }
    return zombies;
}

// For example, "3" with pid 4321 gives "34321": a sleep argument no other test process uses, so
// findProcess can find this process's own sleep.
std::string uniqueSleep(const std::string& seconds) {
    return seconds + std::to_string(getpid());
}

// cmdline holds each argument followed by a NUL, so the words are joined the same way and compared
// whole. Entries that are not all digits, such as self, are skipped; retries run for about five
// seconds.
pid_t findProcess(const std::vector<std::string>& words) {
    std::string wanted;
    for (const std::string& word : words)
        wanted += word + '\0';
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string line = readProcessFile(it->path() / "cmdline");
            const std::string name = it->path().filename();
            if (line == wanted && name.find_first_not_of("0123456789") == std::string::npos)
                return static_cast<pid_t>(std::stoi(name));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool waitForThreadInSyscall(pid_t tid, const std::vector<long>& syscalls, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The first field is the number of the call the thread is blocked in ("running" when
        // it is not in one).
        std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
        // The read of a number fails on text, leaving -1, which matches only when -1 was asked
        // for.
        long number = -1;
        if (file >> number && std::find(syscalls.begin(), syscalls.end(), number) != syscalls.end())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The names are descriptor numbers as text; a process that is gone gives an empty set, since the
// error_code overload does not throw.
std::set<std::string> descriptorsOf(pid_t pid) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        names.insert(entry.path().filename());
    return names;
}

int threadsOf(pid_t pid) {
    int threads = 0;
    std::error_code ec;
    for (auto entry =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
         !ec && entry != std::filesystem::directory_iterator(); entry.increment(ec))
        ++threads;
    return threads;
}

bool listensOn(pid_t pid, int port) {
    // The listening sockets on the port (IPv4 and IPv6), by inode...
    std::set<std::string> listening;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream sockets("/proc/" + std::to_string(pid) + table);
        std::string line;
        std::getline(sockets, line); // the heading
        while (std::getline(sockets, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode))
                continue;
            const std::size_t colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos &&
                std::stoi(local.substr(colon + 1), nullptr, 16) == port)
                listening.insert("socket:[" + inode + "]");
        }
    }
    // ...and whether one of them is the process's own.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        // A socket descriptor's link reads socket:[inode], the form stored above; an unreadable
        // link gives an empty path, which is never in the set.
        if (listening.count(std::filesystem::read_symlink(entry.path(), linkError).string()))
            return true;
    }
    return false;
}

std::set<std::string> settledDescriptorsOf(pid_t pid, const std::set<std::string>& expected) {
    std::set<std::string> held = descriptorsOf(pid);
    // Polls up to 200 times, 10 ms apart, and returns the last set it saw, so the caller compares
    // that set with expected.
    for (int i = 0; i < 200 && held != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held = descriptorsOf(pid);
    }
    return held;
}

bool mapsFile(pid_t pid, const std::string& file) {
    // weakly_canonical resolves symlinks and dots to the form the kernel writes; each maps line
    // ends with its mapping's path, so a suffix match is enough.
    const std::string path = std::filesystem::weakly_canonical(file).string();
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= path.size() &&
            line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

// A line such as "VmRSS:     1234 kB" gives 1234: stol skips the spaces and stops at the unit. -1
// when no line has the label.
long processStatusKiB(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string label = name + ":";
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(label, 0) == 0)
            return std::stol(line.substr(label.size()));
    return -1;
}

// check runs in a child with RLIMIT_NPROC at 0, so any process it tries to create fails. Root is
// not held by that limit, so the child first takes ids 65534, setgid before setuid while it still
// may. Exit codes 3 and 4 mark a set-up that failed, and both give false.
bool holdsWithoutNewProcesses(const std::function<bool()>& check) {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0)
            ::_exit(4);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

LoopbackListener::LoopbackListener(int backlog, const char* address) {
    // An address with a colon is taken as IPv6. The port stays 0, so the kernel picks one, which
    // getsockname reads back.
    bool v6 = std::string(address).find(':') != std::string::npos;
    sockaddr_storage storage{};
    socklen_t length;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, address, &in6->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &in4->sin_addr);
        length = sizeof(sockaddr_in);
    }
    fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        ::close(fd);
        fd = -1;
        return;
    }
    boundPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (fd >= 0)
        ::close(fd);
}

// poll first, so a listener with nothing pending returns -1 after timeoutMs instead of blocking in
// accept4.
int LoopbackListener::accept(int timeoutMs) {
    pollfd watched{fd, POLLIN, 0};
    if (fd < 0 || ::poll(&watched, 1, timeoutMs) != 1)
        return -1;
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

std::vector<int> fillBacklog(const LoopbackListener& listener) {
    sockaddr_in address = loopbackAddress(listener.port());
    std::vector<int> admitted;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Non-blocking, so connect returns at once and the poll below bounds the wait for the
        // handshake to a second.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd watched{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (::poll(&watched, 1, 1000) != 1) {
            // The handshake hangs: the queue is full. Its half-open attempt goes with it.
            ::close(fd);
            return admitted;
        }
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            ::close(fd);
            break;
        }
        admitted.push_back(fd);
    }
    for (int fd : admitted)
        ::close(fd);
    return {};
}

int bindLoopbackNameServer(int second, unsigned seed, std::string& text) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int candidate = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        // With pid 1000 and seed 31, the first attempt has spread 31000, giving 127.53.125.1. Each
        // later attempt moves spread on, so an address already bound elsewhere leads to another
        // one.
        const unsigned spread = static_cast<unsigned>(::getpid()) * seed + attempt * 7919u;
        text = "127." + std::to_string(second) + "." + std::to_string(spread / 250 % 250 + 1) +
               "." + std::to_string(spread % 250 + 1);
        ::inet_pton(AF_INET, text.c_str(), &at.sin_addr);
        if (candidate >= 0 && ::bind(candidate, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
            return candidate;
        if (candidate >= 0)
            ::close(candidate);
    }
    return -1;
}

SilentNameServer::SilentNameServer() {
    // Binds UDP port 53 on a 127.53.x.y address; nothing here reads or answers the queries that
    // arrive there.
    fd = bindLoopbackNameServer(53, 31, text);
}

SilentNameServer::~SilentNameServer() {
    if (fd >= 0)
        ::close(fd);
}

// True once a datagram waits on the socket; the datagram is never read, so later calls stay true.
bool SilentNameServer::queried(int timeoutMs) const {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs) == 1;
}

bool seeAsResolvConf(const std::string& file) {
    return seeInPlaceOf({{file, "/etc/resolv.conf"}});
}

bool seeInPlaceOf(const std::vector<std::pair<std::string, std::string>>& files) {
    // unshare gives the caller its own mount namespace. Marking / recursively private keeps the
    // bind mounts below from spreading to the host. The mounts stay in place for the rest of the
    // process.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    for (const auto& [file, target] : files)
        if (::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    return true;
}

OwnNames::OwnNames(const std::vector<std::string>& loopbackNames) {
    writeFile(resolvConf(),
              "nameserver " + nameServer.address() + "\noptions timeout:30 attempts:5\n");
    std::string hostsText = "127.0.0.1 localhost\n::1 localhost\n";
    for (const std::string& name : loopbackNames)
        hostsText += "127.0.0.1 " + name + "\n";
    writeFile(hosts(), hostsText);
}

bool OwnNames::seeHere() const {
    return seeInPlaceOf({{resolvConf(), "/etc/resolv.conf"}, {hosts(), "/etc/hosts"}});
}

LoopbackUdpPeer::LoopbackUdpPeer() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        boundPort = ntohs(address.sin_port);
}

LoopbackUdpPeer::~LoopbackUdpPeer() {
    if (fd >= 0)
        ::close(fd);
}

std::string LoopbackUdpPeer::receive(int timeoutMs) {
    pollfd watched{fd, POLLIN, 0};
    if (fd < 0 || ::poll(&watched, 1, timeoutMs) != 1)
        return "";
    char buffer[65536];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    ssize_t n =
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0)
        return "";
    // The raw sender address lets reply answer the last datagram's source; before any receive it
    // is empty and reply returns false.
    lastSender.assign(reinterpret_cast<char*>(&sender), sizeof sender);
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool LoopbackUdpPeer::reply(const std::string& bytes) {
    if (lastSender.size() != sizeof(sockaddr_in))
        return false;
    return ::sendto(fd, bytes.data(), bytes.size(), 0,
                    reinterpret_cast<const sockaddr*>(lastSender.data()),
                    sizeof(sockaddr_in)) == static_cast<ssize_t>(bytes.size());
}

// Each poll waits timeoutMs afresh, so the total wait can be longer. A timeout, the end of the
// stream or an error stops the loop with the bytes read so far.
std::string readBytes(int fd, std::size_t n, int timeoutMs) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < n) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, timeoutMs) != 1)
            break;
        std::size_t want = std::min(sizeof buffer, n - bytes.size());
        ssize_t got = ::recv(fd, buffer, want, 0);
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::string selfPath() {
    char buffer[4096];
    // readlink writes no terminator, so one byte is kept free for the NUL added below.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    buffer[n] = '\0';
    return buffer;
}

int run(const std::string& commandLine) {
    // system returns a wait status: -1 and a death by signal both give -1, otherwise the exit
    // code.
    int status = std::system(commandLine.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

namespace {

// Runs a shell command line and collects its standard output: its exit status, -1 when it
// could not run or did not exit.
int capture(const std::string& commandLine, std::string& output) {
    // popen reads standard output only; run puts exec 2>&1 in front so the shell sends standard
    // error there too.
    output.clear();
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe)
        return -1;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

int run(const std::string& commandLine, std::string& output) {
    return capture("exec 2>&1; " + commandLine, output);
}

int installBuild(const std::string& prefix, std::string& output) {
    // `cmake --install` lists what it put where in install_manifest_<component>.txt in the
    // build tree, beside the list of the user's own install. The build's install script runs
    // here from a copy that writes its list into a folder of its own, removed afterwards.
    const std::string build = ONDREL_BINARY_DIR;
    std::string script = readFile(build + "/cmake_install.cmake");
    const std::string listWritten = "file(WRITE \"" + build + "/${CMAKE_INSTALL_MANIFEST}\"";
    const std::size_t at = script.find(listWritten);
    if (at == std::string::npos) {
        output = "no manifest line in " + build + "/cmake_install.cmake";
        return -1;
    }
    TempDir scratch;
    script.replace(at, listWritten.size(),
                   "file(WRITE \"" + scratch.path() + "/${CMAKE_INSTALL_MANIFEST}\"");
    writeFile(scratch.file("cmake_install.cmake"), script);
    // Only the Unspecified component is installed, under prefix. scratch, with the manifest in it,
    // is removed when the function returns.
    return run("cmake -DCMAKE_INSTALL_COMPONENT=Unspecified '-DCMAKE_INSTALL_PREFIX=" + prefix +
                   "' -P '" + scratch.file("cmake_install.cmake") + "'",
               output);
}

std::string runOutput(const std::string& commandLine, int* status) {
    std::string output;
    const int code = capture(commandLine, output);
    if (status)
        *status = code;
    return output;
}

bool makeThrowawayCertificate(const std::string& folder) {
    // Made by the script that makes the real pair, so that the tests run the agent with the
    // certificate users get; valid for two days only. A new RSA key costs up to half a second
    // of CPU and hundreds of tests start an agent each: the test processes of one build share
    // one pair, made again once it is a day old, and each folder gets its own copy.
    namespace fs = std::filesystem;
    const fs::path shared = ONDREL_BINARY_DIR "/tests/throwaway-certificate";
    const char* const names[] = {"plexa_certificate.crt", "plexa_certificate_key.pem"};
    std::error_code ec;
    fs::create_directories(shared, ec);
    // The exclusive lock serialises the test processes of one build: the first to find the pair
    // stale remakes it while the others wait, and then each copies a complete pair.
    const int lock = ::open((shared / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    bool ok = ::flock(lock, LOCK_EX) == 0;
    if (ok) {
        bool fresh = true;
        for (const char* name : names) {
            // A missing file sets ec, which marks the pair stale just as an age of 24 hours does.
            const auto written = fs::last_write_time(shared / name, ec);
            fresh =
                fresh && !ec && fs::file_time_type::clock::now() - written < std::chrono::hours(24);
        }
        if (!fresh)
            ok = run("bash '" ONDREL_SOURCE_DIR "/scripts/make-cert.sh' '" + shared.string() +
                     "' 2 >/dev/null 2>&1") == 0;
        for (const char* name : names) {
            if (ok)
                ok = fs::copy_file(shared / name, fs::path(folder) / name,
                                   fs::copy_options::overwrite_existing, ec) &&
                     !ec;
        }
        // The agent starts only with a key that is its user's alone; a copy over an older file
        // keeps that file's mode.
        if (ok) {
            fs::permissions(fs::path(folder) / names[1],
                            fs::perms::owner_read | fs::perms::owner_write, ec);
            ok = !ec;
        }
    }
    ::close(lock);
    return ok;
}

Deadline::Deadline(unsigned seconds) {
    // alarm sends SIGALRM after seconds, and its default action ends the process; the destructor
    // cancels it with alarm(0).
    alarm(seconds);
}

Deadline::~Deadline() {
    alarm(0);
}

uid_t ordinaryUser() {
    // As root the tests act as uid 65534, otherwise as the current user.
    return geteuid() == 0 ? 65534 : geteuid();
}

gid_t ordinaryGroup() {
    return geteuid() == 0 ? 65534 : getegid();
}

// body's return value becomes the child's exit status, of which only the low 8 bits reach the
// parent. 100 marks a failed drop of identity, and -1 a failed fork or an abnormal end. setgroups
// and setgid come before setuid, which would take away the right to change them.
int statusInChild(const std::function<int()>& body, bool asOrdinaryUser) {
    pid_t child = fork();
    if (child == 0) {
        if (asOrdinaryUser && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(ordinaryGroup()) != 0 ||
             setuid(ordinaryUser()) != 0))
            _exit(100);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace testsupport
