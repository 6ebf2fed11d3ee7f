#include "tlibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "diskpath.h"
#include "safeextract.h"
#include "utils/fs.h"
#include "utils/path.h"
#include "utils/string.h"

namespace {

using TextEntry = int (*)(int, char*, char*, int);
using BlockEntry = int (*)(int, void*, int, void*, int*);

// The room fixPath cuts a name into, each part's terminating NUL included.
constexpr std::size_t kExtensionRoom = 256;
constexpr std::size_t kPartRoom = VX_MAX_PATH;

// The loader opens a file with a plain blocking open: a FIFO under the name would hold the
// worker until someone writes to it. A name with a "/" is therefore let through only when it
// opens without waiting as a regular file. A bare name is the loader's search, not ours.
bool mayHandToLoader(const std::string& path) {
    if (path.find('/') == std::string::npos)
        return true;
    const int fd = safeextract::openRegular(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void* openLibrary(const std::string& path) {
    if (!mayHandToLoader(path))
        return nullptr;
    return ::dlopen(path.c_str(), RTLD_NOW);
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
    handle = openLibrary(path);
    if (handle)
        return true;
    handle = openLibrary(utils::path::executableDir() + path);
    return handle != nullptr;
}

void* TLibrary::resolve(const char* name) const {
    if (!handle)
        return nullptr;
    return ::dlsym(handle, name);
}

void TLibrary::unload() {
    if (handle)
        ::dlclose(handle);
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
