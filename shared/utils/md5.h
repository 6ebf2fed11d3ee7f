// MD5 digests (RFC 1321), fed incrementally. Used for file checksums, not for security.
#pragma once

#include <cstdint>

class tMD5 {
public:
    tMD5();

    // Back to a fresh state: the RFC initial values, no bits counted, not finalised.
    void init();
    // Ignored once finalised.
    void update(const unsigned char* input, uint32_t length);
    // Pads, appends the bit count and fixes the digest; ignored once finalised.
    void finalize();
    // Copy the 16 digest bytes / write 32 lower-case hex digits and a NUL (at least 33
    // bytes); both do nothing before finalize.
    void raw_digest(unsigned char* out) const;
    void hex_digest(char* out) const;

private:
    void transform(const unsigned char* block);
    static void encode(unsigned char* output, const uint32_t* input, uint32_t length);
    static void decode(uint32_t* output, const unsigned char* input, uint32_t length);

    uint32_t state[4];
    uint32_t count[2]; // bits so far, low word first
    unsigned char buffer[64];
    unsigned char digest[16];
    unsigned char finalized;
};

// Digest of one buffer as 32 lower-case hex digits and a NUL in out (33 bytes); returns 1.
int CalcStreamMD5(const unsigned char* data, uint32_t length, char* out);
