#include "utils/fs.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptors.h"
#include "diskman.h"
#include "utils/md5.h"
#include "utils/string.h"

namespace utils::fs {

namespace {

bool status(const std::string& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0;
}

// Calls take(bytes, count) for each block up to the end; false on a read error.
template <class Take> bool readAll(int fd, Take take) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        take(buffer, static_cast<size_t>(n));
    }
}

// For writing: a FIFO without a reader or a device is answered at once (openWithoutWaiting).
int openForWriting(const std::string& path, bool append) {
    return openWithoutWaiting(path.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC),
                              0666);
}

// A write or close that fails (a full disk) leaves the file incomplete: not a success.
bool closedAfter(Descriptor& fd, bool ok) {
    return fd.reset() == 0 && ok;
}

} // namespace

bool exists(const std::string& path) {
    struct stat info;
    return status(path, info);
}

bool isDirectory(const std::string& path) {
    struct stat info;
    return status(path, info) && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path) {
    struct stat info;
    return status(path, info) && S_ISREG(info.st_mode);
}

bool canOpenForReading(const std::string& path) {
    return Descriptor(openWithoutWaiting(path.c_str(), O_RDONLY)).get() >= 0;
}

bool readRegularFile(const std::string& path, std::string& content, size_t maxBytes) {
    const Descriptor fd(openRegularFile(path.c_str(), O_RDONLY));
    if (fd.get() < 0)
        return false;
    content.clear();
    char block[4096];
    while (content.size() < maxBytes) {
        const ssize_t got =
            ::read(fd.get(), block, std::min(sizeof block, maxBytes - content.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content.append(block, static_cast<size_t>(got));
    }
    return true;
}

std::vector<std::string> listDrives() {
    return {};
}

int getDriveType(const std::string& /*drive*/) {
    return 0;
}

bool mkdir(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool rmdir(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

int64_t fileSize(const std::string& path) {
    struct stat info;
    return status(path, info) ? static_cast<int64_t>(info.st_size) : -1;
}

bool mkdir_p(const std::string& path) {
    std::string text = utils::string::trim(path, ' ', '/');
    // A relative path grows from the working folder, where the caller's later file calls
    // will look for it too.
    std::string built = !text.empty() && text.front() == '/' ? "/" : "";
    for (const std::string& piece : utils::string::split(text, '/')) {
        built += piece;
        built += '/';
        if (!exists(built) && !mkdir(built))
            return false;
    }
    return true;
}

std::vector<std::string> readDir(const std::string& path) {
    std::vector<std::string> names;
    std::string folder = path;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

bool writeFile(const std::string& path, const void* data, size_t length, std::ios::openmode mode) {
    Descriptor fd(openForWriting(path, (mode & std::ios::app) != 0));
    if (fd.get() < 0)
        return false;
    return closedAfter(fd, writeWhole(fd.get(), data, length));
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes,
               std::ios::openmode mode) {
    return writeFile(path, bytes.data(), bytes.size(), mode);
}

// Sources are read only when they are regular files (openRegularFile): the names may come
// from a client, and a FIFO or a device such as /dev/zero would hold the only worker.
template <class Out> Out readFile(const std::string& path, std::ios::openmode) {
    Out content;
    const Descriptor fd(openRegularFile(path.c_str(), O_RDONLY));
    if (fd.get() < 0)
        return content;
    struct stat info;
    // The size is only a hint (files under /proc report 0).
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0)
        content.reserve(static_cast<size_t>(info.st_size));
    if (!readAll(fd.get(), [&](const char* bytes, size_t n) {
            content.insert(content.end(), bytes, bytes + n);
        }))
        content.clear();
    return content;
}

template std::vector<unsigned char> readFile(const std::string&, std::ios::openmode);
template std::string readFile(const std::string&, std::ios::openmode);

bool cp(const std::string& source, const std::string& destination) {
    const Descriptor in(openRegularFile(source.c_str(), O_RDONLY));
    if (in.get() < 0)
        return false;
    Descriptor out(openForWriting(destination, false));
    if (out.get() < 0)
        return false;
    bool written = true;
    bool read = readAll(in.get(), [&](const char* bytes, size_t n) {
        written = written && writeWhole(out.get(), bytes, n);
    });
    return closedAfter(out, read && written);
}

bool calcFileMD5(const std::string& path, std::string& digest) {
    const Descriptor fd(openRegularFile(path.c_str(), O_RDONLY));
    if (fd.get() < 0)
        return false;
    tMD5 md5;
    bool read = readAll(fd.get(), [&](const char* bytes, size_t n) {
        md5.update(reinterpret_cast<const unsigned char*>(bytes), static_cast<uint32_t>(n));
    });
    // A read that failed digested only part of the file.
    if (!read)
        return false;
    md5.finalize();
    char hex[33];
    md5.hex_digest(hex);
    digest = hex;
    return true;
}

// Both go through a file-system proxy of their own, so names are taken as the file layer
// takes every name; its error code goes with it.
bool chmod(const std::string& path, int mode) {
    tDiskManLocal files;
    return files.chmod(path.c_str(), mode, 0, 1);
}

bool filerename(const std::string& oldPath, const std::string& newPath, bool adjustOld,
                bool adjustNew) {
    tDiskManLocal files;
    return files.FileRename(oldPath.c_str(), newPath.c_str(), adjustOld ? 1 : 0,
                            adjustNew ? 1 : 0) == 0;
}

} // namespace utils::fs
