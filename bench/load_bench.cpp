// Load on the real agent against the minimal libwebsockets TLS echo server, in the same run:
// 64 connections at once, each sending 10,000 small requests back to back before it reads any
// reply, then taking every reply and checking that each came once and in order. Each
// repetition starts its server afresh in a process of its own, so its peak resident memory
// (VmHWM) is that run's. Reported: requests per second and peak memory, medians of three
// repetitions; the load average of the machine beside them, since it is shared.
//
// The agent's reply to a FLUSHMESSAGES carries the request's component handle, which numbers
// the requests of a connection; the echo server answers each request with its own bytes.
#include "benchagent.h"
#include "echoprocess.h"
#include "testsupport.h"
#include "wireframes.h"
#include "wsclient.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Connections = 64;
constexpr int RequestsEach = 10000;
constexpr std::uint16_t FLUSHMESSAGES = 0x0485;

// The echo server in a child process of its own, with a throwaway certificate.
class EchoWithCertificate {
public:
    EchoWithCertificate() : echo(certificateIn(dir)) {}
    pid_t processId() const { return echo.processId(); }
    int port() const { return echo.port; }

private:
    static const std::string& certificateIn(const testsupport::TempDir& folder) {
        if (!testsupport::makeThrowawayCertificate(folder.path()))
            throw std::runtime_error("no certificate");
        return folder.path();
    }

    testsupport::TempDir dir;
    bench::EchoProcess echo;
};

enum class Target { Agent, Echo };

std::string request(Target target, int connection, int number) {
    // Handle 1 is the terminal's own; the others name no child hook and are answered as made.
    return wireframes::message(FLUSHMESSAGES, static_cast<std::uint16_t>(number + 2),
                               "L" + std::to_string(connection), "T")
        .bytes();
}

bool replyFits(Target target, int connection, int number, const std::string& reply) {
    if (target == Target::Echo)
        return reply == request(target, connection, number);
    wireframes::Reply parsed(reply);
    return parsed.status() == 200 && parsed.tag() == 2 && parsed.id() == FLUSHMESSAGES &&
           parsed.handle() == static_cast<std::uint16_t>(number + 2) && parsed.size() == 9;
}

// All connections start sending together.
class StartLine {
public:
    void arrive() {
        std::unique_lock<std::mutex> hold(mutex);
        ++arrived;
        changed.notify_all();
        changed.wait(hold, [this] { return started; });
    }
    void waitFor(int count) {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return arrived >= count; });
    }
    void start() {
        std::lock_guard<std::mutex> hold(mutex);
        started = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool started = false;
};

// One connection's part: "" when every reply came once and in order.
std::string driveConnection(Target target, int port, int connection, StartLine& line) {
    testsupport::WsClient client;
    const bool connected = bench::connectWithin(client, port, 20);
    line.arrive();
    if (!connected)
        return "connect: " + client.lastError();
    for (int i = 0; i < RequestsEach; ++i)
        if (!client.sendBinary(request(target, connection, i)))
            return "request " + std::to_string(i) + ": " + client.lastError();
    std::string reply;
    for (int i = 0; i < RequestsEach; ++i) {
        if (client.receive(reply) != testsupport::WsResult::Ok)
            return "reply " + std::to_string(i) + ": " + client.lastError();
        if (!replyFits(target, connection, i, reply))
            return "reply " + std::to_string(i) + " out of order or wrong";
    }
    if (client.receive(reply, 200) != testsupport::WsResult::Timeout)
        return "a reply more than requests";
    return "";
}

void load(benchmark::State& state, Target target) {
    for (auto _ : state) {
        std::unique_ptr<bench::BenchAgent> agent;
        std::unique_ptr<EchoWithCertificate> echo;
        int port = 0;
        pid_t pid = -1;
        try {
            if (target == Target::Agent) {
                agent = std::make_unique<bench::BenchAgent>("ondrel-load-bench");
                agent->client.disconnect();
                port = agent->port;
                pid = agent->processId();
            } else {
                echo = std::make_unique<EchoWithCertificate>();
                port = echo->port();
                pid = echo->processId();
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }

        StartLine line;
        std::vector<std::string> failures(Connections);
        std::vector<std::thread> threads;
        for (int c = 0; c < Connections; ++c)
            threads.emplace_back([&, c] { failures[c] = driveConnection(target, port, c, line); });
        line.waitFor(Connections);
        const auto start = std::chrono::steady_clock::now();
        line.start();
        for (std::thread& thread : threads)
            thread.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int c = 0; c < Connections; ++c)
            if (!failures[c].empty()) {
                state.SkipWithError(
                    ("connection " + std::to_string(c) + ": " + failures[c]).c_str());
                return;
            }
        state.SetIterationTime(seconds);
        state.counters["requests_per_s"] = Connections * RequestsEach / seconds;
        state.counters["peak_MiB"] = testsupport::processStatusKiB(pid, "VmHWM") / 1024.0;
    }
}

void BM_Load_Agent(benchmark::State& state) {
    load(state, Target::Agent);
}
void BM_Load_Echo(benchmark::State& state) {
    load(state, Target::Echo);
}

BENCHMARK(BM_Load_Agent)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Echo)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("load average at start", bench::loadAverage());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("load average at end: %s\n", bench::loadAverage().c_str());
    benchmark::Shutdown();
    return 0;
}
