#include "certificatefile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* openCertificateFile(const char* path) {
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    // A regular file reads as usual without O_NONBLOCK; it only kept the open from waiting.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
