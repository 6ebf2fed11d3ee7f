#include "printerspool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include "applicationlog.h"
#include "descriptors.h"
#include "diskman.h"
#include "utils/args.h"
#include "utils/child_process.h"
#include "utils/path.h"
#include "utils/string.h"
#include "vxbase.h"

namespace {

constexpr char const* kPrinterMarker = "<printer>";
constexpr char const* kJobMarker = "<job>";
// Names tried for a new spool file before giving up.
constexpr int kSpoolNameAttempts = 16;

void writeLocalLog(const std::string& text) {
    if (ApplicationLog* app = application.load())
        app->writeLocalLog(text.c_str(), true);
}

// Each marker of one word replaced in one pass, so that text put in for one marker is never
// searched for the other.
std::string substituted(const std::string& word, const std::string& printer,
                        const std::string& job) {
    const std::string printerMarker = kPrinterMarker;
    const std::string jobMarker = kJobMarker;
    std::string result;
    std::string::size_type i = 0;
    while (i < word.size()) {
        if (word.compare(i, printerMarker.size(), printerMarker) == 0) {
            result += utils::string::shellQuote(printer);
            i += printerMarker.size();
        } else if (word.compare(i, jobMarker.size(), jobMarker) == 0) {
            result += utils::string::shellQuote(job);
            i += jobMarker.size();
        } else {
            result += word[i++];
        }
    }
    return result;
}

// A number for a spool file name that another user of the machine cannot guess.
unsigned int unpredictableNumber() {
    std::random_device source;
    return source() & 0x7FFFFFFFu;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void unlinkIfSame(const std::string& path, const struct stat& made) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && sameFile(now, made))
        ::unlink(path.c_str());
}

std::string commandText(const std::string& program, const std::vector<std::string>& args) {
    std::string text = program;
    for (const std::string& arg : args)
        text += " " + arg;
    return text;
}

} // namespace

PrinterSpool::PrinterSpool(tDiskManLocal& disk, int limitMs)
    : diskManager(disk), commandLimitMs(limitMs) {}

PrinterSpool::~PrinterSpool() {
    discardUnprinted();
}

void PrinterSpool::commandOf(const std::string& pattern, const std::string& printer,
                             const std::string& job, std::string& program,
                             std::vector<std::string>& args) {
    std::vector<std::string> words;
    utils::args::split(pattern, program, words);
    // A quoted program path is one word; the spawner quotes a path again itself.
    if (program.size() >= 2 && (program.front() == '"' || program.front() == '\'') &&
        program.back() == program.front())
        program = program.substr(1, program.size() - 2);
    args.clear();
    for (const std::string& word : words)
        args.push_back(substituted(word, printer, job));
}

int PrinterSpool::open(const std::string& printer, const std::string& pattern) {
    std::string path;
    const int handle = createSpoolFile(path);
    if (handle < 1)
        return handle;
    Job job;
    commandOf(pattern, printer, path, job.program, job.args);
    job.path = path;
    jobs[handle] = std::move(job);
    return handle;
}

// Made here, exclusively and without following a link, readable by this user only: the
// temporary directory is shared with every user of the machine, and the job may hold anything
// the web application prints.
int PrinterSpool::createSpoolFile(std::string& path) {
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
        // The last descriptors stay for the listener, and an origin keeps no more than its
        // share: no job is begun past them.
        const bool reserved = refusedByReserveOrShare(fd);
        ::close(fd);
        if (!known || reserved) {
            ::unlink(path.c_str());
            return -1;
        }

        std::string line;
        utils::string::sprintf(line, "VX_FILEOPEN - LPT/COM found in ini, opening file %s\n",
                               path.c_str());
        writeLocalLog(line);
        const int handle = diskManager.FileCreate(path.c_str(), 0, VXLD_DEFAULT, 0);
        if (handle < 1) {
            unlinkIfSame(path, made);
            return -1;
        }
        // The manager opened the name anew: it must still be the file made above.
        struct stat opened {};
        const int descriptor = diskManager.SystemHandle(handle);
        if (descriptor < 0 || ::fstat(descriptor, &opened) != 0 || !sameFile(opened, made)) {
            diskManager.FileClose(handle);
            return -1;
        }
        // In the file layer's read-only mode the open gives a handle that cannot be written: no
        // job can be spooled, and the file made above must not stay.
        const int access = ::fcntl(descriptor, F_GETFL);
        if (access < 0 || (access & O_ACCMODE) == O_RDONLY) {
            diskManager.FileClose(handle);
            unlinkIfSame(path, made);
            return -1;
        }
        return handle;
    }
    return -1;
}

void PrinterSpool::closed(int handle) {
    auto entry = jobs.find(handle);
    if (entry == jobs.end())
        return;
    const Job job = std::move(entry->second);
    jobs.erase(entry);
    const int64_t status = utils::child_process::spawnWithin(job.program, job.args, commandLimitMs);
    if (status == 0)
        return;
    std::string line;
    if (status == utils::child_process::kStillRunning)
        utils::string::sprintf(line,
                               "[ERROR] VX_FILECLOSE: (%s) still runs after %d ms; left to "
                               "finish in the background\n",
                               commandText(job.program, job.args).c_str(), commandLimitMs);
    else
        utils::string::sprintf(
            line, "[ERROR] VX_FILECLOSE: Falha ao executar system (%s) - retorno (%d)\n",
            commandText(job.program, job.args).c_str(), static_cast<int>(status));
    writeLocalLog(line);
}

void PrinterSpool::discardUnprinted() {
    for (const auto& [handle, job] : jobs) {
        struct stat status {};
        try {
            const int descriptor = diskManager.SystemHandle(handle);
            if (descriptor >= 0 && ::fstat(descriptor, &status) == 0)
                unlinkIfSame(job.path, status);
        } catch (tAssertException* e) {
            delete e;
        }
    }
    jobs.clear();
}
