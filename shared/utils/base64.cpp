/*
 * Turns bytes into Base64 text, three bytes to four characters, and turns text back into bytes by
 * gathering six bits per character. The alphabet string drives encoding, and a 256-entry table
 * built from it drives decoding, which stops for good at padding or at any character outside the
 * alphabet.
 */
#include "utils/base64.h"

#include <array>

namespace utils::base64 {

const std::string base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// Position of each byte in the alphabet, -1 for the bytes that end decoding.
const std::array<signed char, 256> positions = [] {
    // base64_chars is defined earlier in this file, so it is already built when this initializer
    // reads it; every byte not in it, "=" included, keeps -1.
    std::array<signed char, 256> table;
    table.fill(-1);
    for (size_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(base64_chars[i])] = static_cast<signed char>(i);
    return table;
}();

} // namespace

std::string encode(const unsigned char* bytes, size_t count) {
    std::string out;
    // This is the exact output size: four characters per started group of three bytes, so 4 bytes
    // reserve 8.
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        unsigned group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += base64_chars[group >> 18 & 0x3F];
        out += base64_chars[group >> 12 & 0x3F];
        out += base64_chars[group >> 6 & 0x3F];
        out += base64_chars[group & 0x3F];
    }
    if (count - i == 2) {
        unsigned group = bytes[i] << 16 | bytes[i + 1] << 8;
        out += base64_chars[group >> 18 & 0x3F];
        out += base64_chars[group >> 12 & 0x3F];
        out += base64_chars[group >> 6 & 0x3F];
        out += '=';
    } else if (count - i == 1) {
        // One trailing byte fills two characters: "M" (0x4D) gives indices 19 and 16, so "TQ==".
        unsigned group = bytes[i] << 16;
        out += base64_chars[group >> 18 & 0x3F];
        out += base64_chars[group >> 12 & 0x3F];
        out += "==";
    }
    return out;
}

std::string encode(const std::string& bytes) {
    return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

template <class Out> Out decode(const std::string& text) {
    Out out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned group = 0;
    int held = 0;
    for (unsigned char c : text) {
        int position = positions[c];
        if (position < 0)
            break; // "=", a line break or anything else ends the text for good
        group = group << 6 | static_cast<unsigned>(position);
        if (++held == 4) {
            out.push_back(static_cast<typename Out::value_type>(group >> 16 & 0xFF));
            out.push_back(static_cast<typename Out::value_type>(group >> 8 & 0xFF));
            out.push_back(static_cast<typename Out::value_type>(group & 0xFF));
            group = 0;
            held = 0;
        }
    }
    // Three characters hold 18 bits, giving two bytes from bits 17-10 and 9-2; two characters hold
    // 12 bits, giving one byte from bits 11-4; a single character makes no whole byte and is
    // dropped. "TQ" gives 0x4D0 >> 4 = 0x4D.
    if (held == 3) {
        out.push_back(static_cast<typename Out::value_type>(group >> 10 & 0xFF));
        out.push_back(static_cast<typename Out::value_type>(group >> 2 & 0xFF));
    } else if (held == 2) {
        out.push_back(static_cast<typename Out::value_type>(group >> 4 & 0xFF));
    }
    return out;
}

template std::vector<unsigned char> decode(const std::string& text);
template std::string decode(const std::string& text);

} // namespace utils::base64
