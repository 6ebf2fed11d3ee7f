#include "tlibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "logtext.h"
#include "descriptors.h"
#include "diskpath.h"
#include "safeextract.h"
#include "utils/fs.h"
#include "utils/path.h"
#include "utils/string.h"
#include "vxbase.h"

namespace {

using TextEntry = int (*)(int, char*, char*, int);
using BlockEntry = int (*)(int, void*, int, void*, int*);

// The room fixPath cuts a name into, each part's terminating NUL included.
constexpr std::size_t kExtensionRoom = 256;
constexpr std::size_t kPartRoom = VX_MAX_PATH;

// Where a bare name is looked for, after LD_LIBRARY_PATH: the system's library folders.
const char* const systemLibraryFolders[] = {"/usr/local/lib/x86_64-linux-gnu", "/usr/local/lib",
                                            "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                                            "/lib", "/usr/lib"};

// The files a name may load, in the order they are tried: a name with a "/" as it is, a bare
// one in the folders of LD_LIBRARY_PATH and the system's library folders (the loader's own
// search, done here so that each file can be checked before it is loaded); then, for both,
// the executable's folder followed by the name.
std::vector<std::string> candidates(const std::string& path) {
    std::vector<std::string> names;
    if (path.find('/') != std::string::npos) {
        names.push_back(path);
    } else {
        const char* searchPath = std::getenv("LD_LIBRARY_PATH");
        for (const std::string& folder :
             utils::string::split(searchPath ? searchPath : "", ':')) {
            if (!folder.empty())
                names.push_back(utils::path::join(folder, path));
        }
        for (const char* folder : systemLibraryFolders)
            names.push_back(utils::path::join(folder, path));
    }
    names.push_back(utils::path::executableDir() + path);
    return names;
}

// Why the opened library file may not be loaded, or "" when it may: it runs with the user's
// rights, so only code that nobody else could have written is taken. The file must be a
// regular file of the user or root that neither group nor others may write, in a folder
// others may not write (unless the folder is sticky and the file the user's own).
std::string untrusted(int fd) {
    struct stat file;
    if (::fstat(fd, &file) != 0)
        return "it cannot be examined";
    if (!S_ISREG(file.st_mode))
        return "it is not a regular file";
    const uid_t user = ::geteuid();
    if (file.st_uid != user && file.st_uid != 0)
        return "it belongs to another user";
    if (file.st_mode & (S_IWGRP | S_IWOTH))
        return "others may write it";
    // The folder the descriptor's file is in now, whatever links the name went through.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string real(4096, '\0');
    const ssize_t length = ::readlink(link, real.data(), real.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= real.size())
        return "its folder cannot be found";
    real.resize(static_cast<std::size_t>(length));
    struct stat folder;
    const std::string folderName = utils::path::dirname(real);
    if (::stat(folderName.empty() ? "/" : folderName.c_str(), &folder) != 0)
        return "its folder cannot be examined";
    const bool stickyOwn = (folder.st_mode & S_ISVTX) && file.st_uid == user;
    if ((folder.st_mode & S_IWOTH) && !stickyOwn)
        return "others may write its folder";
    return "";
}

// The names the loader knows the loaded libraries by ("/proc/self/fd/N" spelled one way or
// another). The loader hands back the library it already holds under a name, so a second
// library loaded through the same descriptor number while the first is loaded needs another
// spelling of it ("/proc/self/./fd/N", ...).
std::mutex namesLock;
std::multiset<std::string> namesInUse;

std::string loaderName(int fd) {
    std::lock_guard<std::mutex> guard(namesLock);
    std::string middle = "/";
    for (;;) {
        std::string name = "/proc/self" + middle + "fd/" + std::to_string(fd);
        if (namesInUse.count(name) == 0)
            return name;
        middle += "./";
    }
}

// Loads the library at one name: checked on its opened descriptor and loaded through that
// same descriptor, so nothing can be put in its place between the check and the load. The
// open never waits (a FIFO under the name is refused, not waited on). Null with missing set
// when nothing is there; null with a console and log line when something is there and is
// refused. loadedAs is the name the loader got.
void* openLibrary(const std::string& path, bool& missing, std::string& loadedAs) {
    missing = false;
    const int fd = safeextract::openRegular(path.c_str(), O_RDONLY);
    if (fd < 0) {
        missing = errno == ENOENT || errno == ENOTDIR;
        if (!missing)
            vxprintf("Library %s not loaded: it is not a regular file that can be read\n",
                     logText(path).c_str());
        return nullptr;
    }
    std::string why = untrusted(fd);
    if (why.empty() && descriptorInReserve(fd))
        why = "no descriptor is left outside the reserve";
    void* handle = nullptr;
    if (why.empty()) {
        loadedAs = loaderName(fd);
        handle = ::dlopen(loadedAs.c_str(), RTLD_NOW);
        if (handle) {
            std::lock_guard<std::mutex> guard(namesLock);
            namesInUse.insert(loadedAs);
        }
    } else {
        vxprintf("Library %s not loaded: %s\n", logText(path).c_str(), why.c_str());
    }
    ::close(fd);
    return handle;
}

void forgetName(const std::string& loadedAs) {
    std::lock_guard<std::mutex> guard(namesLock);
    auto found = namesInUse.find(loadedAs);
    if (found != namesInUse.end())
        namesInUse.erase(found);
}

// Copies the open regular file in into out; true when every byte went.
bool copyBytes(int in, int out) {
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(in, block, sizeof block);
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, block + done, static_cast<std::size_t>(got - done));
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

} // namespace

TLibrary::TLibrary(const char* path, bool privateCopy) : path(path ? path : "") {
    if (privateCopy)
        createCopy();
}

TLibrary::~TLibrary() {
    unload();
    if (privateCopy)
        ::unlink(copyPath.c_str());
}

bool TLibrary::load() {
    // The first name where something is there decides: a refused file is not passed over
    // for one further down the search.
    for (const std::string& name : candidates(path)) {
        bool missing = false;
        handle = openLibrary(name, missing, loadedAs);
        if (handle || !missing)
            break;
    }
    return handle != nullptr;
}

void* TLibrary::resolve(const char* name) const {
    if (!handle)
        return nullptr;
    return ::dlsym(handle, name);
}

void TLibrary::unload() {
    if (handle) {
        ::dlclose(handle);
        forgetName(loadedAs);
    }
    handle = nullptr;
}

bool TLibrary::createCopy() {
    const int in = safeextract::openRegular(path.c_str(), O_RDONLY);
    if (in < 0)
        return false;
    std::string name = utils::path::tempDir() + "ondrel-library-XXXXXX";
    // mkstemp creates the file exclusively, mode 0600.
    const int out = ::mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    const bool copied = copyBytes(in, out);
    ::close(in);
    const bool closed = ::close(out) == 0;
    if (!copied || !closed || !utils::fs::canOpenForReading(name)) {
        ::unlink(name.c_str());
        return false;
    }
    privateCopy = true;
    path = copyPath = name;
    return true;
}

TExecInDllLibrary::TExecInDllLibrary(const char* path, bool privateCopy)
    : TLibrary(path, privateCopy) {}

bool TExecInDllLibrary::load() {
    if (!TLibrary::load())
        return false;
    entry = resolve("ExecInClientDLL");
    if (!entry)
        entry = resolve("EXECINCLIENTDLL");
    if (entry)
        return true;
    unload();
    return false;
}

void TExecInDllLibrary::exec1(int function, char* input, char* output, int outputSize) {
    exec2(function, input, output, outputSize);
}

int TExecInDllLibrary::exec2(int function, char* input, char* output, int outputSize) {
    return reinterpret_cast<TextEntry>(entry)(function, input, output, outputSize);
}

int TExecInDllLibrary::exec3(int function, void* input, int inputLength, void* output,
                             int* outputLength) {
    return reinterpret_cast<BlockEntry>(entry)(function, input, inputLength, output, outputLength);
}

bool fixPath(std::string& path) {
    std::string name = path;
    utils::string::replace_all(name, "\\", "/");
    tSplitPath parts;
    SplitPath(name.c_str(), parts, true, 0, 0);
    // Refused rather than cut: a shortened name could load another file.
    if (parts.ext.size() >= kExtensionRoom || parts.dir.size() >= kPartRoom ||
        parts.name.size() >= kPartRoom)
        return false;
    name = parts.dir + parts.name + parts.ext;
    if (!utils::fs::canOpenForReading(name)) {
        const std::string prefixed = parts.dir + "lib" + parts.name + parts.ext;
        if (utils::fs::canOpenForReading(prefixed))
            name = prefixed;
    }
    path = name;
    return true;
}
