// The agent's request road against the bare library: one small request's round trip, and
// pipelined small requests over one and over eight connections, each measured against the
// minimal libwebsockets TLS echo server in the same run, with the same certificate and the
// same client.
//
// The agent's WebSocket application runs in this process with its worker thread; it takes
// its certificate from beside this executable (a throwaway one is made there when missing).
#include "echoserver.h"
#include "quboagentwebsocket.h"
#include "testsupport.h"
#include "utils/path.h"
#include "wireframes.h"
#include "wsclient.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum class Target { Agent, Echo };

int agentPort = 0;
int echoPort = 0;

using testsupport::freeLoopbackPort;

// A small message the terminal answers at once with its 9-byte header.
const std::string& smallRequest() {
    static const std::string request = wireframes::message(0x0485).bytes();
    return request;
}

int portOf(Target target) {
    return target == Target::Agent ? agentPort : echoPort;
}

void roundTrip(benchmark::State& state, Target target) {
    testsupport::WsClient client;
    if (!client.connect(portOf(target))) {
        state.SkipWithError(("connect: " + client.lastError()).c_str());
        return;
    }
    std::string reply;
    for (auto _ : state) {
        if (!client.exchange(smallRequest(), reply)) {
            state.SkipWithError("no reply");
            return;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}

// Each iteration sends a batch on every connection, then takes every reply.
void pipelined(benchmark::State& state, Target target) {
    const int connections = static_cast<int>(state.range(0));
    constexpr int batch = 64;
    std::vector<std::unique_ptr<testsupport::WsClient>> clients;
    for (int i = 0; i < connections; ++i) {
        clients.push_back(std::make_unique<testsupport::WsClient>());
        if (!clients.back()->connect(portOf(target))) {
            state.SkipWithError("connect failed");
            return;
        }
    }
    std::string reply;
    for (auto _ : state) {
        for (auto& client : clients)
            for (int i = 0; i < batch; ++i)
                client->sendBinary(smallRequest());
        for (auto& client : clients)
            for (int i = 0; i < batch; ++i)
                if (client->receive(reply) != testsupport::WsResult::Ok) {
                    state.SkipWithError("reply missing");
                    return;
                }
    }
    state.SetItemsProcessed(state.iterations() * connections * batch);
}

void BM_RoundTrip_Agent(benchmark::State& state) {
    roundTrip(state, Target::Agent);
}
void BM_RoundTrip_Echo(benchmark::State& state) {
    roundTrip(state, Target::Echo);
}
void BM_Pipelined_Agent(benchmark::State& state) {
    pipelined(state, Target::Agent);
}
void BM_Pipelined_Echo(benchmark::State& state) {
    pipelined(state, Target::Echo);
}

BENCHMARK(BM_RoundTrip_Agent)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RoundTrip_Echo)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Pipelined_Agent)->Arg(1)->Arg(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Pipelined_Echo)->Arg(1)->Arg(8)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const std::string dir = utils::path::executableDir();
    const std::string cert = dir + "plexa_certificate.crt";
    const std::string key = dir + "plexa_certificate_key.pem";
    if ((!std::filesystem::exists(cert) || !std::filesystem::exists(key)) &&
        !testsupport::makeThrowawayCertificate(dir)) {
        std::fprintf(stderr, "cannot make a certificate in %s\n", dir.c_str());
        return 1;
    }

    auto agent = std::make_unique<QuboAgentWebSocket>();
    agentPort = freeLoopbackPort();
    if (agent->start(agentPort) != 0) {
        std::fprintf(stderr, "the agent did not start on port %d\n", agentPort);
        return 1;
    }

    bench::EchoServerControl control;
    echoPort = freeLoopbackPort();
    int echoResult = 0;
    std::thread echo([&] { echoResult = bench::runEchoServer(echoPort, cert, key, control); });
    while (!control.ready && echoResult == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    if (echoResult == 0)
        benchmark::RunSpecifiedBenchmarks();
    else
        std::fprintf(stderr, "the echo server did not start on port %d\n", echoPort);

    control.stop = true;
    echo.join();
    agent->stopPingServer();
    agent.reset();
    benchmark::Shutdown();
    return echoResult == 0 ? 0 : 1;
}
