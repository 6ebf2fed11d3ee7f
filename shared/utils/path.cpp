/*
 * Works on path texts by slicing at the last "/", and finds the agent's places from the
 * environment, /proc/self/exe and the password database. executableDir, executableName and iniPath
 * build on executablePath, so an unreadable link gives "" from the first two and ".ini" from
 * iniPath. Nothing is cached; each call reads its source again.
 */
#include "utils/path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "stringz.h"
#include "utils/string.h"

namespace utils::path {

namespace {

// The last component of a path: the whole text when it holds no "/".
std::string lastComponent(const std::string& path) {
    // Unlike basename, a text with no "/" comes back whole, so extname still finds ".txt" in
    // "a.txt".
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Position of the extension's dot in a file name, or npos (no dot, or only a leading one).
size_t extensionDot(const std::string& name) {
    size_t dot = name.rfind('.');
    // ".profile" gives npos, and "a.tar.gz" gives 5.
    return dot == 0 ? std::string::npos : dot;
}

void trimLeft(std::string& text, char c) {
    text.erase(0, text.find_first_not_of(c));
}

void trimRight(std::string& text, char c) {
    size_t last = text.find_last_not_of(c);
    text.resize(last == std::string::npos ? 0 : last + 1);
}

} // namespace

std::string tempDir(bool skipTmpDir) {
    std::string dir;
    // Fills dir only while it is still empty, so the first non-empty variable in call order wins.
    auto take = [&dir](const char* variable) {
        if (!dir.empty())
            return;
        const char* value = std::getenv(variable);
        if (value && *value)
            dir = value;
    };
    if (!skipTmpDir)
        take("TMPDIR");
    take("TMP");
    take("TEMP");
    if (dir.empty())
        dir = "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

std::string executablePath() {
    char buffer[PATH_MAX];
    // readlink writes no terminator; the returned length alone marks the end.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A full buffer may be a cut path; a wrong path is worse than none.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

std::string executableDir() {
    std::string path = executablePath();
    size_t slash = path.rfind('/');
    // The slash is kept: "/opt/app/agent" gives "/opt/app/".
    return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

std::string executableName() {
    return lastComponent(executablePath());
}

std::string homeDir() {
    std::vector<char> buffer(1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // Tries 1024, 4096, 16384, 65536, 262144 and 1048576 bytes; an ERANGE at 1 MiB returns "".
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4); // a long entry is still the user's entry
            continue;
        }
        if (error != 0 || !found || !found->pw_dir)
            return std::string();
        return found->pw_dir;
    }
}

std::string dirname(const std::string& path) {
    size_t slash = path.rfind('/');
    // A trailing slash leaves the last folder: "/a/b/" gives "/a/b".
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string dirname(const char* path) {
    return dirname(std::string(path));
}

std::string basename(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string basename(const char* path) {
    return basename(std::string(path));
}

std::string stem(const std::string& path) {
    std::string name = basename(path);
    size_t dot = extensionDot(name);
    // "/x/a.tar.gz" gives "a.tar"; "/x/.profile" stays whole.
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string extname(const std::string& path) {
    // Only the last component is searched, so "/d.d/file" has no extension.
    std::string name = lastComponent(path);
    size_t dot = extensionDot(name);
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string iniPath() {
    std::string path = executablePath();
    // "/opt/app/agent.bin" and "/opt/app/agent" both give "/opt/app/agent.ini".
    path.resize(path.size() - extname(path).size());
    return path + ".ini";
}

std::string adjustFileName(const std::string& path, bool lower) {
    std::string name = path;
    if (lower)
        utils::string::to_lower(name);
    // Back-slashes become "/" before the drive test and the rfind: "C:\Dir\f.txt" with lower
    // becomes "c:/dir/f.txt", then "/dir/f.txt", and is rebuilt as "/dir" + "/" + "f.txt".
    utils::string::replace_all(name, "\\", "/");
    if (name.size() >= 2 && name[1] == ':')
        name.erase(0, 2);
    const std::string::size_type slash = name.rfind('/');
    if (slash == std::string::npos)
        return name;
    std::string directory;
    // A name directly under the root keeps its "/": "/f" stays "/f".
    if (slash == 0) {
        directory = "/";
    } else {
        directory = name.substr(0, slash);
        // "./f" becomes "f"; a directory already ending in "/" gets no second one, so "a//f" gives
        // "a/f".
        if (directory == ".")
            directory.clear();
        else if (directory.back() != '/')
            directory += '/';
    }
    return directory + name.substr(slash + 1);
}

std::string adjustFileName(const tString& path, unsigned char lower) {
    return adjustFileName(std::string(path.c_str()), lower != 0);
}

std::string join(const std::string& first, const std::string& second) {
    // With root "/" and "/etc/printcap" the head trims to "" and the tail to "etc/printcap",
    // giving "/etc/printcap"; blanks are trimmed only before the head and after the tail.
    std::string head = first;
    trimLeft(head, ' ');
    trimRight(head, '\\');
    trimRight(head, '/');
    std::string tail = second;
    trimLeft(tail, '\\');
    trimLeft(tail, '/');
    trimRight(tail, ' ');
    utils::string::replace_all(head, "\\", "/");
    utils::string::replace_all(tail, "\\", "/");
    return head + "/" + tail;
}

std::string normalize(const std::string& path) {
    std::vector<std::string> pieces = utils::string::split(path, '/');
    // Only a first piece of "." or ".." pulls in the executable's folder; a later ".." works on
    // the pieces before it.
    if (!pieces.empty() && (pieces.front() == "." || pieces.front() == "..")) {
        std::vector<std::string> base = utils::string::split(executableDir(), '/');
        pieces.insert(pieces.begin(), base.begin(), base.end());
    }
    std::vector<std::string> kept;
    for (std::string& piece : pieces) {
        if (piece == ".")
            continue;
        // A ".." with nothing kept is dropped itself, so the result never climbs above "/".
        if (piece == "..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(std::move(piece));
    }
    return "/" + utils::string::join(kept, '/') + "/";
}

} // namespace utils::path
