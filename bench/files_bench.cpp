// Reading and writing a 256 MiB file over the wire in 1 MiB FILEREAD / FILEWRITE requests,
// against the real agent binary, next to the echo baseline (a bare libwebsockets TLS server
// that sends every message back) in the same run. Each iteration moves 256 MiB; the figures
// are bytes per second of file data (for the echo, of one direction).
//
// The echo moves each megabyte both ways, the file requests one way (FILEWRITE in the
// request, FILEREAD in the reply). The write includes creating the file and closing it,
// both of which flush it to the device.
//
// The agent binary (ONDREL_EXECUTABLE, set by the build) runs from a temporary folder under
// $ONDREL_BENCH_DIR, else $TMPDIR, else /tmp, with a throwaway certificate; the file lives in the
// same folder.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "echoserver.h"
#include "testsupport.h"
#include "wireframes.h"
#include "wsclient.h"

namespace {

constexpr int kChunk = 1 << 20;
constexpr int kChunks = 256;
constexpr std::uint16_t FILECLOSE = 0x8157;
constexpr std::uint16_t FILECREATE = 0x8159;
constexpr std::uint16_t FILEOPEN = 0x815E;
constexpr std::uint16_t FILEREAD = 0x815F;
constexpr std::uint16_t FILEWRITE = 0x8164;

using testsupport::freeLoopbackPort;

bool connectWithin(testsupport::WsClient& client, int port, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        testsupport::WsClientOptions options;
        options.timeoutMs = 60000;
        if (client.connect(port, options))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The agent in console mode and the echo server, both on loopback, for the whole run.
class Servers {
public:
    Servers() {
        const char* base = std::getenv("ONDREL_BENCH_DIR");
        if (base == nullptr || *base == '\0')
            base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && *base ? base : "/tmp") + "/ondrel-files-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        if (!testsupport::makeThrowawayCertificate(folder))
            throw std::runtime_error("no certificate");
        // Its own copy: the agent reads its settings beside its binary.
        const std::string binary = folder + "/ondrel";
        std::filesystem::copy_file(ONDREL_EXECUTABLE, binary);

        agentPort = freeLoopbackPort();
        int input[2];
        if (::pipe(input) != 0)
            throw std::runtime_error("pipe failed");
        agent = ::fork();
        if (agent == 0) {
            ::dup2(input[0], 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::setenv("TMPDIR", folder.c_str(), 1);
            const std::string port = std::to_string(agentPort);
            ::execl(binary.c_str(), binary.c_str(), "--console", "--port", port.c_str(),
                    "--locallog", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        agentInput = input[1];

        echoPort = freeLoopbackPort();
        echo = std::thread([this] {
            bench::runEchoServer(echoPort, folder + "/plexa_certificate.crt",
                                 folder + "/plexa_certificate_key.pem", control);
        });
        if (!connectWithin(agentClient, agentPort, 20) || !connectWithin(echoClient, echoPort, 20))
            throw std::runtime_error("servers did not come up");
    }

    ~Servers() {
        agentClient.disconnect();
        echoClient.disconnect();
        control.stop = true;
        echo.join();
        ::kill(agent, SIGKILL);
        ::waitpid(agent, nullptr, 0);
        ::close(agentInput);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string file() const { return folder + "/data.bin"; }

    // One request and its reply; the reply's fields start at its cursor.
    wireframes::Reply exchange(testsupport::WsClient& client, std::string_view request) {
        std::string reply;
        if (!client.exchange(request, reply))
            throw std::runtime_error("no reply");
        return wireframes::Reply(std::move(reply));
    }

    testsupport::WsClient agentClient;
    testsupport::WsClient echoClient;

private:
    std::string folder;
    pid_t agent = -1;
    int agentInput = -1;
    int agentPort = 0;
    int echoPort = 0;
    bench::EchoServerControl control;
    std::thread echo;
};

Servers& servers() {
    static Servers instance;
    return instance;
}

int openFile(Servers& s, std::uint16_t id, const std::string& name) {
    wireframes::Frame request = wireframes::message(id).text(name);
    if (id == FILEOPEN)
        request.i32(0).text("").u8(0);
    else
        request.i32(0).u8(0);
    return s.exchange(s.agentClient, request).i32();
}

void closeFile(Servers& s, int handle) {
    s.exchange(s.agentClient, wireframes::message(FILECLOSE).i32(handle));
}

void BM_EchoBaseline(benchmark::State& state) {
    Servers& s = servers();
    const std::string payload(kChunk, 'e');
    for (auto _ : state) {
        for (int i = 0; i < kChunks; ++i) {
            std::string reply;
            if (!s.echoClient.exchange(payload, reply) || reply.size() != payload.size())
                state.SkipWithError("echo failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kChunk} * kChunks);
}

void BM_FileWrite(benchmark::State& state) {
    Servers& s = servers();
    // The request is built once; only its payload travels each time.
    const std::string chunk(kChunk, 'w');
    for (auto _ : state) {
        const int handle = openFile(s, FILECREATE, s.file());
        const std::string request = wireframes::message(FILEWRITE).i32(handle).text(chunk).bytes();
        for (int i = 0; i < kChunks; ++i) {
            if (s.exchange(s.agentClient, request).i32() != kChunk)
                state.SkipWithError("short write");
        }
        closeFile(s, handle);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kChunk} * kChunks);
}

void BM_FileRead(benchmark::State& state) {
    Servers& s = servers();
    for (auto _ : state) {
        const int handle = openFile(s, FILEOPEN, s.file());
        const std::string request = wireframes::message(FILEREAD).i32(handle).i32(kChunk).bytes();
        for (int i = 0; i < kChunks; ++i) {
            if (s.exchange(s.agentClient, request).i32() != kChunk)
                state.SkipWithError("short read");
        }
        closeFile(s, handle);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kChunk} * kChunks);
}

// The write runs first: the read needs its file.
// Wall-clock time: most of the work happens in the other process.
BENCHMARK(BM_EchoBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FileWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FileRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
