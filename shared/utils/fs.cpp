#include "utils/fs.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "diskman.h"
#include "utils/md5.h"
#include "utils/string.h"

namespace utils::fs {

namespace {

bool status(const std::string& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0;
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool readRegularFile(const std::string& path, std::string& content, size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    content.clear();
    char block[4096];
    while (content.size() < maxBytes) {
        const ssize_t got = ::read(fd, block, std::min(sizeof block, maxBytes - content.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        content.append(block, static_cast<size_t>(got));
    }
    ::close(fd);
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
    std::ofstream out(path, mode | std::ios::out);
    if (!out.is_open())
        return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    // A write or close that fails (a full disk) leaves the file incomplete: not a success.
    out.close();
    return !out.fail();
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes,
               std::ios::openmode mode) {
    return writeFile(path, bytes.data(), bytes.size(), mode);
}

template <class Out> Out readFile(const std::string& path, std::ios::openmode mode) {
    Out content;
    std::ifstream in(path, mode | std::ios::in);
    if (!in.is_open())
        return content;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // The size is only a hint (files under /proc report 0); a failed seek just skips it.
    if (size > 0)
        content.reserve(static_cast<size_t>(size));
    in.clear();
    in.seekg(0, std::ios::beg);
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        content.insert(content.end(), buffer, buffer + in.gcount());
    return content;
}

template std::vector<unsigned char> readFile(const std::string&, std::ios::openmode);
template std::string readFile(const std::string&, std::ios::openmode);

bool cp(const std::string& source, const std::string& destination) {
    std::ifstream in(source, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return false;
    std::ofstream out(destination, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        out.write(buffer, in.gcount());
    if (in.bad())
        return false;
    out.close();
    return !out.fail();
}

bool calcFileMD5(const std::string& path, std::string& digest) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return false;
    tMD5 md5;
    char buffer[1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        md5.update(reinterpret_cast<const unsigned char*>(buffer),
                   static_cast<uint32_t>(in.gcount()));
    // A read that failed (a folder opens, then cannot be read) digested only part of the file.
    if (in.bad())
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
