// Writing the LZW format of compress is not offered: archives hold deflate members only.
#include "gzip.h"

#include <atomic>
#include <cstdio>

int lzw(int in, int out) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        std::fprintf(stderr, "output in compress .Z format not supported\n");
    return 1;
}
