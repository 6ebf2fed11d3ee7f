// zlib's raw inflate state (no header, a 32 KiB window), made by the first stream and reset
// for each next one: an extraction of many small entries would otherwise make and free zlib's
// state and window for every entry.
#pragma once

#include <zlib.h>

class RawInflater {
public:
    RawInflater() = default;
    ~RawInflater() {
        if (made)
            inflateEnd(&state);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    // The state, fresh for a new stream; null when zlib cannot make it.
    z_stream* fresh() {
        if (made)
            return inflateReset(&state) == Z_OK ? &state : nullptr;
        state = z_stream{};
        made = inflateInit2(&state, -MAX_WBITS) == Z_OK;
        return made ? &state : nullptr;
    }

private:
    z_stream state{};
    bool made = false;
};
