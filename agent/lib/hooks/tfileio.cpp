#include "tfileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "agentsettings.h"
#include "applicationlog.h"
#include "diskman.h"
#include "messagecatalogue.h"
#include "printerport.h"
#include "utils/ini.h"
#include "utils/path.h"
#include "utils/string.h"
#include "vxbase.h"

std::atomic<AgentSettings*> agentSettings{nullptr};

std::vector<std::pair<std::string, std::string>>
readPrinterPortMap(const utils::ini::IniFile& settings) {
    static const std::string section = "PRINTER_MAP_PORT2SPOOL";
    std::vector<std::pair<std::string, std::string>> map;
    for (const std::string& key : settings.getKeys(section, true)) {
        if (key.empty() || key[0] == ';')
            continue; // blank and comment lines of the section
        map.emplace_back(key, settings.getStringValue(section, key));
    }
    return map;
}

namespace {

constexpr char const* kSourceName = "agent/lib/hooks/tfileio";
constexpr char const* kDefaultSpoolCommand = "lpr -P <printer> -r -l <job>";
constexpr char const* kPrinterMarker = "<printer>";
constexpr char const* kJobMarker = "<job>";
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
// Names tried for a new spool file before giving up.
constexpr int kSpoolNameAttempts = 16;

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

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The settings text of an open: the client sends "NULL" for none.
const char* settingsText(const tString& settings) {
    return settings == "NULL" ? nullptr : settings.c_str();
}

// The spool command of a job: each marker of the template replaced in one pass, so that
// text put in for one marker is never searched for the other. Quoted: the printer name
// comes from the settings file and the path from the environment, and neither may change
// what the shell runs.
std::string buildSpoolCommand(const std::string& pattern, const std::string& printer,
                              const std::string& job) {
    const std::string printerMarker = kPrinterMarker;
    const std::string jobMarker = kJobMarker;
    std::string command;
    std::string::size_type i = 0;
    while (i < pattern.size()) {
        if (pattern.compare(i, printerMarker.size(), printerMarker) == 0) {
            command += utils::string::shellQuote(printer);
            i += printerMarker.size();
        } else if (pattern.compare(i, jobMarker.size(), jobMarker) == 0) {
            command += utils::string::shellQuote(job);
            i += jobMarker.size();
        } else {
            command += pattern[i++];
        }
    }
    return command;
}

// A number for a spool file name that another user of the machine cannot guess.
unsigned int unpredictableNumber() {
    std::random_device source;
    return source() & 0x7FFFFFFFu;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
        const long long left = position >= 0 && status.st_size > position
                                   ? static_cast<long long>(status.st_size - position)
                                   : 0;
        return static_cast<int>(
            std::min<long long>(asked, std::max<long long>(left, kMinFileRead)));
    }
    return std::min(asked, kMaxDeviceRead);
}

} // namespace

std::string& adjustFileName(std::string& name, unsigned char lower) {
    if (lower != 0)
        name = asciiLower(name);
    std::replace(name.begin(), name.end(), '\\', '/');
    std::string path = name.size() >= 2 && name[1] == ':' ? name.substr(2) : name;
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        name = path;
        return name;
    }
    std::string directory;
    if (slash == 0) {
        directory = "/";
    } else {
        directory = path.substr(0, slash);
        if (directory == ".")
            directory.clear();
        else if (directory.back() != '/')
            directory += '/';
    }
    name = directory + path.substr(slash + 1);
    return name;
}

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

TFileIO::TFileIO(TMessageHook* terminal) : TMessageHook(1, terminal) {
    const std::string directory = utils::path::executableDir();
    diskManager = new tDiskManLocal(directory.c_str(), directory.c_str());
}

TFileIO::~TFileIO() {
    // A job whose handle was never closed never reached a printer: its spool file, which holds
    // the job's data, goes with the handle instead of staying in the temporary directory.
    std::vector<std::pair<std::string, struct stat>> unprinted;
    for (const auto& [handle, job] : spoolJobs) {
        struct stat status {};
        try {
            const int descriptor = diskManager->SystemHandle(handle);
            if (descriptor >= 0 && ::fstat(descriptor, &status) == 0)
                unprinted.emplace_back(job.path, status);
        } catch (tAssertException* e) {
            delete e;
        }
    }
    delete diskManager;
    for (const auto& [path, made] : unprinted) {
        struct stat now {};
        if (::lstat(path.c_str(), &now) == 0 && sameFile(now, made))
            ::unlink(path.c_str());
    }
}

bool TFileIO::canExec(unsigned short messageId) {
    switch (messageId) {
    case MESSAGE_VX_GETFILESIZE::messageId:
    case MESSAGE_VX_FILECLOSE::messageId:
    case MESSAGE_VX_FILECREATE::messageId:
    case MESSAGE_VX_FILEERROR::messageId:
    case MESSAGE_VX_FILEOPEN::messageId:
    case MESSAGE_VX_FILEREAD::messageId:
    case MESSAGE_VX_FILEREADSTRING::messageId:
    case MESSAGE_VX_FILESEEK::messageId:
    case MESSAGE_VX_FILEWRITE::messageId:
    case MESSAGE_VX_FILEWRITESTRING::messageId:
    case MESSAGE_VX_ZZIP::messageId:
    case MESSAGE_VX_ZUNZIP::messageId:
    case MESSAGE_VX_ZLIST::messageId:
    case MESSAGE_VX_FILESEEK64::messageId:
    case MESSAGE_VX_ZZIP2::messageId:
    case MESSAGE_VX_ZUNZIP2::messageId:
    case MESSAGE_VX_ZLIST2::messageId:
        return true;
    default:
        return false;
    }
}

bool TFileIO::canExec(ReceiveMessageBase* message) const {
    return canExec(message->type);
}

int TFileIO::exec(ReceiveMessageBase* message) {
    switch (message->type) {
    case MESSAGE_VX_FILEERROR::messageId:
        return exec(static_cast<MESSAGE_VX_FILEERROR*>(message));
    case MESSAGE_VX_FILEOPEN::messageId:
        return exec(static_cast<MESSAGE_VX_FILEOPEN*>(message));
    case MESSAGE_VX_FILECREATE::messageId:
        return exec(static_cast<MESSAGE_VX_FILECREATE*>(message));
    case MESSAGE_VX_FILECLOSE::messageId:
        return exec(static_cast<MESSAGE_VX_FILECLOSE*>(message));
    case MESSAGE_VX_GETFILESIZE::messageId:
        return exec(static_cast<MESSAGE_VX_GETFILESIZE*>(message));
    case MESSAGE_VX_FILEREAD::messageId:
        return exec(static_cast<MESSAGE_VX_FILEREAD*>(message));
    case MESSAGE_VX_FILEREADSTRING::messageId:
        return exec(static_cast<MESSAGE_VX_FILEREADSTRING*>(message));
    case MESSAGE_VX_FILEWRITE::messageId:
        return exec(static_cast<MESSAGE_VX_FILEWRITE*>(message));
    case MESSAGE_VX_FILEWRITESTRING::messageId:
        return exec(static_cast<MESSAGE_VX_FILEWRITESTRING*>(message));
    case MESSAGE_VX_FILESEEK::messageId:
        return exec(static_cast<MESSAGE_VX_FILESEEK*>(message));
    case MESSAGE_VX_FILESEEK64::messageId:
        return exec(static_cast<MESSAGE_VX_FILESEEK64*>(message));
    case MESSAGE_VX_ZZIP::messageId:
        return exec(static_cast<MESSAGE_VX_ZZIP*>(message));
    case MESSAGE_VX_ZUNZIP::messageId:
        return exec(static_cast<MESSAGE_VX_ZUNZIP*>(message));
    case MESSAGE_VX_ZLIST::messageId:
        return exec(static_cast<MESSAGE_VX_ZLIST*>(message));
    case MESSAGE_VX_ZZIP2::messageId:
        return exec(static_cast<MESSAGE_VX_ZZIP2*>(message));
    case MESSAGE_VX_ZUNZIP2::messageId:
        return exec(static_cast<MESSAGE_VX_ZUNZIP2*>(message));
    case MESSAGE_VX_ZLIST2::messageId:
        return exec(static_cast<MESSAGE_VX_ZLIST2*>(message));
    default:
        return 0;
    }
}

int TFileIO::exec(MESSAGE_VX_FILEERROR* message) {
    message->nRet = diskManager->FileError();
    return 1;
}

int TFileIO::exec(MESSAGE_VX_FILEOPEN* message) {
    std::string name = message->cFileName.c_str();
    const std::string lowerName = asciiLower(name);
    if (startsWith(lowerName, "lpt") || startsWith(lowerName, "com")) {
        message->handle = openPrinterPort(message, lowerName);
        return 1;
    }
    // A bare name lives in the executable's directory; a name with a relative directory
    // part is left to the process's working directory.
    if (isRelative(name)) {
        tString full;
        diskManager->ExpandPath(name.c_str(), full, VXLD_DEFAULT, message->bChangeCase);
        name = full.c_str();
    }
    adjustFileName(name, message->bChangeCase);
    if (!isFileNameWithinLimits(name)) {
        message->handle = -1;
        return 1;
    }
    message->handle =
        diskManager->FileOpen(name.c_str(), message->nMode, VXLD_DEFAULT,
                              settingsText(message->cSettings), message->bChangeCase, 0);
    return 1;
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
        const int mode = message->nMode != 0 ? message->nMode : kDefaultPortMode;
        return diskManager->FileOpen(device.c_str(), mode, VXLD_DEFAULT,
                                     settingsText(message->cSettings), 1, 0);
    }

    const std::string printer = mapping->second;
    std::string pattern = kDefaultSpoolCommand;
    auto command = std::find_if(portMap.begin(), portMap.end(), [](const auto& entry) {
        return entry.first == "rawprintercommand";
    });
    if (command != portMap.end() && !command->second.empty())
        pattern = command->second;

    std::string path;
    const int handle = createSpoolFile(path);
    if (handle >= 1)
        spoolJobs[handle] = SpoolJob{buildSpoolCommand(pattern, printer, path), path};
    return handle;
}

// Makes a new spool file in the temporary directory and opens it through the disk manager.
// The file is made here, exclusively and without following a link, readable by this user
// only: the temporary directory is shared with every user of the machine, and the job may
// hold anything the web application prints.
int TFileIO::createSpoolFile(std::string& path) {
    const std::string directory = utils::path::tempDir(true);
    for (int attempt = 0; attempt < kSpoolNameAttempts; ++attempt) {
        path = directory + "qz_print_" + std::to_string(unpredictableNumber()) + ".tmp";
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        struct stat made {};
        const bool known = ::fstat(fd, &made) == 0;
        ::close(fd);
        if (!known) {
            ::unlink(path.c_str());
            return -1;
        }

        std::string line;
        utils::string::sprintf(line, "VX_FILEOPEN - LPT/COM found in ini, opening file %s\n",
                               path.c_str());
        writeLocalLog(line);
        const int handle = diskManager->FileCreate(path.c_str(), 0, VXLD_DEFAULT, 0);
        if (handle < 1) {
            struct stat now {};
            if (::lstat(path.c_str(), &now) == 0 && sameFile(now, made))
                ::unlink(path.c_str());
            return -1;
        }
        // The manager opened the name anew: it must still be the file made above.
        struct stat opened {};
        const int descriptor = diskManager->SystemHandle(handle);
        if (descriptor < 0 || ::fstat(descriptor, &opened) != 0 || !sameFile(opened, made)) {
            diskManager->FileClose(handle);
            return -1;
        }
        // In the file layer's read-only mode the open gives a handle that cannot be written: no
        // job can be spooled, and the file made above must not stay.
        const int access = ::fcntl(descriptor, F_GETFL);
        if (access < 0 || (access & O_ACCMODE) == O_RDONLY) {
            diskManager->FileClose(handle);
            struct stat now {};
            if (::lstat(path.c_str(), &now) == 0 && sameFile(now, made))
                ::unlink(path.c_str());
            return -1;
        }
        return handle;
    }
    return -1;
}

int TFileIO::exec(MESSAGE_VX_FILECREATE* message) {
    std::string name = message->cFileName.c_str();
    if (isRelative(name)) {
        tString full;
        diskManager->ExpandPath(name.c_str(), full, VXLD_DEFAULT, message->bChangeCase);
        name = full.c_str();
    }
    adjustFileName(name, message->bChangeCase);
    if (!isFileNameWithinLimits(name)) {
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
    runSpoolCommand(message->handle);
    return 1;
}

// Hands a closed spool file to the printer; the worker waits for the command.
void TFileIO::runSpoolCommand(int handle) {
    auto entry = spoolJobs.find(handle);
    if (entry == spoolJobs.end())
        return;
    const std::string command = std::move(entry->second.command);
    spoolJobs.erase(entry);
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::string line;
        utils::string::sprintf(
            line, "[ERROR] VX_FILECLOSE: Falha ao executar system (%s) - retorno (%d)\n",
            command.c_str(), status);
        writeLocalLog(line);
    }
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
        const int room = readableBytes(diskManager, message->handle, message->nBuffSize);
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
        const int room = readableBytes(diskManager, message->handle, message->nBytes);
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

// The zip archives need the zip engine of the file-system layer, which this build does not
// have yet: every archive request fails with -1, as an archive that cannot be opened does.
int TFileIO::fzip(const tStringList&, const std::string&, const std::string&, const std::string&,
                  unsigned char) {
    return -1;
}

int TFileIO::funzip(const std::string&, const std::string&, const std::string&, unsigned char) {
    return -1;
}

int TFileIO::flistzip(const std::string&, tStringList&, const std::string&, unsigned char) {
    return -1;
}

int TFileIO::exec(MESSAGE_VX_ZZIP* message) {
    message->iErr = fzip(message->sFileList, message->sOutputFile.c_str(),
                         message->sBaseDir.c_str(), message->sPwd.c_str(), 1);
    return 1;
}

int TFileIO::exec(MESSAGE_VX_ZUNZIP* message) {
    message->iErr =
        funzip(message->sFileName.c_str(), message->sOutputPath.c_str(), message->sPwd.c_str(), 1);
    return 1;
}

int TFileIO::exec(MESSAGE_VX_ZLIST* message) {
    message->iErr =
        flistzip(message->sFileName.c_str(), message->sListaRet, message->sPwd.c_str(), 1);
    return 1;
}

int TFileIO::exec(MESSAGE_VX_ZZIP2* message) {
    message->iErr = fzip(message->sFileList, message->sOutputFile.c_str(),
                         message->sBaseDir.c_str(), message->sPwd.c_str(), message->bChangeCase);
    return 1;
}

int TFileIO::exec(MESSAGE_VX_ZUNZIP2* message) {
    message->iErr = funzip(message->sFileName.c_str(), message->sOutputPath.c_str(),
                           message->sPwd.c_str(), message->bChangeCase);
    return 1;
}

int TFileIO::exec(MESSAGE_VX_ZLIST2* message) {
    message->iErr = flistzip(message->sFileName.c_str(), message->sRetList, message->sPwd.c_str(),
                             message->bChangeCase);
    return 1;
}
