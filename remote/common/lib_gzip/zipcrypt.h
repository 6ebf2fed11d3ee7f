// The traditional PKWARE encryption of zip entries, over zlib's CRC-32 table. Weak by today's
// measure: it keeps out the casual reader, not an attacker.
//
// Every encrypted entry begins with a 12-byte header: 11 random bytes and a check byte (the
// top byte of the entry's CRC-32, or of its DOS time when the sizes follow the data), all
// encrypted; a reader that decrypts the check byte wrongly has the wrong password.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zlib.h>

class tZipCrypt {
public:
    static constexpr std::size_t HEADER_SIZE = 12;

    explicit tZipCrypt(const char* password);

    void encrypt(unsigned char* data, std::size_t n);
    void decrypt(unsigned char* data, std::size_t n);

    // The encrypted header ending in the check byte: false when no random bytes could be had.
    bool makeHeader(unsigned char check, unsigned char header[HEADER_SIZE]);
    // Decrypts a header read from an entry and answers whether its check byte matches.
    bool checkHeader(unsigned char header[HEADER_SIZE], unsigned char check);

private:
    unsigned char streamByte() const;
    void update(unsigned char plain);
    uint32_t crcStep(uint32_t value, unsigned char byte) const {
        return static_cast<uint32_t>(table[(value ^ byte) & 0xff]) ^ (value >> 8);
    }

    const z_crc_t* table;
    uint32_t keys[3];
};
