// utils::string::convert on the short texts the message codec converts on every field, next
// to the baseline of one iconv descriptor opened and closed per call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iconv.h>
#include <string>

#include "utils/string.h"

namespace {

const std::string kAscii = "CUSTOMER_NAME"; // 13 bytes
const std::string kLatin1 = "Jos\xE9 Mar\xED"
                            "a Mu\xF1oz - S\xE3o Paulo"; // ISO-8859-1
const std::string kUtf8Cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 mir"; // UTF-8

// One descriptor per call, the whole text in one iconv call.
bool convertOpenPerCall(std::string& text, const char* from, const char* to) {
    // iconv_open takes the target encoding first and the source second, the reverse of this
    // function's parameters.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // Four output bytes per input byte plus eleven, but iconv may fill only 4 * size + 10 of them,
    // so the last byte always stays zero and c_str() ends the result at the first zero: 13 ASCII
    // bytes give a 63-byte buffer with 62 writable.
    std::string out(4 * text.size() + 11, '\0');
    char* in = text.data();
    size_t inLeft = text.size();
    char* o = out.data();
    size_t oLeft = 4 * text.size() + 10;
    // The whole text goes in one call; iconv returns (size_t)-1 on an invalid sequence or a full
    // output buffer, and text is then left as it was.
    bool ok = iconv(cd, &in, &inLeft, &o, &oLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (ok)
        text.assign(out.c_str());
    return ok;
}

template <bool Cached>
void run(benchmark::State& state, const std::string& input, const char* from, const char* to) {
    for (auto _ : state) {
        // Conversion happens in place, so each iteration starts from a fresh copy, and both
        // variants pay for that copy alike.
        std::string text = input;
        bool ok =
            Cached ? utils::string::convert(text, from, to) : convertOpenPerCall(text, from, to);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(text.data());
    }
    // Counts input bytes only, whatever the length of the converted text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_Convert_Ascii_Latin1ToUtf8(benchmark::State& s) {
    run<true>(s, kAscii, "ISO-8859-1", "UTF-8");
}
void BM_Baseline_Ascii_Latin1ToUtf8(benchmark::State& s) {
    run<false>(s, kAscii, "ISO-8859-1", "UTF-8");
}
void BM_Convert_Latin1ToUtf8(benchmark::State& s) {
    run<true>(s, kLatin1, "ISO-8859-1", "UTF-8");
}
void BM_Baseline_Latin1ToUtf8(benchmark::State& s) {
    run<false>(s, kLatin1, "ISO-8859-1", "UTF-8");
}
void BM_Convert_Utf8ToCp1251(benchmark::State& s) {
    run<true>(s, kUtf8Cyrillic, "UTF-8", "CP1251");
}
void BM_Baseline_Utf8ToCp1251(benchmark::State& s) {
    run<false>(s, kUtf8Cyrillic, "UTF-8", "CP1251");
}

BENCHMARK(BM_Convert_Ascii_Latin1ToUtf8);
BENCHMARK(BM_Baseline_Ascii_Latin1ToUtf8);
BENCHMARK(BM_Convert_Latin1ToUtf8);
BENCHMARK(BM_Baseline_Latin1ToUtf8);
BENCHMARK(BM_Convert_Utf8ToCp1251);
BENCHMARK(BM_Baseline_Utf8ToCp1251);
// The cached conversion again on four threads at once, each converting its own copy of the same
// input.
BENCHMARK(BM_Convert_Latin1ToUtf8)->Threads(4);

} // namespace

BENCHMARK_MAIN();
