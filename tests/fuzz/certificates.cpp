// Certificates from outside: with an even first byte the rest is one DER certificate, parsed
// field by field as the certificate messages do; with an odd one it is a CA file, whose PEM
// blocks are cut out as the loader cuts them, each then decoded by OpenSSL and parsed the same
// way. Every block must run from a begin marker to an end marker, in order, without overlap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "certificateaccessdefault.h"
#include "x509parser.h"

namespace {

void parsePemBlocks(const char* text, size_t length) {
    static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view end = "-----END CERTIFICATE-----";
    const std::string_view all(text, length);
    size_t after = 0;
    for (const std::string& block : pemCertificateBlocks(text, length)) {
        const size_t at = all.find(block, after);
        if (at == std::string_view::npos || block.compare(0, begin.size(), begin) != 0 ||
            block.size() < begin.size() + end.size() ||
            block.compare(block.size() - end.size(), end.size(), end) != 0)
            std::abort();
        after = at + block.size();
        BIO* memory = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
        X509* certificate = PEM_read_bio_X509(memory, nullptr, nullptr, nullptr);
        BIO_free(memory);
        if (certificate == nullptr)
            continue;
        unsigned char* der = nullptr;
        const int derLength = i2d_X509(certificate, &der);
        if (derLength > 0)
            parseCertificateBytes(der, static_cast<size_t>(derLength));
        OPENSSL_free(der);
        X509_free(certificate);
    }
}

} // namespace

int fuzz_certificates(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    if (data[0] & 1)
        parsePemBlocks(reinterpret_cast<const char*>(data + 1), size - 1);
    else
        parseCertificateBytes(data + 1, size - 1);
    ERR_clear_error(); // a failed decode leaves its reasons on the thread's queue
    return 0;
}
