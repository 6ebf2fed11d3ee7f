#include "tlibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "descriptors.h"
#include "diskpath.h"
#include "logtext.h"
#include "processmappings.h"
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

// A library the loader holds: the name it was taken by and where its dynamic section lies
// (inside a mapping of its file).
struct LoadedObject {
    std::string name;
    std::uintptr_t dynamic = 0;
};

int collectLoadedObject(struct dl_phdr_info* info, std::size_t, void* data) {
    auto* objects = static_cast<std::vector<LoadedObject>*>(data);
    try {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
            if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
                objects->push_back({info->dlpi_name ? info->dlpi_name : "",
                                    info->dlpi_addr + info->dlpi_phdr[i].p_vaddr});
                break;
            }
        }
    } catch (...) {
        // Nothing may leave through the loader's frames; a short list only shares less.
        return 1;
    }
    return 0;
}

std::vector<LoadedObject> loadedObjects() {
    std::vector<LoadedObject> objects;
    ::dl_iterate_phdr(collectLoadedObject, &objects);
    return objects;
}

// The file open at fd as the mapping table names it: read from a mapping of one page of it,
// made for the purpose, so that both sides of the comparison are named by the same rule.
std::optional<MappedFile> descriptorFile(int fd, std::optional<ProcessMappings>& table) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* view = ::mmap(nullptr, page, PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED)
        return std::nullopt;
    table = ProcessMappings::readOwn();
    ::munmap(view, page);
    if (!table)
        return std::nullopt;
    return table->fileAt(reinterpret_cast<std::uintptr_t>(view));
}

// The file the loaded library of a handle maps, or nullopt.
std::optional<MappedFile> libraryFile(void* handle) {
    struct link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr)
        return std::nullopt;
    const std::optional<ProcessMappings> table = ProcessMappings::readOwn();
    if (!table)
        return std::nullopt;
    return table->fileAt(reinterpret_cast<std::uintptr_t>(map->l_ld));
}

// A file the loader already holds is shared, and asked for by the name the loader took it by:
// loaded through a new name, it would keep that name for as long as it stays (a library the
// agent links, for ever), and answer it for whatever file comes later under that name. Null
// when the file is not loaded.
void* sharedLibrary(const MappedFile& file, const std::vector<LoadedObject>& objects,
                    const ProcessMappings& table) {
    for (const LoadedObject& object : objects) {
        // The program itself (no name) is no library to share.
        if (object.name.empty() || table.fileAt(object.dynamic) != file)
            continue;
        // RTLD_NOLOAD: should it have gone since, nothing is loaded under its name instead.
        if (void* handle = ::dlopen(object.name.c_str(), RTLD_NOW | RTLD_NOLOAD))
            return handle;
        ::dlerror();
    }
    return nullptr;
}

// The loader answers a name it knows with the library that took it, before it looks at the
// file; and a library keeps every name it was taken by until it is unloaded, which a library
// may never be. So the file goes to the loader under "/proc/self/fd/N" only for a number N
// whose name the loader does not know (RTLD_NOLOAD asks without loading): the descriptor is
// moved up, a copy at a time, past the names it knows. Each such name belongs to a library
// still loaded, and the agent gives each library it loads one and never another (a file the
// loader holds is asked for by its own name), so the tries stop at one more than there are
// libraries. False with why set when no name is found.
bool unknownName(int fd, std::size_t tries, Descriptor& moved, std::string& name,
                 std::string& why) {
    int number = fd;
    for (std::size_t tried = 0; tried < tries; ++tried) {
        name = "/proc/self/fd/" + std::to_string(number);
        void* known = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!known) {
            ::dlerror();
            return true;
        }
        ::dlclose(known);
        const int next = keptWithinReserveAndShare(::fcntl(number, F_DUPFD_CLOEXEC, number + 1));
        if (next < 0) {
            why = "no descriptor is left outside the reserve within the origin's share";
            return false;
        }
        moved.reset(next);
        number = next;
    }
    why = "the loader knows every name it could be given for another library";
    return false;
}

// Loads the checked file open at fd, and only that file: whatever the loader hands back is
// compared with the file (device and inode) before it is kept. Null with why set when the
// agent refuses; null with why empty when the loader does.
void* loadChecked(int fd, std::string& why) {
    const std::vector<LoadedObject> objects = loadedObjects();
    std::optional<ProcessMappings> table;
    const std::optional<MappedFile> file = descriptorFile(fd, table);
    if (!file) {
        why = "it cannot be examined";
        return nullptr;
    }
    void* handle = sharedLibrary(*file, objects, *table);
    if (!handle) {
        Descriptor moved;
        std::string name;
        if (!unknownName(fd, objects.size() + 1, moved, name, why))
            return nullptr;
        handle = ::dlopen(name.c_str(), RTLD_NOW);
        if (!handle)
            return nullptr;
    }
    if (libraryFile(handle) != file) {
        ::dlclose(handle);
        why = "the loader gave another file for it";
        return nullptr;
    }
    return handle;
}

// Loads the library at one name: checked on its opened descriptor and loaded through that
// same descriptor, so nothing can be put in its place between the check and the load. The
// open never waits (a FIFO under the name is refused, not waited on). Null with missing set
// when nothing is there; null with a console and log line when something is there and is
// refused.
void* openLibrary(const std::string& path, bool& missing) {
    missing = false;
    Descriptor fd(safeextract::openRegular(path.c_str(), O_RDONLY));
    if (fd.get() < 0) {
        missing = errno == ENOENT || errno == ENOTDIR;
        if (!missing)
            vxprintf("Library %s not loaded: it is not a regular file that can be read\n",
                     logText(path).c_str());
        return nullptr;
    }
    std::string why = untrusted(fd.get());
    if (why.empty() && refusedByReserveOrShare(fd.get()))
        why = "no descriptor is left outside the reserve within the origin's share";
    void* handle = nullptr;
    if (why.empty())
        handle = loadChecked(fd.get(), why);
    if (!why.empty())
        vxprintf("Library %s not loaded: %s\n", logText(path).c_str(), why.c_str());
    return handle;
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
        handle = openLibrary(name, missing);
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
