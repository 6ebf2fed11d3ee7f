#include "tfileio.h"

#include "descriptors.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "agentsettings.h"
#include "applicationlog.h"
#include "diskman.h"
#include "messages_fileio.h"
#include "printerport.h"
#include "utils/path.h"
#include "utils/string.h"
#include "vxbase.h"

namespace {

constexpr char const* kSourceName = "agent/lib/hooks/tfileio";
// The open mode of a printer device when the client gives none.
constexpr int kDefaultPortMode = 66;
constexpr std::string::size_type kMaxDirectoryPart = 32766;
constexpr std::string::size_type kMaxBaseName = 32766;
constexpr std::string::size_type kMaxExtension = 255;
// Largest read of a handle that is no regular file (a printer device): its size says
// nothing about what a read can deliver, and the size asked comes from the wire.
constexpr int kMaxDeviceRead = 16 * 1024 * 1024;
// Room a read of a regular file gets at least: the kernel's pseudo files (/proc) report a
// size of 0 and still hold bytes.
constexpr int kMinFileRead = 64 * 1024;

void writeLocalLog(const std::string& text) {
    if (ApplicationLog* app = application.load())
        app->writeLocalLog(text.c_str(), true);
}

// Runs one disk-manager step of a handler that takes a file handle. The file layer raises
// its failure for a handle outside its table (0, negative, never opened); the client gets
// `failed` instead and the agent goes on.
template <class T, class Step> T guarded(int line, T failed, Step&& step) {
    try {
        return step();
    } catch (tAssertException* e) {
        delete e;
    } catch (...) {
    }
    vxprintf("Exception ocurred %s:%d\n", kSourceName, line);
    return failed;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The settings text of an open: the client sends "NULL" for none.
const char* settingsText(const tString& settings) {
    return settings == "NULL" ? nullptr : settings.c_str();
}

// The bytes a read of `asked` bytes at the handle's position may need room for: no more than
// a regular file still holds there (or a small room when it says it holds nothing), and a
// bounded amount from a device. The size asked comes from the wire; this keeps it from
// allocating more than the read can fill. The position and the last error code are left
// alone.
int readableBytes(tDiskManLocal* diskManager, int handle, int asked) {
    const int descriptor = diskManager->SystemHandle(handle);
    if (descriptor < 0)
        return 0; // closed: the read itself answers -1
    const long long left = regularBytesLeft(descriptor);
    if (left >= 0)
        return static_cast<int>(
            std::min<long long>(asked, std::max<long long>(left, kMinFileRead)));
    return std::min(asked, kMaxDeviceRead);
}

std::unique_ptr<tDiskManLocal> inExecutableDir() {
    const std::string directory = utils::path::executableDir();
    return std::make_unique<tDiskManLocal>(directory.c_str(), directory.c_str());
}

} // namespace

bool isFileNameWithinLimits(const std::string& name) {
    const std::string::size_type slash = name.rfind('/');
    const std::string::size_type directoryLength = slash == std::string::npos ? 0 : slash + 1;
    const std::string file = name.substr(directoryLength);
    const std::string::size_type dot = file.rfind('.');
    std::string::size_type baseLength = file.size();
    std::string::size_type extensionLength = 0;
    if (dot == 0) {
        extensionLength = file.size(); // ".profile" is both base name and extension
    } else if (dot != std::string::npos) {
        baseLength = dot;
        extensionLength = file.size() - dot;
    }
    return directoryLength <= kMaxDirectoryPart && baseLength <= kMaxBaseName &&
           extensionLength <= kMaxExtension;
}

bool isRelative(const std::string& name) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && path[1] == ':')
        path.erase(0, 2);
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return true;
    return slash == 1 && path[0] == '.';
}

TFileIO::TFileIO()
    : diskManager(inExecutableDir()), spool(*diskManager) {}

TFileIO::~TFileIO() = default;

bool TFileIO::holdsNothing() const {
    return diskManager->OpenFileCount() == 0 && !spool.hasJobs();
}

int TFileIO::exec(MESSAGE_VX_FILEERROR* message) {
    message->nRet = diskManager->FileError();
    return 1;
}

int TFileIO::exec(MESSAGE_VX_FILEOPEN* message) {
    std::string lowerName = message->cFileName.c_str();
    utils::string::to_lower(lowerName);
    if (startsWith(lowerName, "lpt") || startsWith(lowerName, "com")) {
        message->handle = openPrinterPort(message, lowerName);
        return 1;
    }
    std::string name;
    if (!resolveName(message->cFileName, message->bChangeCase, name)) {
        message->handle = -1;
        return 1;
    }
    message->handle =
        diskManager->FileOpen(name.c_str(), message->nMode & ~VXOPEN_REGULAR, VXLD_DEFAULT,
                              settingsText(message->cSettings), message->bChangeCase, 0);
    return 1;
}

bool TFileIO::resolveName(const tString& clientName, unsigned char changeCase, std::string& name) {
    name = clientName.c_str();
    // A bare name lives in the executable's directory; a name with a relative directory
    // part is left to the process's working directory.
    if (isRelative(name)) {
        tString full;
        diskManager->ExpandPath(name.c_str(), full, VXLD_DEFAULT, changeCase);
        name = full.c_str();
    }
    name = utils::path::adjustFileName(name, changeCase != 0);
    return isFileNameWithinLimits(name);
}

int TFileIO::openPrinterPort(MESSAGE_VX_FILEOPEN* message, const std::string& lowerName) {
    std::vector<std::pair<std::string, std::string>> portMap;
    if (AgentSettings* settings = agentSettings.load())
        portMap = settings->printerPortMap();
    auto mapping = std::find_if(portMap.begin(), portMap.end(),
                                [&](const auto& entry) { return entry.first == lowerName; });

    if (mapping == portMap.end()) {
        long long number = 0;
        if (!parsePortNumber(lowerName.substr(3), number))
            return -1;
        const std::string device = "/dev/lp" + std::to_string(number - 1);
        std::string line;
        utils::string::sprintf(line, "VX_FILEOPEN - Trying to open port %s\n", device.c_str());
        writeLocalLog(line);
        const int clientMode = message->nMode & ~VXOPEN_REGULAR;
        const int mode = clientMode != 0 ? clientMode : kDefaultPortMode;
        return diskManager->FileOpen(device.c_str(), mode, VXLD_DEFAULT,
                                     settingsText(message->cSettings), 1, 0);
    }

    std::string pattern = PrinterSpool::defaultCommand;
    auto command = std::find_if(portMap.begin(), portMap.end(), [](const auto& entry) {
        return entry.first == "rawprintercommand";
    });
    if (command != portMap.end() && !command->second.empty())
        pattern = command->second;
    return spool.open(mapping->second, pattern);
}

int TFileIO::exec(MESSAGE_VX_FILECREATE* message) {
    std::string name;
    if (!resolveName(message->cFileName, message->bChangeCase, name)) {
        message->handle = -1;
        return 1;
    }
    message->handle = diskManager->FileCreate(name.c_str(), message->nFileAttrib, VXLD_DEFAULT,
                                              message->bChangeCase);
    return 1;
}

int TFileIO::exec(MESSAGE_VX_FILECLOSE* message) {
    message->bRet =
        guarded(__LINE__, false, [&] { return diskManager->FileClose(message->handle); });
    spool.closed(message->handle);
    return 1;
}

int TFileIO::exec(MESSAGE_VX_GETFILESIZE* message) {
    message->nRet = guarded(__LINE__, -1, [&] { return diskManager->FileSize(message->handle); });
    return 1;
}

int TFileIO::exec(MESSAGE_VX_FILEREAD* message) {
    if (message->nBuffSize < 0) {
        message->nRetSize = -1;
        return 1;
    }
    message->nRetSize = guarded(__LINE__, -1, [&] {
        if (message->nBuffSize == 0)
            return diskManager->FileRead(message->handle, nullptr, 0);
        const int room = readableBytes(diskManager.get(), message->handle, message->nBuffSize);
        void* work = std::malloc(static_cast<std::size_t>(room) + 1);
        if (work == nullptr)
            return -1;
        const int read = diskManager->FileRead(message->handle, work, room);
        if (read > 0) {
            message->buffer.data = work; // the message frees it
            message->buffer.length = read;
        } else {
            std::free(work);
        }
        return read;
    });
    return 1;
}

int TFileIO::exec(MESSAGE_VX_FILEREADSTRING* message) {
    if (message->nBytes < 0) {
        message->retNBytes = -1;
        return 1;
    }
    message->retNBytes = guarded(__LINE__, -1, [&] {
        const int room = readableBytes(diskManager.get(), message->handle, message->nBytes);
        tString text;
        const int read = diskManager->FileReadString(message->handle, text, room);
        if (read > 0)
            message->retStr = text;
        return read;
    });
    return 1;
}

int TFileIO::exec(MESSAGE_VX_FILEWRITE* message) {
    const TBinaryBuffer& buffer = message->buffer;
    if (buffer.length < 0 || (buffer.length > 0 && buffer.data == nullptr)) {
        message->nRet = -1;
        return 1;
    }
    message->nRet = guarded(__LINE__, -1, [&] {
        return diskManager->FileWrite(message->handle, buffer.data, buffer.length);
    });
    return 1;
}

int TFileIO::exec(MESSAGE_VX_FILEWRITESTRING* message) {
    message->nRet = guarded(__LINE__, -1, [&] {
        return diskManager->FileWriteString(message->handle, message->cBuffer.c_str());
    });
    return 1;
}

int TFileIO::exec(MESSAGE_VX_FILESEEK* message) {
    message->nRet = guarded(__LINE__, -1, [&] {
        return diskManager->FileSeek(message->handle, message->nOffset, message->nOrigin);
    });
    return 1;
}

int TFileIO::exec(MESSAGE_VX_FILESEEK64* message) {
    // kept: this one answers 0, not -1, when the handle is not the manager's
    message->nRet = guarded(__LINE__, static_cast<int64_t>(0), [&] {
        return diskManager->FileSeek64(message->handle, message->nOffset, message->nOrigin);
    });
    return 1;
}
