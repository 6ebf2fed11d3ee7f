// Writing archive entries below a destination folder without ever leaving it, for both
// archive formats. The destination itself is opened as the client named it (it may be a
// symbolic link); below it every folder is opened or made with O_NOFOLLOW, so a symbolic
// link planted on the way fails the entry, and the file is created with O_EXCL|O_NOFOLLOW
// after a non-folder of that name was unlinked (the name only, never what it points to).
// No link, mode or time from an archive is applied; files get 0666 before the umask.
#pragma once

#include <string>
#include <sys/stat.h>

namespace safeextract {

// Opens a file by name without blocking (O_NONBLOCK|O_NOCTTY|O_CLOEXEC are added) and keeps
// the descriptor only when fstat of it finds a regular file: the descriptor, or -1 (errno
// EINVAL for another kind of file). The status goes to status when given.
int openRegular(const char* path, int flags, struct stat* status = nullptr, mode_t mode = 0);

// True when a slash-separated name has a ".." component.
bool hasDotDot(const std::string& name);

// Opens the destination folder (following links): a descriptor, or -1. With create set, the
// missing folders of its path are made first (0777 before the umask), each prefix in turn.
int openDestination(const std::string& destination, bool create);

// Creates the file at the slash-separated relative name below dir, making missing folders
// on the way: a descriptor open for writing, or -1 (errno set). Empty and "." components are
// skipped; a ".." component fails.
int createFile(int dir, const std::string& relative);

// Makes the last folder of a slash-separated relative name below dir, whose parents must
// exist: 0, or -1.
int makeFolder(int dir, const std::string& relative);

// Closes a descriptor on every path out.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }
    int release() {
        const int result = fd;
        fd = -1;
        return result;
    }
    // Closes the descriptor: 0, or -1 when the system's close failed.
    int reset(int next = -1);

private:
    int fd;
};

} // namespace safeextract
