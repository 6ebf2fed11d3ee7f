/*
 * Opens certificate files through safeextract::openRegular, sets the descriptor back to blocking
 * and wraps it in a FILE. readCertificateFile reads such a file whole within a size limit;
 * readDHParameters parses one already opened.
 */
#include "certificatefile.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "safeextract.h"

FILE* openCertificateFile(const char* path) {
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    int fd = safeextract::openRegular(path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    // A regular file reads as usual without O_NONBLOCK; it only kept the open from waiting.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // No FILE owns the descriptor when fdopen fails, so it is closed here.
    FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

bool readCertificateFile(const char* path, std::string& bytes, size_t limit) {
    bytes.clear();
    FILE* file = openCertificateFile(path);
    if (!file)
        return false;
    char chunk[4096];
    bool ok = true;
    for (;;) {
        size_t got = fread(chunk, 1, sizeof chunk, file);
        // bytes never exceeds limit, so the subtraction cannot wrap; going past the limit returns
        // false with bytes emptied.
        if (got > limit - bytes.size()) {
            ok = false;
            break;
        }
        bytes.append(chunk, got);
        if (got < sizeof chunk) {
            ok = !ferror(file);
            break;
        }
    }
    fclose(file);
    if (!ok)
        bytes.clear();
    return ok;
}

EVP_PKEY* readDHParameters(FILE* file) {
    BIO* input = file ? BIO_new_fp(file, BIO_NOCLOSE) : nullptr;
    if (!input)
        return nullptr;
    EVP_PKEY* parameters = PEM_read_bio_Parameters(input, nullptr);
    BIO_free(input);
    if (parameters && !EVP_PKEY_is_a(parameters, "DH") && !EVP_PKEY_is_a(parameters, "DHX")) {
        EVP_PKEY_free(parameters);
        parameters = nullptr;
    }
    return parameters;
}
