#include "utils/inifilea.h"

#include <cerrno>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptors.h"

namespace {

// Creates a new hidden file in target's folder, exclusively and without following links, and
// returns its descriptor (-1 on failure) and name. The name does not grow with target's.
int createBeside(const std::string& target, mode_t mode, std::string& name) {
    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 8; ++i)
            suffix += letters[device() % (sizeof letters - 1)];
        name = folder + ".ini-" + suffix;
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Rewrites the file itself: for a file that its user may write in a folder that takes no new
// file, where no complete new file can be made beside it.
bool writeInPlace(const std::string& target, const std::string& content) {
    // Emptied only once it is known to be a regular file: the name may have changed since it
    // was examined, and an open of a FIFO must not wait for a reader.
    int fd = openRegularFile(target.c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, 0) == 0 && writeWhole(fd, content.data(), content.size()) &&
              ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

} // namespace

bool CIniFileA::Load(const std::string& fileName, bool merge) {
    // Only a regular file is read, and the open never waits: the name may come from the wire,
    // and a FIFO would hold the open until someone writes to it, a device such as /dev/zero
    // would never end its line.
    int fd = openRegularFile(fileName.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    __gnu_cxx::stdio_filebuf<char> file(fd, std::ios::in | std::ios::binary); // closes fd
    std::istream input(&file);
    Load(input, merge);
    return true;
}

bool CIniFileA::Save(const std::string& fileName) const {
    if (fileName.empty())
        return false;
    std::ostringstream text;
    Save(text);
    const std::string content = text.str();

    // Through a symbolic link the file it names is replaced, as writing through it would.
    std::string target = fileName;
    if (char* resolved = realpath(fileName.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode))
        return false;
    // A file its user may not write stays as it is: renaming a new file over it would get
    // round its permission.
    if (replacing && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    // A new file gets 0666 less the umask, as any newly created file; a replaced one keeps
    // its permission bits.
    std::string temporary;
    int fd = createBeside(target, replacing ? S_IRUSR | S_IWUSR : 0666, temporary);
    if (fd < 0) {
        if (replacing && (errno == EACCES || errno == EPERM))
            return writeInPlace(target, content);
        return false;
    }
    bool ok = writeWhole(fd, content.data(), content.size());
    if (ok && replacing) {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)!::fchown(fd, old.st_uid, old.st_gid); // best effort: only root may
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}
