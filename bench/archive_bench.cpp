// Archive engines against the gzip program on one generated corpus of about 64 MiB (text,
// binary records, incompressible and zero files), in the same run: RUDez and zip archives
// written next to `gzip -6` of the same files, and extracted next to `gzip -dc` of the same
// members into files. Throughput counts the corpus bytes; the closing lines give each
// engine's ratio to its gzip baseline.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archives.h"
#include "list.h"
#include "tvxzip.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileSize = 4 * 1024 * 1024;

struct Corpus {
    std::string root;
    std::vector<std::string> files;
    std::size_t bytes = 0;

    Corpus() {
        // Lower case throughout: RUDez folds every name it handles.
        std::mt19937_64 letters(std::random_device{}());
        root = "/tmp/ondrel-bench-archive-";
        for (int i = 0; i < 8; ++i)
            root += static_cast<char>('a' + letters() % 26);
        for (const char* sub : {"/src", "/gz", "/out"})
            fs::create_directories(root + sub);
        std::mt19937_64 random(42);
        static const char* words[] = {"archive", "member", "deflate", "window", "the",  "of",
                                      "folder",  "agent",  "request", "reply",  "file", "a"};
        for (int i = 0; i < 4; ++i) {
            std::string text;
            while (text.size() < kFileSize) {
                text += words[random() % 12];
                text += random() % 9 == 0 ? '\n' : ' ';
            }
            add("text" + std::to_string(i) + ".txt", text.substr(0, kFileSize));
        }
        for (int i = 0; i < 4; ++i) {
            // Records with counters, small numbers and repeated tags, as binary files hold.
            std::string binary;
            uint32_t counter = 0;
            while (binary.size() < kFileSize) {
                const uint32_t fields[4] = {counter++, static_cast<uint32_t>(random() % 1000),
                                            0x52454344u, static_cast<uint32_t>(random())};
                binary.append(reinterpret_cast<const char*>(fields), sizeof fields);
            }
            add("binary" + std::to_string(i) + ".bin", binary.substr(0, kFileSize));
        }
        for (int i = 0; i < 4; ++i) {
            std::string noise(kFileSize, '\0');
            for (std::size_t k = 0; k < noise.size(); k += 8) {
                const uint64_t r = random();
                std::memcpy(&noise[k], &r, 8);
            }
            add("noise" + std::to_string(i) + ".dat", noise);
        }
        for (int i = 0; i < 4; ++i)
            add("zero" + std::to_string(i) + ".dat", std::string(kFileSize, '\0'));
    }
    ~Corpus() { fs::remove_all(root); }

    void add(const std::string& name, const std::string& content) {
        const std::string path = root + "/src/" + name;
        std::ofstream(path, std::ios::binary) << content;
        files.push_back(path);
        bytes += content.size();
    }
};

Corpus& corpus() {
    static Corpus instance;
    return instance;
}

// Seconds of the last iteration of each benchmark, for the ratios at the end.
std::map<std::string, double> seconds;

template <class Body> void timed(benchmark::State& state, const char* name, Body body) {
    Corpus& c = corpus();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body(c);
        const auto end = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        seconds[name] = elapsed;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
}

void BM_GzipCompress(benchmark::State& state) {
    timed(state, "gzip -6", [](Corpus& c) {
        for (const std::string& file : c.files)
            shell("gzip -6 -c '" + file + "' > '" + c.root + "/gz/" +
                  fs::path(file).filename().string() + ".gz'");
    });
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
    timed(state, "gzip -dc", [](Corpus& c) {
        for (const std::string& file : c.files) {
            const std::string name = fs::path(file).filename().string();
            shell("gzip -dc '" + c.root + "/gz/" + name + ".gz' > '" + c.root + "/out/" + name +
                  "'");
        }
    });
}

void BM_RudezExtract(benchmark::State& state) {
    timed(state, "RUDez extract", [](Corpus& c) {
        if (!rudezExtractAll((c.root + "/all.rdz").c_str(), "", (c.root + "/out").c_str()))
            std::fprintf(stderr, "RUDez extract failed\n");
    });
}

void BM_ZipExtract(benchmark::State& state) {
    timed(state, "zip extract", [](Corpus& c) {
        if (zipExtractAll(nullptr, (c.root + "/all.zip").c_str(), (c.root + "/out").c_str(), "") !=
            0)
            std::fprintf(stderr, "zip extract failed\n");
    });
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
    const double mb = static_cast<double>(corpus().bytes) / (1024.0 * 1024.0);
    auto rate = [&](const char* name) { return seconds.count(name) ? mb / seconds[name] : 0.0; };
    std::printf("\ncorpus %.0f MiB\n", mb);
    for (const auto& [engine, baseline] :
         std::vector<std::pair<const char*, const char*>>{{"RUDez write", "gzip -6"},
                                                          {"zip write", "gzip -6"},
                                                          {"RUDez extract", "gzip -dc"},
                                                          {"zip extract", "gzip -dc"}}) {
        if (rate(baseline) > 0)
            std::printf("%-14s %8.1f MB/s  %-9s %8.1f MB/s  ratio %.2fx\n", engine, rate(engine),
                        baseline, rate(baseline), rate(engine) / rate(baseline));
    }
    return 0;
}
