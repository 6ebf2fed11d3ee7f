// Archive engines against the gzip program on one generated corpus of about 64 MiB (text,
// binary records, incompressible and zero files), in the same run: RUDez and zip archives
// written next to `gzip -6` of the same files, and extracted next to `gzip -dc` of the same
// members into files. Throughput counts the corpus bytes; the closing lines give each
// engine's ratio to its gzip baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "archivecorpus.h"
#include "archives.h"
#include "list.h"
#include "tvxzip.h"

using bench::Corpus;
using bench::timed;
namespace fs = std::filesystem;

namespace {

void BM_GzipCompress(benchmark::State& state) {
    bench::gzipCorpus(state);
}

void BM_RudezCompress(benchmark::State& state) {
    timed(state, "RUDez write", [](Corpus& c) {
        fs::remove(c.root + "/all.rdz");
        tRUDez rudez((c.root + "/all.rdz").c_str(), "", 1);
        tString prefix;
        for (const std::string& file : c.files) {
            tString name(file.c_str());
            rudez.ZipAdd(prefix, name, 0, 1);
        }
        if (!rudez.DoCompress())
            std::fprintf(stderr, "RUDez write failed\n");
    });
}

void BM_ZipCompress(benchmark::State& state) {
    timed(state, "zip write", [](Corpus& c) {
        tStringList list;
        for (const std::string& file : c.files)
            list.AddString(file.c_str());
        if (zipCompressFiles(nullptr, (c.root + "/all.zip").c_str(), list,
                             (c.root + "/src/").c_str(), "") != 0)
            std::fprintf(stderr, "zip write failed\n");
    });
}

void BM_GzipExtract(benchmark::State& state) {
    bench::gunzipCorpus(state);
}

void BM_RudezExtract(benchmark::State& state) {
    timed(
        state, "RUDez extract",
        [](Corpus& c) {
            if (!rudezExtractAll((c.root + "/all.rdz").c_str(), "", (c.root + "/out").c_str()))
                std::fprintf(stderr, "RUDez extract failed\n");
        },
        bench::emptyOutput);
    bench::checkExtracted(state);
}

void BM_ZipExtract(benchmark::State& state) {
    timed(
        state, "zip extract",
        [](Corpus& c) {
            if (zipExtractAll(nullptr, (c.root + "/all.zip").c_str(), (c.root + "/out").c_str(),
                              "") != 0)
                std::fprintf(stderr, "zip extract failed\n");
        },
        bench::emptyOutput);
    bench::checkExtracted(state);
}

} // namespace

BENCHMARK(BM_GzipCompress)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RudezCompress)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipCompress)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipExtract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RudezExtract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipExtract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::printRatios({{"RUDez write", "gzip -6"},
                        {"zip write", "gzip -6"},
                        {"RUDez extract", "gzip -dc"},
                        {"zip extract", "gzip -dc"}});
    return 0;
}
