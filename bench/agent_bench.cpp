// The agent's request road against the bare library, measured from outside: the real agent
// binary and the bare libwebsockets TLS echo server (echoserver.h), each a process of its own,
// both pinned to the same CPU (only one of them is driven at a time, and two CPUs of a shared
// machine would carry different loads), driven by clients pinned to the remaining CPUs.
//
// Every figure is taken in slots that alternate between the two servers (agent then echo, echo
// then agent, ...), so the load of a shared machine falls on both alike, and is reported beside
// the echo server's with the ratio (the median of the rounds' ratios):
// - rt: the round trip of one small request on one connection;
// - rps: pipelined small requests per second on 1 and on 8 connections, a client thread per
//   connection keeping 64 to 128 requests in flight, each request in a TLS record of its own (as
//   a browser sends its messages), a batch of 64 corked into a few TCP segments;
// - cpu: the server's CPU time per request, from /proc/<pid>/task/*/schedstat over the slot;
// - client_cpu: the client's CPU time per request, which must stay below the server's (else
//   the client, not the server, sets the pace).
// Two small requests: FLUSHMESSAGES (answered with its 9-byte header) and the get-version
// action. The echo server answers each with the request's own bytes.
//
// The servers' CPU: ONDREL_BENCH_SERVER_CPU, else the last CPU this process may use; the client
// gets the others.
#include "benchagent.h"
#include "benchcpu.h"
#include "echoprocess.h"
#include "testsupport.h"
#include "wireframes.h"
#include "wsclient.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 21;
constexpr auto kSlot = std::chrono::milliseconds(200);
constexpr int kBatch = 64;

enum class Request { Flush, Version };

const std::string& requestBytes(Request request) {
    static const std::string flush = wireframes::message(0x0485).bytes();
    static const std::string version = wireframes::action("get-version").bytes();
    return request == Request::Flush ? flush : version;
}

using bench::median;
using bench::pinProcess;
using bench::processTimes;
using bench::SchedTimes;
using bench::threadCpuNs;

struct Server {
    const char* name;
    int port;
    pid_t pid;
};

Server agentServer{"agent", 0, -1};
Server echoServer{"echo", 0, -1};

// What one slot measured.
struct Slot {
    double seconds = 0;
    double requests = 0;
    SchedTimes server;
    double clientCpuNs = 0;
};

// Connections of one client to one server, kept over the rounds.
using Connections = std::vector<std::unique_ptr<testsupport::WsClient>>;

Connections connect(const Server& server, int count) {
    Connections clients;
    testsupport::WsClientOptions options;
    options.timeoutMs = 60000;
    options.readAhead = true; // the client's reads must not set the pace
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<testsupport::WsClient>());
        if (!clients.back()->connect(server.port, options))
            throw std::runtime_error(std::string("cannot connect to the ") + server.name + ": " +
                                     clients.back()->lastError());
    }
    return clients;
}

Slot roundTripSlot(const Server& server, testsupport::WsClient& client, Request request) {
    Slot slot;
    std::string reply;
    const SchedTimes before = processTimes(server.pid);
    const double clientBefore = threadCpuNs();
    const auto start = Clock::now();
    const auto end = start + kSlot;
    while (Clock::now() < end) {
        if (!client.exchange(requestBytes(request), reply))
            throw std::runtime_error(std::string("no reply from the ") + server.name);
        ++slot.requests;
    }
    slot.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    slot.clientCpuNs = threadCpuNs() - clientBefore;
    slot.server = processTimes(server.pid) - before;
    return slot;
}

// One connection's share of a pipelined slot: two batches in flight, one more for every batch
// answered, until the slot ends; then what is in flight is taken.
void pipelineOn(testsupport::WsClient& client, const std::string& frame, Clock::time_point end,
                double& requests, double& cpuNs, bool& failed) {
    const double before = threadCpuNs();
    std::string reply;
    int inFlight = 0;
    // A batch leaves in a few segments, each request still a TLS record of its own: the
    // client does not pay a segment (and a wake-up of the server) per request.
    auto send = [&] {
        client.cork(true);
        bool sent = true;
        for (int i = 0; i < kBatch && sent; ++i)
            sent = client.sendRaw(frame);
        client.cork(false);
        inFlight += kBatch;
        return sent;
    };
    failed = !send() || !send();
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    while (!failed && inFlight > 0) {
        for (int i = 0; i < kBatch && !failed;) {
            // Replies are taken as they have gathered: waiting for each one would cost the client
            // a wake-up per reply, more than the server spends on it.
            const testsupport::WsResult result = client.receive(reply, 0);
            if (result == testsupport::WsResult::Timeout && Clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                continue;
            }
            failed = result != testsupport::WsResult::Ok;
            --inFlight;
            ++requests;
            ++i;
        }
        if (!failed && Clock::now() < end)
            failed = !send();
    }
    cpuNs = threadCpuNs() - before;
}

Slot pipelinedSlot(const Server& server, Connections& clients, const std::string& frame) {
    const size_t count = clients.size();
    std::vector<double> requests(count, 0), cpu(count, 0);
    std::unique_ptr<bool[]> failed(new bool[count]());
    Slot slot;
    const SchedTimes before = processTimes(server.pid);
    const auto start = Clock::now();
    const auto end = start + kSlot;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i)
        threads.emplace_back(pipelineOn, std::ref(*clients[i]), std::cref(frame), end,
                             std::ref(requests[i]), std::ref(cpu[i]), std::ref(failed[i]));
    for (auto& thread : threads)
        thread.join();
    slot.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    slot.server = processTimes(server.pid) - before;
    for (size_t i = 0; i < count; ++i) {
        if (failed[i])
            throw std::runtime_error(std::string("replies missing from the ") + server.name);
        slot.requests += requests[i];
        slot.clientCpuNs += cpu[i];
    }
    return slot;
}

// Runs kRounds rounds of one slot on each server, alternating which goes first, and reports
// both servers' figures and their ratios.
template <class RunSlot> void sideBySide(benchmark::State& state, bool roundTrip, RunSlot runSlot) {
    std::vector<double> agentRate, echoRate, agentCpu, echoCpu, agentClient, echoClient;
    std::vector<double> agentBusy, echoBusy, agentWaiting, echoWaiting;
    double elapsed = 0;
    for (auto _ : state) {
        runSlot(agentServer); // warm-up, not counted
        runSlot(echoServer);
        for (int round = 0; round < kRounds; ++round) {
            Slot agent, echo;
            if (round % 2 == 0) {
                agent = runSlot(agentServer);
                echo = runSlot(echoServer);
            } else {
                echo = runSlot(echoServer);
                agent = runSlot(agentServer);
            }
            elapsed += agent.seconds + echo.seconds;
            agentRate.push_back(agent.requests / agent.seconds);
            echoRate.push_back(echo.requests / echo.seconds);
            agentCpu.push_back(agent.server.onCpu / agent.requests / 1000);
            echoCpu.push_back(echo.server.onCpu / echo.requests / 1000);
            agentBusy.push_back(agent.server.onCpu / 1e9 / agent.seconds);
            echoBusy.push_back(echo.server.onCpu / 1e9 / echo.seconds);
            agentWaiting.push_back(agent.server.waiting / 1e9 / agent.seconds);
            echoWaiting.push_back(echo.server.waiting / 1e9 / echo.seconds);
            agentClient.push_back(agent.clientCpuNs / agent.requests / 1000);
            echoClient.push_back(echo.clientCpuNs / echo.requests / 1000);
        }
        state.SetIterationTime(elapsed);
    }
    std::vector<double> rateRatio, cpuRatio;
    for (size_t i = 0; i < agentRate.size(); ++i) {
        rateRatio.push_back(agentRate[i] / echoRate[i]);
        cpuRatio.push_back(agentCpu[i] / echoCpu[i]);
    }
    auto pair = [&state](const std::string& name, const std::vector<double>& agent,
                         const std::vector<double>& echo) {
        state.counters["agent_" + name] = median(agent);
        state.counters["echo_" + name] = median(echo);
    };
    if (roundTrip) {
        // Time per request; a ratio above 1 is the agent slower.
        state.counters["agent_rt_us"] = 1e6 / median(agentRate);
        state.counters["echo_rt_us"] = 1e6 / median(echoRate);
        std::vector<double> rtRatio;
        for (double ratio : rateRatio)
            rtRatio.push_back(1 / ratio);
        state.counters["rt_ratio"] = median(rtRatio);
    } else {
        pair("rps", agentRate, echoRate);
        state.counters["rps_ratio"] = median(rateRatio);
    }
    pair("cpu_us", agentCpu, echoCpu);
    state.counters["cpu_ratio"] = median(cpuRatio);
    // The share of the slot the server ran, and the share it waited for its CPU: a pipelined
    // server near 1 is the bottleneck, as it should be; waiting is the machine's other load.
    pair("busy", agentBusy, echoBusy);
    pair("cpu_waiting", agentWaiting, echoWaiting);
    pair("client_cpu_us", agentClient, echoClient);
    state.SetLabel("load " + bench::loadAverage());
}

void BM_RoundTrip(benchmark::State& state) {
    const auto request = static_cast<Request>(state.range(0));
    Connections agent = connect(agentServer, 1);
    Connections echo = connect(echoServer, 1);
    sideBySide(state, true, [&](const Server& server) {
        return roundTripSlot(server, server.pid == agentServer.pid ? *agent[0] : *echo[0], request);
    });
}

void BM_Pipelined(benchmark::State& state) {
    const auto request = static_cast<Request>(state.range(0));
    const int connections = static_cast<int>(state.range(1));
    const std::string frame =
        testsupport::WsClient::frame(testsupport::WsClient::Binary, requestBytes(request), true);
    Connections agent = connect(agentServer, connections);
    Connections echo = connect(echoServer, connections);
    sideBySide(state, false, [&](const Server& server) {
        return pipelinedSlot(server, server.pid == agentServer.pid ? agent : echo, frame);
    });
}

// Arguments: request (0 FLUSHMESSAGES, 1 get-version)[, connections].
BENCHMARK(BM_RoundTrip)->ArgName("version")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Pipelined)
    ->ArgNames({"version", "connections"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Iterations(1)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    bench::CpuSplit cpus;
    if (!bench::startWithOwnServerCpu(&argc, argv, cpus))
        return 1;
    const int serverCpu = cpus.serverCpu;
    cpu_set_t client = cpus.client;

    try {
        bench::BenchAgent agent("ondrel-agent-bench");
        // Its first client goes: an idle connection would cost the agent's passes a descriptor
        // more to poll than the echo server's.
        agent.client.disconnect();
        pinProcess(agent.processId(), serverCpu);
        bench::EchoProcess echo(agent.folder(), [serverCpu] { pinProcess(::getpid(), serverCpu); });
        sched_setaffinity(0, sizeof client, &client);
        agentServer = {"agent", agent.port, agent.processId()};
        echoServer = {"echo", echo.port, echo.processId()};
        std::printf("agent and echo on CPU %d, client on the other %d\n", serverCpu,
                    CPU_COUNT(&client));
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
