// Archive engines against the gzip program on one generated corpus of about 64 MiB (text,
// binary records, incompressible and zero files), in the same run: RUDez and zip archives
// written next to `gzip -6` of the same files, and extracted next to `gzip -dc` of the same
// members into files. Throughput counts the corpus bytes; the closing lines give each
// engine's ratio to its gzip baseline.
//
// Then many small entries, where what an entry costs besides its bytes shows (its buffers,
// its file): 10,000 files of a few bytes in folders of 100, written once into a zip and a
// RUDez archive, each extracted into an empty folder next to `unzip -qo` of the zip. Their
// closing lines give entries per second (median iteration) and the ratio to unzip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

// The small entries and their two archives, made once, untimed.
struct SmallEntries {
    static constexpr int kCount = 10000;
    std::string root = bench::corpus().root + "/small";
    std::vector<std::string> names;

    SmallEntries() {
        tStringList list;
        tRUDez rudez((root + "/all.rdz").c_str(), "", 1);
        char name[32];
        for (int i = 0; i < kCount; ++i) {
            std::snprintf(name, sizeof name, "f%02d/e%05d.txt", i / 100, i);
            names.emplace_back(name);
            fs::create_directories(root + "/src/" + names.back().substr(0, 3));
            const std::string path = root + "/src/" + names.back();
            std::ofstream(path, std::ios::binary) << "entry " << i << "\n";
            list.AddString(path.c_str());
            tString prefix((root + "/src/").c_str());
            tString stored(name);
            rudez.ZipAdd(prefix, stored, 0, 0);
        }
        if (!rudez.DoCompress() || zipCompressFiles(nullptr, (root + "/all.zip").c_str(), list,
                                                    (root + "/src/").c_str(), "") != 0)
            std::fprintf(stderr, "small entries: an archive could not be written\n");
    }
    static SmallEntries& get() {
        static SmallEntries instance;
        return instance;
    }
    static std::map<std::string, std::vector<double>>& seconds() {
        static std::map<std::string, std::vector<double>> all;
        return all;
    }
    // Every extraction starts from an empty out/ and must leave each entry there.
    template <class Body> void timed(benchmark::State& state, const char* name, Body body) {
        for (auto _ : state) {
            fs::remove_all(root + "/out");
            fs::create_directories(root + "/out");
            const auto start = std::chrono::steady_clock::now();
            body();
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(elapsed);
            seconds()[name].push_back(elapsed);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
        for (const std::string& entry : {names.front(), names.back()})
            if (!fs::exists(root + "/out/" + entry))
                state.SkipWithError(("not extracted: " + entry).c_str());
    }
    static double perSecond(const char* name) {
        std::vector<double> all = seconds()[name];
        if (all.empty())
            return 0;
        std::sort(all.begin(), all.end());
        return kCount / all[all.size() / 2];
    }
};

void BM_SmallUnzip(benchmark::State& state) {
    SmallEntries& small = SmallEntries::get();
    small.timed(state, "unzip -qo", [&small] {
        bench::shell("unzip -qo '" + small.root + "/all.zip' -d '" + small.root + "/out'");
    });
}

void BM_SmallZipExtract(benchmark::State& state) {
    SmallEntries& small = SmallEntries::get();
    small.timed(state, "zip extract", [&small] {
        if (zipExtractAll(nullptr, (small.root + "/all.zip").c_str(), (small.root + "/out").c_str(),
                          "") != 0)
            std::fprintf(stderr, "zip extract of small entries failed\n");
    });
}

void BM_SmallRudezExtract(benchmark::State& state) {
    SmallEntries& small = SmallEntries::get();
    small.timed(state, "RUDez extract", [&small] {
        if (!rudezExtractAll((small.root + "/all.rdz").c_str(), "", (small.root + "/out").c_str()))
            std::fprintf(stderr, "RUDez extract of small entries failed\n");
    });
}

} // namespace

BENCHMARK(BM_GzipCompress)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RudezCompress)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipCompress)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipExtract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RudezExtract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipExtract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallUnzip)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallZipExtract)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallRudezExtract)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::printRatios({{"RUDez write", "gzip -6"},
                        {"zip write", "gzip -6"},
                        {"RUDez extract", "gzip -dc"},
                        {"zip extract", "gzip -dc"}});
    const double baseline = SmallEntries::perSecond("unzip -qo");
    std::printf("\n%d small entries\n", SmallEntries::kCount);
    for (const char* engine : {"zip extract", "RUDez extract"})
        if (baseline > 0)
            std::printf("%-16s %8.0f entries/s  unzip -qo %8.0f entries/s  ratio %.2fx\n", engine,
                        SmallEntries::perSecond(engine), baseline,
                        SmallEntries::perSecond(engine) / baseline);
    return 0;
}
