// tString's three hot paths (copy, concatenation, sprintf), each beside std::string doing the
// same work in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "stringz.h"

namespace {

// At 42 characters this is longer than a typical std::string in-object buffer, so the std::string
// copy has to allocate.
const char* const sample = "/home/user/documents/report-2024-final.txt";

void BM_tStringCopy(benchmark::State& state) {
    tString source(sample);
    for (auto _ : state) {
        // Made and destroyed within each iteration, so the time covers both construction and
        // destruction.
        tString copy(source);
        benchmark::DoNotOptimize(copy.GetRef());
    }
}
BENCHMARK(BM_tStringCopy);

void BM_stdStringCopy(benchmark::State& state) {
    std::string source(sample);
    for (auto _ : state) {
        std::string copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_stdStringCopy);

// Copy, then change the copy: the copy-on-write step.
void BM_tStringCopyThenChange(benchmark::State& state) {
    tString source(sample);
    for (auto _ : state) {
        tString copy(source);
        copy.Concat('x');
        benchmark::DoNotOptimize(copy.GetRef());
    }
}
BENCHMARK(BM_tStringCopyThenChange);

// Builds a text of range(0) characters one short piece at a time.
void BM_tStringConcat(benchmark::State& state) {
    // An argument of 64 gives 8 pieces and an argument of 4096 gives 512, each piece 8 bytes long.
    const int pieces = (int)state.range(0) / 8;
    for (auto _ : state) {
        // A fresh string each iteration, so the whole growth from empty is measured every time.
        tString s;
        for (int i = 0; i < pieces; i++) {
            s.Concat("abcdefgh", 8);
        }
        benchmark::DoNotOptimize(s.GetRef());
    }
    // For the argument 4096 this counts 512 × 8 = 4096 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * pieces * 8);
}
BENCHMARK(BM_tStringConcat)->Arg(64)->Arg(4096);

void BM_stdStringConcat(benchmark::State& state) {
    const int pieces = (int)state.range(0) / 8;
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < pieces; i++) {
            s.append("abcdefgh", 8);
        }
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(state.iterations() * pieces * 8);
}
BENCHMARK(BM_stdStringConcat)->Arg(64)->Arg(4096);

void BM_tStringSprintf(benchmark::State& state) {
    // Declared outside the loop, so every sprintf overwrites the same string and reuse of its
    // buffer is part of what is measured.
    tString s;
    for (auto _ : state) {
        s.sprintf("%s:%d %s", "127.0.0.1", 8443, sample);
        benchmark::DoNotOptimize(s.GetRef());
    }
}
BENCHMARK(BM_tStringSprintf);

void BM_snprintfToStdString(benchmark::State& state) {
    std::string s;
    for (auto _ : state) {
        char buffer[256];
        // The output is 9 + 1 + 4 + 1 + 42 = 57 characters, well under 256, so n is the full
        // length and assign copies it exactly.
        int n = snprintf(buffer, sizeof buffer, "%s:%d %s", "127.0.0.1", 8443, sample);
        s.assign(buffer, n);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_snprintfToStdString);

} // namespace

BENCHMARK_MAIN();
