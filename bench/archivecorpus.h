// The archive benchmarks' corpus and baselines: 64 MiB of generated files in a lower-case
// folder under /tmp (RUDez folds every name it handles): four each of text, binary records,
// incompressible noise and zeros, 4 MiB apiece. The baselines are the gzip program on the same
// files in the same run: `gzip -6` of each into gz/, `gzip -dc` of each member into out/.
//
// Each benchmark records the seconds of every iteration; the closing lines give each engine's
// MB/s (median iteration) and its ratio to its baseline's.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

constexpr std::size_t kCorpusFileSize = 4 * 1024 * 1024;

struct Corpus {
    std::string root;
    std::vector<std::string> files;
    std::size_t bytes = 0;

    Corpus() {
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
            while (text.size() < kCorpusFileSize) {
                text += words[random() % 12];
                text += random() % 9 == 0 ? '\n' : ' ';
            }
            add("text" + std::to_string(i) + ".txt", text.substr(0, kCorpusFileSize));
        }
        for (int i = 0; i < 4; ++i) {
            // Records with counters, small numbers and repeated tags, as binary files hold.
            std::string binary;
            uint32_t counter = 0;
            while (binary.size() < kCorpusFileSize) {
                const uint32_t fields[4] = {counter++, static_cast<uint32_t>(random() % 1000),
                                            0x52454344u, static_cast<uint32_t>(random())};
                binary.append(reinterpret_cast<const char*>(fields), sizeof fields);
            }
            add("binary" + std::to_string(i) + ".bin", binary.substr(0, kCorpusFileSize));
        }
        for (int i = 0; i < 4; ++i) {
            std::string noise(kCorpusFileSize, '\0');
            for (std::size_t k = 0; k < noise.size(); k += 8) {
                const uint64_t r = random();
                std::memcpy(&noise[k], &r, 8);
            }
            add("noise" + std::to_string(i) + ".dat", noise);
        }
        for (int i = 0; i < 4; ++i)
            add("zero" + std::to_string(i) + ".dat", std::string(kCorpusFileSize, '\0'));
    }
    ~Corpus() { fs::remove_all(root); }

    void add(const std::string& name, const std::string& content) {
        const std::string path = root + "/src/" + name;
        std::ofstream(path, std::ios::binary) << content;
        files.push_back(path);
        bytes += content.size();
    }
};

inline Corpus& corpus() {
    static Corpus instance;
    return instance;
}

// Seconds of every iteration of each benchmark, by name.
inline std::map<std::string, std::vector<double>>& iterationSeconds() {
    static std::map<std::string, std::vector<double>> seconds;
    return seconds;
}

// Runs body once per iteration on wall-clock time (much of the work may happen in another
// process) and counts the corpus bytes; before, when given, runs untimed ahead of each.
template <class Body, class Before = void (*)(Corpus&)>
void timed(
    benchmark::State& state, const char* name, Body body, Before before = [](Corpus&) {}) {
    Corpus& c = corpus();
    for (auto _ : state) {
        before(c);
        const auto start = std::chrono::steady_clock::now();
        body(c);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        iterationSeconds()[name].push_back(elapsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

// Every extraction starts from an empty out/.
inline void emptyOutput(Corpus& c) {
    fs::remove_all(c.root + "/out");
    fs::create_directories(c.root + "/out");
}

// Marks the benchmark failed unless out/ holds every file of the corpus unchanged.
inline void checkExtracted(benchmark::State& state) {
    const Corpus& c = corpus();
    for (const std::string& file : c.files) {
        const std::string copy = c.root + "/out/" + fs::path(file).filename().string();
        std::ifstream a(file, std::ios::binary), b(copy, std::ios::binary);
        const std::string original((std::istreambuf_iterator<char>(a)), {});
        const std::string extracted((std::istreambuf_iterator<char>(b)), {});
        if (original != extracted) {
            state.SkipWithError(("extracted file differs: " + copy).c_str());
            return;
        }
    }
}

inline void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
}

inline void gzipCorpus(benchmark::State& state) {
    timed(state, "gzip -6", [](Corpus& c) {
        for (const std::string& file : c.files)
            shell("gzip -6 -c '" + file + "' > '" + c.root + "/gz/" +
                  fs::path(file).filename().string() + ".gz'");
    });
}

inline void gunzipCorpus(benchmark::State& state) {
    timed(
        state, "gzip -dc",
        [](Corpus& c) {
            for (const std::string& file : c.files) {
                const std::string name = fs::path(file).filename().string();
                shell("gzip -dc '" + c.root + "/gz/" + name + ".gz' > '" + c.root + "/out/" + name +
                      "'");
            }
        },
        emptyOutput);
    checkExtracted(state);
}

// One line per pair of engine and baseline: MB/s of the median iteration of each, and the
// ratio.
inline void printRatios(const std::vector<std::pair<const char*, const char*>>& pairs) {
    const double mb = static_cast<double>(corpus().bytes) / (1024.0 * 1024.0);
    auto rate = [&](const char* name) {
        auto found = iterationSeconds().find(name);
        if (found == iterationSeconds().end() || found->second.empty())
            return 0.0;
        std::vector<double> seconds = found->second;
        std::sort(seconds.begin(), seconds.end());
        return mb / seconds[seconds.size() / 2];
    };
    std::printf("\ncorpus %.0f MiB\n", mb);
    for (const auto& [engine, baseline] : pairs) {
        if (rate(baseline) > 0)
            std::printf("%-16s %8.1f MB/s  %-9s %8.1f MB/s  ratio %.2fx\n", engine, rate(engine),
                        baseline, rate(baseline), rate(engine) / rate(baseline));
    }
}

} // namespace bench
