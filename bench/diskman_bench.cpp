// Sequential read and write of a 256 MiB file through the file-system layer's handles, next
// to plain system calls on the same file in the same run. The layer's own cost is one handle
// lookup per call and the flush it does when a file is created and closed.
//
// The file lives in $ONDREL_BENCH_DIR, else $TMPDIR, else /tmp.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "diskman.h"

namespace {

constexpr int64_t kFileSize = 256LL << 20;

std::string benchFile() {
    static const std::string path = [] {
        const char* dir = std::getenv("ONDREL_BENCH_DIR");
        if (dir == nullptr || *dir == '\0')
            dir = std::getenv("TMPDIR");
        if (dir == nullptr || *dir == '\0')
            dir = "/tmp";
        return std::string(dir) + "/ondrel-diskman-bench-" + std::to_string(getpid());
    }();
    return path;
}

void removeBenchFile() {
    unlink(benchFile().c_str());
}

// Makes sure the file exists with its full size before a read run.
void ensureFile() {
    int fd = open(benchFile().c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0)
        std::abort();
    if (lseek(fd, 0, SEEK_END) != kFileSize) {
        std::vector<char> block(1 << 20, 'x');
        ftruncate(fd, 0);
        for (int64_t done = 0; done < kFileSize; done += block.size())
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                std::abort();
        fsync(fd);
    }
    close(fd);
}

// ---- writing: create (or truncate) and write the whole file; the closing flush is timed
// only by the Durable variants, where the plain side flushes as well.

void LayerWrite(benchmark::State& state, bool durable) {
    const int blockSize = static_cast<int>(state.range(0));
    std::vector<char> block(blockSize, 'w');
    tDiskManLocal dm;
    for (auto _ : state) {
        int h = dm.FileCreate(benchFile().c_str(), 0, 0, 0);
        if (h < 0) {
            state.SkipWithError("FileCreate failed");
            break;
        }
        for (int64_t done = 0; done < kFileSize; done += blockSize)
            dm.FileWrite(h, block.data(), blockSize);
        if (!durable)
            state.PauseTiming();
        dm.FileClose(h);
        if (!durable)
            state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void PlainWrite(benchmark::State& state, bool durable) {
    const int blockSize = static_cast<int>(state.range(0));
    std::vector<char> block(blockSize, 'w');
    for (auto _ : state) {
        int fd = open(benchFile().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        for (int64_t done = 0; done < kFileSize; done += blockSize)
            benchmark::DoNotOptimize(write(fd, block.data(), blockSize));
        if (!durable)
            state.PauseTiming();
        fsync(fd);
        close(fd);
        if (!durable)
            state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_LayerWrite(benchmark::State& state) {
    LayerWrite(state, false);
}
void BM_PlainWrite(benchmark::State& state) {
    PlainWrite(state, false);
}
void BM_LayerWriteDurable(benchmark::State& state) {
    LayerWrite(state, true);
}
void BM_PlainWriteDurable(benchmark::State& state) {
    PlainWrite(state, true);
}

// ---- reading: open, read to the end, close.

void BM_LayerRead(benchmark::State& state) {
    ensureFile();
    const int blockSize = static_cast<int>(state.range(0));
    std::vector<char> block(blockSize);
    tDiskManLocal dm;
    for (auto _ : state) {
        int h = dm.FileOpen(benchFile().c_str(), 0, 0, "", 0, 1);
        if (h < 0) {
            state.SkipWithError("FileOpen failed");
            break;
        }
        int64_t total = 0;
        int n;
        while ((n = dm.FileRead(h, block.data(), blockSize)) > 0)
            total += n;
        dm.FileClose(h);
        if (total != kFileSize)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_PlainRead(benchmark::State& state) {
    ensureFile();
    const int blockSize = static_cast<int>(state.range(0));
    std::vector<char> block(blockSize);
    for (auto _ : state) {
        int fd = open(benchFile().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        int64_t total = 0;
        ssize_t n;
        while ((n = read(fd, block.data(), blockSize)) > 0)
            total += n;
        close(fd);
        if (total != kFileSize)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Layer and plain side by side for each block size.
BENCHMARK(BM_LayerWrite)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerRead)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayerWriteDurable)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteDurable)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeBenchFile();
    return 0;
}
