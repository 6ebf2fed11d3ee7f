/*
 * Checks base64 encoding against a table using both the string overload and the pointer-and-length
 * overload. Decoding is checked in both its string and byte-vector forms, and a round trip covers
 * every byte value.
 */
#include "utils/base64.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(Base64, EncodeTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\xFD", "//79"},
        {std::string("\0\0", 2), "AAA="},
    };
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(utils::base64::encode(plain), text);
        EXPECT_EQ(utils::base64::encode(reinterpret_cast<const unsigned char*>(plain.data()),
                                        static_cast<uint32_t>(plain.size())),
                  text);
    }
}

// Decoding is lenient. Padding is optional, and a lone final character yields nothing. Decoding
// stops at the first character outside the alphabet, such as a newline, '=' or a blank, and keeps
// what came before it.
TEST(Base64, DecodeTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YWI", "ab"},
        {"YQ==", "a"},
        {"Y", ""},
        {"", ""},
        {"YWJj\nZGVm", "abc"},
        {"YW=Jj", "a"},
        {"YWJj ZA", "abc"},
        {"//79", "\xFF\xFE\xFD"},
        {"Zm9vYmFy", "foobar"},
    };
    for (const auto& [text, plain] : cases) {
        EXPECT_EQ(utils::base64::decode<std::string>(text), plain) << text;
        EXPECT_EQ(utils::base64::decode(text), Bytes(plain.begin(), plain.end())) << text;
    }
}

TEST(Base64, RoundTripOfAllByteValues) {
    std::string all;
    for (int round = 0; round < 3; ++round)
        for (int c = 0; c < 256; ++c)
            all += static_cast<char>(c);
    // The text is 768 bytes, so cuts 765 to 768 leave remainders 0, 1, 2 and 0 modulo 3, which
    // covers every padding case.
    for (size_t cut = all.size() - 3; cut <= all.size(); ++cut) {
        std::string part = all.substr(0, cut);
        EXPECT_EQ(utils::base64::decode<std::string>(utils::base64::encode(part)), part);
    }
    EXPECT_EQ(utils::base64::base64_chars.size(), 64u);
}

} // namespace
