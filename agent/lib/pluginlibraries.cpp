#include "pluginlibraries.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "handlerexceptions.h"
#include "tbinarybuffer.h"
#include "vxbase.h"

namespace {

// kept: the failures name the plug-in manager's handler file and lines, as clients' logs show
constexpr const char* kManagerSource = "agent/lib/hooks/tlibmanager";
constexpr int kOpenFailureLine = 60;
constexpr int kOverrunLine = 128;

// Makes the field a block of total bytes: the first `copied` from data, zeros behind them.
// Left empty when the block cannot be allocated.
void setBlock(TBinaryBuffer& field, const void* data, std::size_t copied, std::size_t total) {
    std::free(field.data);
    field.data = nullptr;
    field.length = 0;
    if (total == 0)
        return;
    void* block = std::calloc(total, 1);
    if (!block)
        return;
    std::memcpy(block, data, copied);
    field.data = block;
    field.length = static_cast<int>(total);
}

} // namespace

// kBlockRoom bytes between two guard words, in a mapping of its own that is zeroed before
// every call. Zeroing all 512,000 bytes each time would cost more than the rest of a request;
// handing every page back to the system (MADV_DONTNEED) costs a TLB shoot-down across the
// agent's threads. So the pages still in memory, the ones the last plug-in touched, are
// zeroed in place, and the others (never touched since, or swapped out) are handed back and
// come back as zero pages; when many pages are in memory the whole room is handed back.
class PluginLibraries::BlockRoom {
public:
    BlockRoom()
        : pageSize(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))),
          mappedSize((kSize + pageSize - 1) / pageSize * pageSize),
          resident(mappedSize / pageSize) {
        base = static_cast<unsigned char*>(::mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base == MAP_FAILED)
            throw std::bad_alloc();
    }
    ~BlockRoom() { ::munmap(base, mappedSize); }
    BlockRoom(const BlockRoom&) = delete;
    BlockRoom& operator=(const BlockRoom&) = delete;

    char* data() const { return reinterpret_cast<char*>(base + sizeof kGuard); }

    // Every byte zero, the guard words in place.
    void clear() {
        const std::size_t pages = resident.size();
        if (::mincore(base, mappedSize, resident.data()) != 0 ||
            std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }) >
                kZeroedInPlace) {
            zero(0, pages, false);
        } else {
            for (std::size_t page = 0; page < pages;) {
                const bool inMemory = resident[page] & 1;
                std::size_t end = page + 1;
                while (end < pages && (resident[end] & 1) == inMemory)
                    ++end;
                zero(page, end, inMemory);
                page = end;
            }
        }
        std::memcpy(base, &kGuard, sizeof kGuard);
        std::memcpy(base + sizeof kGuard + kBlockRoom, &kGuard, sizeof kGuard);
    }

    // Raises the overrun assertion when a guard word changed.
    void check() const {
        unsigned int head, tail;
        std::memcpy(&head, base, sizeof head);
        std::memcpy(&tail, base + sizeof kGuard + kBlockRoom, sizeof tail);
        if (head != kGuard || tail != kGuard)
            DoAssert(kManagerSource, kOverrunLine, tAutoChar::OVERRUN_TEXT, 0);
    }

private:
    static constexpr unsigned int kGuard = tAutoChar::GUARD;
    static constexpr std::size_t kSize = sizeof kGuard * 2 + kBlockRoom;
    // Up to this many pages in memory are zeroed in place.
    static constexpr std::ptrdiff_t kZeroedInPlace = 16;

    // Zeroes the pages [first, end): in place, or by handing them back.
    void zero(std::size_t first, std::size_t end, bool inPlace) {
        unsigned char* from = base + first * pageSize;
        const std::size_t bytes = (end - first) * pageSize;
        if (inPlace || ::madvise(from, bytes, MADV_DONTNEED) != 0)
            std::memset(from, 0, bytes);
    }

    const std::size_t pageSize;
    const std::size_t mappedSize;
    std::vector<unsigned char> resident;
    unsigned char* base = nullptr;
};

PluginLibraries::PluginLibraries() = default;

PluginLibraries::~PluginLibraries() {
    while (!libraries.empty())
        libraries.erase(libraries.begin());
}

int PluginLibraries::open(const std::string& name) {
    try {
        std::string path = name;
        if (!fixPath(path))
            return -1;
        auto library = std::make_unique<TExecInDllLibrary>(path.c_str(), false);
        if (!library->load())
            return -1;
        libraries[++lastHandle] = std::move(library);
        return lastHandle;
    } catch (tAssertException* e) {
        delete e;
    } catch (...) {
    }
    throw quboclient_exception("Unknow error in ExecInDllOpen(" + name + ");", kManagerSource,
                               kOpenFailureLine);
}

void PluginLibraries::close(int handle) {
    libraries.erase(handle);
}

TExecInDllLibrary* PluginLibraries::get(int handle) const {
    auto found = libraries.find(handle);
    return found == libraries.end() ? nullptr : found->second.get();
}

std::string PluginLibraries::runText(int handle, int function, const std::string& input) {
    TExecInDllLibrary* library = get(handle);
    if (!library)
        return std::string();
    // Copies: the plug-in is handed writable memory and may write into its input too.
    std::vector<char> text(input.begin(), input.end());
    text.push_back('\0');
    std::vector<char> answer(kTextRoom + 1, '\0');
    library->exec1(function, text.data(), answer.data(), kTextRoom);
    return std::string(answer.data(), strnlen(answer.data(), answer.size()));
}

int PluginLibraries::runTextBlock(int handle, int function, const TBinaryBuffer& input,
                                  TBinaryBuffer& output) {
    TExecInDllLibrary* library = get(handle);
    if (!library)
        return -1;
    std::vector<char> answer(kBlockRoom + 1, '\0');
    const int result =
        library->exec2(function, static_cast<char*>(input.data), answer.data(), kBlockRoom);
    const std::size_t length = strnlen(answer.data(), answer.size());
    setBlock(output, answer.data(), length, std::min(length + 2, answer.size()));
    return result;
}

int PluginLibraries::runBlock(int handle, int function, const TBinaryBuffer& input,
                              TBinaryBuffer& output) {
    TExecInDllLibrary* library = get(handle);
    if (!library)
        return -1;
    if (!blockRoom)
        blockRoom = std::make_unique<BlockRoom>();
    // Cleared before every call: the plug-in must not see what the last one left.
    blockRoom->clear();
    int length = kBlockRoom;
    const int result = library->exec3(function, input.data, input.data ? input.length : 0,
                                      blockRoom->data(), &length);
    // A plug-in that wrote past its room: nothing it wrote is trusted, nothing is answered.
    blockRoom->check();
    if (length > 0)
        setBlock(output, blockRoom->data(),
                 static_cast<std::size_t>(std::min(length, static_cast<int>(kBlockRoom))),
                 static_cast<std::size_t>(length));
    else
        setBlock(output, nullptr, 0, 0);
    return result;
}
