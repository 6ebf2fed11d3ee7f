/*
 * Checks the MD5 helpers. CalcStreamMD5 is compared with the RFC 1321 test vectors, and the
 * incremental tMD5 object with a one-shot hash over chunk sizes around the 64-byte block. tMD5's
 * state rules are checked too: digests are written only after finalize, and input after finalize
 * is ignored until init starts over.
 */
#include "utils/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Returns the hex text written by CalcStreamMD5 and expects the call to return 1.
std::string md5Of(const std::string& data) {
    // 32 hex digits plus the terminating zero that the returned std::string is built up to.
    char hex[33];
    EXPECT_EQ(CalcStreamMD5(reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<uint32_t>(data.size()), hex),
              1);
    return hex;
}

TEST(Md5, Rfc1321TestSuite) {
    EXPECT_EQ(md5Of(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Of("a"), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(md5Of("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5Of("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(md5Of("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
    EXPECT_EQ(md5Of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              "d174ab98d277d9f5a5611c2c9f419d9f");
    EXPECT_EQ(md5Of("1234567890123456789012345678901234567890123456789012345678901234567890"
                    "1234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5, IncrementalFeedingEqualsOneShot) {
    // Byte i is i*7 cut to char; byte 40 is 280, which wraps to 24, so the data is not one
    // repeated value.
    std::string data(1000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    const std::string whole = md5Of(data);
    // 63, 64 and 65 sit around the 64-byte block; 999 leaves a final piece of one byte.
    for (size_t chunk : {1u, 3u, 63u, 64u, 65u, 999u}) {
        tMD5 md5;
        for (size_t at = 0; at < data.size(); at += chunk) {
            // The last piece is shortened: with chunk 3 the update at offset 999 gets 1 byte.
            size_t n = std::min(chunk, data.size() - at);
            md5.update(reinterpret_cast<const unsigned char*>(data.data() + at),
                       static_cast<uint32_t>(n));
        }
        md5.finalize();
        char hex[33];
        md5.hex_digest(hex);
        EXPECT_EQ(hex, whole) << chunk;
    }
}

TEST(Md5, FinalisedObjectIgnoresInputUntilInit) {
    tMD5 md5;
    char hex[33];
    std::memset(hex, 'x', sizeof hex);
    md5.hex_digest(hex);
    EXPECT_EQ(std::string(hex, sizeof hex), std::string(33, 'x')); // not finalised: untouched
    unsigned char raw[16];
    std::memset(raw, 0xAA, sizeof raw);
    md5.raw_digest(raw);
    EXPECT_EQ(raw[0], 0xAA);

    md5.update(reinterpret_cast<const unsigned char*>("abc"), 3);
    md5.finalize();
    // Input after finalize is ignored and a second finalize changes nothing, so the digest stays
    // that of "abc".
    md5.update(reinterpret_cast<const unsigned char*>("def"), 3);
    md5.finalize();
    md5.hex_digest(hex);
    EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
    md5.raw_digest(raw);
    EXPECT_EQ(raw[0], 0x90);
    EXPECT_EQ(raw[15], 0x72);

    // init resets the object so it hashes from empty again.
    md5.init();
    md5.update(reinterpret_cast<const unsigned char*>("a"), 1);
    md5.finalize();
    md5.hex_digest(hex);
    EXPECT_STREQ(hex, "0cc175b9c0f1b6a831c399e269772661");
}

} // namespace
