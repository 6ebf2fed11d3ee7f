// The archive messages over the wire against the real agent binary, on the corpus of
// archivecorpus.h (about 64 MiB of text, binary, incompressible and zero files), next to the
// gzip program on the same files in the same run: ZZIP2 (one request for the whole list) and
// ZIPFILE (one request per file, each appending to the RUDez archive) beside `gzip -6` of each
// file; ZUNZIP2 and UNZIPFILE (one request each) beside `gzip -dc` of each member into a file.
// Throughput counts the corpus bytes on wall-clock time, the request's round trip included;
// the closing lines give each message's MB/s and its ratio to its baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "archivecorpus.h"
#include "benchagent.h"
#include "wireframes.h"

using bench::Corpus;
using bench::timed;
namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t UNZIPFILE = 0x0183;
constexpr std::uint16_t ZIPFILE = 0x0185;
constexpr std::uint16_t ZZIP2 = 0xA26A;
constexpr std::uint16_t ZUNZIP2 = 0xA26B;

bench::BenchAgent& agent() {
    // A reply may take as long as the whole corpus takes to compress on a busy machine.
    static bench::BenchAgent instance("ondrel-archive-bench", 600000);
    return instance;
}

void BM_GzipCompress(benchmark::State& state) {
    bench::gzipCorpus(state);
}

void BM_Zzip2Compress(benchmark::State& state) {
    agent();
    timed(state, "ZZIP2", [&state](Corpus& c) {
        wireframes::Frame request = wireframes::message(ZZIP2).text(c.root + "/all.zip");
        request.i32(static_cast<int>(c.files.size()));
        for (const std::string& file : c.files)
            request.text(file);
        request.text(c.root + "/src/").text("").u8(1);
        if (agent().exchange(request).i32() != 0)
            state.SkipWithError("ZZIP2 failed");
    });
}

void BM_ZipfileCompress(benchmark::State& state) {
    agent();
    timed(state, "ZIPFILE", [&state](Corpus& c) {
        fs::remove(c.root + "/all.rdz");
        for (const std::string& file : c.files) {
            const wireframes::Frame request =
                wireframes::message(ZIPFILE).text(c.root + "/all.rdz").text(file).text("").u8(1);
            if (agent().exchange(request).u8() != 1)
                state.SkipWithError(("ZIPFILE failed: " + file).c_str());
        }
    });
}

void BM_GzipExtract(benchmark::State& state) {
    bench::gunzipCorpus(state);
}

// ZUNZIP2 and UNZIPFILE take the same fields: archive, folder, password, lower-case flag.
void extractOverTheWire(benchmark::State& state, const char* name, std::uint16_t id,
                        const char* archive) {
    agent();
    timed(
        state, name,
        [&](Corpus& c) {
            const wireframes::Frame request =
                wireframes::message(id).text(c.root + archive).text(c.root + "/out").text("").u8(1);
            wireframes::Reply reply = agent().exchange(request);
            if (id == UNZIPFILE ? reply.u8() != 1 : reply.i32() != 0)
                state.SkipWithError((std::string(name) + " failed").c_str());
        },
        bench::emptyOutput);
    bench::checkExtracted(state);
}

void BM_Zunzip2Extract(benchmark::State& state) {
    extractOverTheWire(state, "ZUNZIP2", ZUNZIP2, "/all.zip");
}

void BM_UnzipfileExtract(benchmark::State& state) {
    extractOverTheWire(state, "UNZIPFILE", UNZIPFILE, "/all.rdz");
}

} // namespace

// Each engine right after its baseline; the extractions need the archives written before.
BENCHMARK(BM_GzipCompress)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zzip2Compress)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipfileCompress)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipExtract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zunzip2Extract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipfileExtract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::printRatios({{"ZZIP2", "gzip -6"},
                        {"ZIPFILE", "gzip -6"},
                        {"ZUNZIP2", "gzip -dc"},
                        {"UNZIPFILE", "gzip -dc"}});
    return 0;
}
