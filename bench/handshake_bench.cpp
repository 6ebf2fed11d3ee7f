// The cost of a new connection to the real agent while another local user holds many loopback
// connections: the agent looks up the owner of each peer's socket as it accepts it, and that
// lookup must not grow with the kernel's socket table, which every user of the machine fills.
//
// A holder process, as another user ("nobody" when this one is root), keeps 9,000 idle
// connections to a listener of its own on 127.0.0.1 (18,000 sockets in the table) or none, as
// the benchmark tells it. One handshake is a new TLS WebSocket connection to the agent (TCP
// connect, TLS, HTTP upgrade) until the first reply of a get-version. The bare libwebsockets
// echo server (echoserver.h) is measured alike, its first reply being its echo: what a large
// table costs the kernel and the client, with no owner lookup at all.
//
// Slots of handshakes alternate between the table sizes in the order without, with, with,
// without, ... (each round's pair in the other order than the last, and the holder changes
// sides once a round), and within each side between the agent and the echo server, so the
// load of a shared machine falls on all alike. Reported per server: the median handshake of
// each side (ms), the server's CPU per handshake, and the ratios with / without (the median of
// the rounds' ratios); the holder's connections close with a reset, so that no TIME_WAIT
// entries are left in the table of the side without.
//
// The servers share one CPU (ONDREL_BENCH_SERVER_CPU, else the last), the client and the
// holder take the others.
#include "benchagent.h"
#include "benchcpu.h"
#include "echoprocess.h"
#include "testsupport.h"
#include "wireframes.h"
#include "wsclient.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHeld = 9000;
constexpr int kRounds = 15;
constexpr auto kSlot = std::chrono::milliseconds(400);
// The holder's longest time to open or close its connections.
constexpr int kHolderTimeoutMs = 60000;

// A socket that closes with a reset: no TIME_WAIT entry stays behind in the table.
void closeAtOnce(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// The holder's side: answers each command byte on `commands` with one byte on `answers` ('k'
// done, 'f' failed): 'o' opens kHeld connections, 'c' closes them; end of input ends it.
int holdConnections(int commands, int answers) {
    std::vector<int> held;
    held.reserve(2 * kHeld);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = testsupport::loopbackAddress(0);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    char command = 0;
    while (::read(commands, &command, 1) == 1) {
        bool ok = true;
        if (command == 'o') {
            // Each connect is accepted at once: the listener's queue never fills, so no
            // handshake waits for a retransmission.
            for (int i = 0; i < kHeld && ok; ++i) {
                const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                ok = client >= 0 &&
                     ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                const int server = ok ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
                ok = ok && server >= 0;
                if (client >= 0)
                    held.push_back(client);
                if (server >= 0)
                    held.push_back(server);
            }
        } else if (command == 'c') {
            for (int fd : held)
                closeAtOnce(fd);
            held.clear();
        }
        const char answer = ok ? 'k' : 'f';
        if (::write(answers, &answer, 1) != 1)
            break;
    }
    return 0;
}

// The holder as a child process of another user, ended with this process.
class Holder {
public:
    Holder() {
        int down[2], up[2];
        if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        pid = ::fork();
        if (pid < 0)
            throw std::runtime_error("no holder process");
        if (pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            // Two descriptors a connection and some to spare; only root may raise the hard
            // limit, and the limit stays with the user change.
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            const rlim_t wanted = 2 * kHeld + 256;
            if (limit.rlim_max < wanted)
                limit.rlim_max = wanted;
            limit.rlim_cur = wanted;
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                ::_exit(2);
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(3);
            // Set after the user change, which clears it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::_exit(holdConnections(down[0], up[1]));
        }
        ::close(down[0]);
        ::close(up[1]);
        commands = down[1];
        answers = up[0];
    }
    ~Holder() {
        ::close(commands);
        ::close(answers);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    void open() { order('o', "open"); }
    void close() { order('c', "close"); }

private:
    void order(char command, const char* what) {
        char answer = 0;
        pollfd done{answers, POLLIN, 0};
        if (::write(commands, &command, 1) != 1 || ::poll(&done, 1, kHolderTimeoutMs) != 1 ||
            ::read(answers, &answer, 1) != 1 || answer != 'k')
            throw std::runtime_error(std::string("the holder could not ") + what + " " +
                                     std::to_string(kHeld) + " connections");
    }

    pid_t pid = -1;
    int commands = -1;
    int answers = -1;
};

// Lines of the kernel's TCP tables (IPv4 and IPv6) of this network namespace: its sockets.
int tableSockets() {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the header
        while (std::getline(in, line))
            ++count;
    }
    return count;
}

struct Server {
    const char* name;
    int port;
    pid_t pid;
    std::string request; // what is sent on the new connection; its first reply ends it
};

struct Slot {
    std::vector<double> handshakesMs;
    double serverCpuUs = 0; // per handshake
};

Slot handshakeSlot(const Server& server) {
    Slot slot;
    const bench::SchedTimes before = bench::processTimes(server.pid);
    const auto end = Clock::now() + kSlot;
    while (Clock::now() < end) {
        testsupport::WsClient client;
        testsupport::WsClientOptions options;
        options.timeoutMs = 10000;
        std::string reply;
        const auto start = Clock::now();
        if (!client.connect(server.port, options) || !client.exchange(server.request, reply))
            throw std::runtime_error(std::string("no handshake with the ") + server.name + ": " +
                                     client.lastError());
        slot.handshakesMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        client.disconnect();
    }
    const bench::SchedTimes used = bench::processTimes(server.pid) - before;
    slot.serverCpuUs = used.onCpu / 1000 / static_cast<double>(slot.handshakesMs.size());
    return slot;
}

Server agentServer{"agent", 0, -1, {}};
Server echoServer{"echo", 0, -1, {}};
Holder* holder = nullptr;

// The figures of one server over the rounds, each side's slot medians and the rounds' ratios.
struct Figures {
    std::vector<double> withoutMs, withMs, withoutCpu, withCpu, ratio, cpuRatio;
    void add(const Slot& without, const Slot& with) {
        withoutMs.push_back(bench::median(without.handshakesMs));
        withMs.push_back(bench::median(with.handshakesMs));
        withoutCpu.push_back(without.serverCpuUs);
        withCpu.push_back(with.serverCpuUs);
        ratio.push_back(withMs.back() / withoutMs.back());
        cpuRatio.push_back(withCpu.back() / withoutCpu.back());
    }
    void report(benchmark::State& state, const std::string& name) const {
        state.counters[name + "_without_ms"] = bench::median(withoutMs);
        state.counters[name + "_with_ms"] = bench::median(withMs);
        state.counters[name + "_ratio"] = bench::median(ratio);
        state.counters[name + "_cpu_without_us"] = bench::median(withoutCpu);
        state.counters[name + "_cpu_with_us"] = bench::median(withCpu);
        state.counters[name + "_cpu_ratio"] = bench::median(cpuRatio);
    }
};

void BM_HandshakeBesideHeldConnections(benchmark::State& state) {
    Figures agent, echo;
    double elapsed = 0;
    int tableWithout = 0, tableWith = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        // Both servers, in the order of the round; the holder already holds what the side
        // wants.
        auto side = [](int round, Slot& agentSlot, Slot& echoSlot) {
            if (round % 2 == 0) {
                agentSlot = handshakeSlot(agentServer);
                echoSlot = handshakeSlot(echoServer);
            } else {
                echoSlot = handshakeSlot(echoServer);
                agentSlot = handshakeSlot(agentServer);
            }
        };
        Slot warmAgent, warmEcho;
        side(0, warmAgent, warmEcho); // warm-up, not counted
        tableWithout = tableSockets();
        bool holding = false;
        for (int round = 0; round < kRounds; ++round) {
            Slot agentWithout, echoWithout, agentWith, echoWith;
            // Without then with on even rounds, with then without on odd ones: the holder
            // changes once between the round's two sides.
            for (const bool wantHeld : {round % 2 != 0, round % 2 == 0}) {
                if (wantHeld != holding) {
                    wantHeld ? holder->open() : holder->close();
                    holding = wantHeld;
                    if (holding)
                        tableWith = tableSockets();
                }
                if (wantHeld)
                    side(round, agentWith, echoWith);
                else
                    side(round, agentWithout, echoWithout);
            }
            agent.add(agentWithout, agentWith);
            echo.add(echoWithout, echoWith);
        }
        if (holding)
            holder->close();
        elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(elapsed);
    }
    agent.report(state, "agent");
    echo.report(state, "echo");
    state.counters["table_without"] = tableWithout;
    state.counters["table_with"] = tableWith;
    state.SetLabel("load " + bench::loadAverage());
}

BENCHMARK(BM_HandshakeBesideHeldConnections)->Iterations(1)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    bench::CpuSplit cpus;
    if (!bench::startWithOwnServerCpu(&argc, argv, cpus))
        return 1;
    if (::geteuid() != 0)
        std::printf("not root: the held connections are this user's own\n");
    try {
        // First, while this process has no other children or descriptors to hand down.
        Holder held;
        holder = &held;
        bench::BenchAgent agent("ondrel-handshake-bench");
        agent.client.disconnect();
        bench::pinProcess(agent.processId(), cpus.serverCpu);
        const int serverCpu = cpus.serverCpu;
        bench::EchoProcess echo(agent.folder(),
                                [serverCpu] { bench::pinProcess(::getpid(), serverCpu); });
        sched_setaffinity(0, sizeof cpus.client, &cpus.client);
        agentServer = {"agent", agent.port, agent.processId(),
                       wireframes::action("get-version").bytes()};
        echoServer = {"echo", echo.port, echo.processId(),
                      wireframes::action("get-version").bytes()};
        std::printf("agent and echo on CPU %d, client and holder on the other %d\n", serverCpu,
                    CPU_COUNT(&cpus.client));
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
