/*
 * Implements the zip stream cipher declared in zipcrypt.h. The three keys start from fixed
 * constants and are advanced by each password byte. Each data byte is XORed with a byte derived
 * from the third key, and then all keys advance with the plaintext byte. Encryption and decryption
 * therefore stay in step only if both start from the same password and handle the same bytes in
 * the same order, beginning with the 12-byte header.
 */
#include "zipcrypt.h"

#include <cerrno>
#include <sys/random.h>

tZipCrypt::tZipCrypt(const char* password)
    : table(get_crc_table()), keys{0x12345678u, 0x23456789u, 0x34567890u} {
    for (const char* p = password ? password : ""; *p != '\0'; ++p)
        update(static_cast<unsigned char>(*p));
}

unsigned char tZipCrypt::streamByte() const {
    // Uses the low 16 bits of the third key with bit 1 forced on.
    const unsigned temp = (keys[2] & 0xffff) | 2;
    return static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
}

void tZipCrypt::update(unsigned char plain) {
    keys[0] = crcStep(keys[0], plain);
    keys[1] = (keys[1] + (keys[0] & 0xff)) * 134775813u + 1;
    keys[2] = crcStep(keys[2], static_cast<unsigned char>(keys[1] >> 24));
}

void tZipCrypt::encrypt(unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char plain = data[i];
        data[i] = plain ^ streamByte();
        // The keys advance with the plaintext byte. This is why decrypt updates only after XORing.
        update(plain);
    }
}

void tZipCrypt::decrypt(unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        data[i] ^= streamByte();
        update(data[i]);
    }
}

bool tZipCrypt::makeHeader(unsigned char check, unsigned char header[HEADER_SIZE]) {
    std::size_t have = 0;
    while (have < HEADER_SIZE - 1) {
        // Retries when interrupted and after short reads; any other failure, or a read of zero
        // bytes, returns false.
        const ssize_t got = ::getrandom(header + have, HEADER_SIZE - 1 - have, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        have += static_cast<std::size_t>(got);
    }
    header[HEADER_SIZE - 1] = check;
    // Encrypting the header advances the keys, so the entry's data must be encrypted afterwards by
    // this same object.
    encrypt(header, HEADER_SIZE);
    return true;
}

bool tZipCrypt::checkHeader(unsigned char header[HEADER_SIZE], unsigned char check) {
    // Decrypting the header advances the keys just as makeHeader did, so the data that follows
    // decrypts in step.
    decrypt(header, HEADER_SIZE);
    return header[HEADER_SIZE - 1] == check;
}
