// Reading and writing a 256 MiB file over the wire in 1 MiB FILEREAD / FILEWRITE requests,
// against the real agent binary, next to the echo baseline (a bare libwebsockets TLS server
// that sends every message back) in the same run. Each iteration moves 256 MiB; the figures
// are bytes per second of file data (for the echo, of one direction).
//
// The echo moves each megabyte both ways, the file requests one way (FILEWRITE in the
// request, FILEREAD in the reply). The write includes creating the file and closing it,
// both of which flush it to the device.
//
// The agent (benchagent.h) runs from its temporary folder; the file lives in the same folder.
#include <benchmark/benchmark.h>

#include <string>

#include "benchagent.h"
#include "echobeside.h"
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

// The agent and the echo server, both on loopback, for the whole run.
class Servers {
public:
    std::string file() const { return agent.folder() + "/data.bin"; }

    wireframes::Reply exchange(testsupport::WsClient& client, std::string_view request) {
        return bench::BenchAgent::exchange(client, request);
    }

    bench::BenchAgent agent{"ondrel-files-bench"};
    testsupport::WsClient& agentClient = agent.client;
    bench::EchoBeside echo{agent.folder()};
    testsupport::WsClient& echoClient = echo.client;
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
