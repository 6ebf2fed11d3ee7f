// HTTPS GET over the wire against the real agent binary, next to curl(1) in the same run: one
// body of 10 MiB, and 1,000 bodies of 1 KiB each. Both fetch from the same `openssl s_server
// -WWW` on 127.0.0.1 (throwaway certificates; the server closes every connection, so every
// request is a new TLS connection) and trust the same test CA: the agent through "cacert.pem"
// beside its binary, curl through --cacert. The agent's side is HTTPSGET requests, one at a
// time, each reply received whole and checked; curl's is one invocation for the 1,000 (a
// --config list), its bodies written to /dev/null.
//
// Throughput counts the body bytes on wall-clock time; the closing lines give each side's
// median iteration, its ratio to curl's, and the machine's load average before and after.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "benchagent.h"
#include "serverprocess.h"
#include "testpki.h"
#include "testsupport.h"
#include "wireframes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t HTTPSGET = 0xA1B4;
constexpr std::size_t kBigBody = 10 * 1024 * 1024;
constexpr int kSmallBodies = 1000;
constexpr std::size_t kSmallBody = 1024;

// Printable bytes (a body is a text: it ends at its first zero byte).
std::string letters(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(n, 'a');
    for (char& c : text)
        c = static_cast<char>('a' + random() % 26);
    return text;
}

// The served files, the TLS server and the agent, made once.
struct Setup {
    Setup() : agent("ondrel-https-bench", 600000) {
        loadBefore = bench::loadAverage();
        if (!pki.make(dir.path()))
            throw std::runtime_error("openssl could not make the test certificates");
        fs::create_directories(dir.file("www/small"));
        std::ofstream(dir.file("www/big.txt"), std::ios::binary) << letters(kBigBody, 1);
        std::ofstream list(dir.file("small.curl"));
        for (int i = 0; i < kSmallBodies; ++i) {
            const std::string name = "small/" + std::to_string(i) + ".txt";
            std::ofstream(dir.file("www/" + name), std::ios::binary)
                << letters(kSmallBody, 100 + i);
            smallNames.push_back(name);
        }
        const int port = testsupport::freeLoopbackPort();
        server = std::make_unique<testsupport::ServerProcess>(
            std::vector<std::string>{"openssl", "s_server", "-quiet", "-WWW", "-accept",
                                     "127.0.0.1:" + std::to_string(port), "-cert", pki.serverCert,
                                     "-key", pki.serverKey},
            port, dir.file("www"));
        if (!server->ready())
            throw std::runtime_error("openssl s_server did not start");
        base = "https://127.0.0.1:" + std::to_string(port) + "/";
        for (const std::string& name : smallNames)
            list << "url = \"" << base << name << "\"\noutput = \"/dev/null\"\n";
        fs::copy_file(pki.caCert, agent.folder() + "/cacert.pem");
    }

    testsupport::TempDir dir;
    testsupport::TestPKI pki;
    bench::BenchAgent agent;
    std::unique_ptr<testsupport::ServerProcess> server;
    std::string base;
    std::vector<std::string> smallNames;
    std::string loadBefore;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

std::map<std::string, std::vector<double>>& seconds() {
    static std::map<std::string, std::vector<double>> all;
    return all;
}

template <class Body>
void timed(benchmark::State& state, const char* name, std::size_t bytes, Body body) {
    setup();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds()[name].push_back(elapsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// curl(1) with the arguments; its exit status.
int curl(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"curl", "--silent", "--show-error", "--fail", "--cacert", setup().pki.caCert});
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One HTTPSGET; the body's length, or -1 when the transfer failed.
long agentGet(const std::string& url) {
    const wireframes::Frame request =
        wireframes::message(HTTPSGET).text(url).text("").text("").text("").text("").i32(60).u32(0);
    wireframes::Reply reply = setup().agent.exchange(request);
    if (reply.u8() != 1)
        return -1;
    return static_cast<long>(reply.text().size());
}

void BM_CurlBig(benchmark::State& state) {
    timed(state, "curl 10 MiB", kBigBody, [&state] {
        if (curl({"--output", "/dev/null", setup().base + "big.txt"}) != 0)
            state.SkipWithError("curl failed");
    });
}

void BM_AgentBig(benchmark::State& state) {
    timed(state, "HTTPSGET 10 MiB", kBigBody, [&state] {
        if (agentGet(setup().base + "big.txt") != static_cast<long>(kBigBody))
            state.SkipWithError("HTTPSGET failed");
    });
}

void BM_CurlSmall(benchmark::State& state) {
    timed(state, "curl 1000 x 1 KiB", kSmallBodies * kSmallBody, [&state] {
        if (curl({"--config", setup().dir.file("small.curl")}) != 0)
            state.SkipWithError("curl failed");
    });
}

void BM_AgentSmall(benchmark::State& state) {
    timed(state, "HTTPSGET 1000 x 1 KiB", kSmallBodies * kSmallBody, [&state] {
        for (const std::string& name : setup().smallNames)
            if (agentGet(setup().base + name) != static_cast<long>(kSmallBody)) {
                state.SkipWithError(("HTTPSGET failed: " + name).c_str());
                return;
            }
    });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void report() {
    struct Pair {
        const char* agent;
        const char* baseline;
        std::size_t bytes;
    };
    std::printf("\nload average before %s, after %s (%u cores)\n", setup().loadBefore.c_str(),
                bench::loadAverage().c_str(), std::thread::hardware_concurrency());
    for (const Pair& p :
         {Pair{"HTTPSGET 10 MiB", "curl 10 MiB", kBigBody},
          Pair{"HTTPSGET 1000 x 1 KiB", "curl 1000 x 1 KiB", kSmallBodies * kSmallBody}}) {
        const double agent = median(seconds()[p.agent]);
        const double baseline = median(seconds()[p.baseline]);
        if (agent <= 0 || baseline <= 0)
            continue;
        const double mb = static_cast<double>(p.bytes) / (1024.0 * 1024.0);
        std::printf("%-22s %8.3f s %8.2f MB/s   %-18s %8.3f s %8.2f MB/s   ratio %.2fx\n", p.agent,
                    agent, mb / agent, p.baseline, baseline, mb / baseline, baseline / agent);
    }
}

} // namespace

// Each side right after its baseline; three iterations each, the median reported.
BENCHMARK(BM_CurlBig)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentBig)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlSmall)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentSmall)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();
    return 0;
}
