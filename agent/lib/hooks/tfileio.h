// TFileIO: the file messages that work through file handles (open, create, read, write,
// seek, size, close, last error), the zip archives by name, and raw printing: a file name
// that begins with "lpt" or "com" names a printer port, and a port that the settings file
// maps to a printer is written into a spool file that a spool command hands to the printer
// when its handle is closed.
//
// One per terminal, made and owned by the terminal's TFileManagerHook, which asks canExec
// for it and hands it the messages it takes. Its disk manager is shared with the file
// manager's handlers, so both see the same open files and the same last error code. Used by
// the agent's worker thread only.
#pragma once

#include <map>
#include <string>

#include "tmessagehook.h"

class tDiskManLocal;
class tStringList;
class MESSAGE_VX_FILEERROR;
class MESSAGE_VX_FILEOPEN;
class MESSAGE_VX_FILECREATE;
class MESSAGE_VX_FILECLOSE;
class MESSAGE_VX_GETFILESIZE;
class MESSAGE_VX_FILEREAD;
class MESSAGE_VX_FILEREADSTRING;
class MESSAGE_VX_FILEWRITE;
class MESSAGE_VX_FILEWRITESTRING;
class MESSAGE_VX_FILESEEK;
class MESSAGE_VX_FILESEEK64;
class MESSAGE_VX_ZZIP;
class MESSAGE_VX_ZUNZIP;
class MESSAGE_VX_ZLIST;
class MESSAGE_VX_ZZIP2;
class MESSAGE_VX_ZUNZIP2;
class MESSAGE_VX_ZLIST2;

// A client file name for Linux, changed in place and returned: lower-cased (ASCII letters)
// when lower is not 0, back-slashes turned into "/", a drive prefix ("C:") and a directory
// part that is exactly "." dropped; the rest stays as it is.
std::string& adjustFileName(std::string& name, unsigned char lower);
// Whether a name, once adjusted, keeps within the limits of a file name: its directory part
// and its base name at most 32,766 characters each, its extension at most 255.
bool isFileNameWithinLimits(const std::string& name);
// True when the name has no directory part: no "/" (or back-slash) at all, or a directory
// part that is exactly "."; a drive prefix does not count (C:a.txt is relative).
bool isRelative(const std::string& name);

class TFileIO : public TMessageHook {
public:
    // A hook of handle 1 below the terminal; its disk manager works in the executable's
    // directory (current and root directory alike).
    explicit TFileIO(TMessageHook* terminal);
    // Closes every file still open; the spool commands of handles never closed are dropped
    // without running, and their spool files removed.
    ~TFileIO() override;

    int exec(ReceiveMessageBase* message) override;

    int exec(MESSAGE_VX_FILEERROR* message);
    int exec(MESSAGE_VX_FILEOPEN* message);
    int exec(MESSAGE_VX_FILECREATE* message);
    int exec(MESSAGE_VX_FILECLOSE* message);
    int exec(MESSAGE_VX_GETFILESIZE* message);
    int exec(MESSAGE_VX_FILEREAD* message);
    int exec(MESSAGE_VX_FILEREADSTRING* message);
    int exec(MESSAGE_VX_FILEWRITE* message);
    int exec(MESSAGE_VX_FILEWRITESTRING* message);
    int exec(MESSAGE_VX_FILESEEK* message);
    int exec(MESSAGE_VX_FILESEEK64* message);
    int exec(MESSAGE_VX_ZZIP* message);
    int exec(MESSAGE_VX_ZUNZIP* message);
    int exec(MESSAGE_VX_ZLIST* message);
    int exec(MESSAGE_VX_ZZIP2* message);
    int exec(MESSAGE_VX_ZUNZIP2* message);
    int exec(MESSAGE_VX_ZLIST2* message);

    // True exactly for the ids of the handle and zip messages.
    static bool canExec(unsigned short messageId);
    bool canExec(ReceiveMessageBase* message) const;

    // The zip archives: 0 on success, a negative code otherwise.
    int fzip(const tStringList& files, const std::string& outputFile, const std::string& baseDir,
             const std::string& password, unsigned char lower);
    int funzip(const std::string& archive, const std::string& outputPath,
               const std::string& password, unsigned char lower);
    int flistzip(const std::string& archive, tStringList& list, const std::string& password,
                 unsigned char lower);

    // The disk manager that the file manager's handlers share.
    tDiskManLocal* getDiskManager() const { return diskManager; }
    // Whether closing the handle will run a spool command.
    bool hasSpoolCommand(int handle) const { return spoolJobs.count(handle) != 0; }

private:
    int openPrinterPort(MESSAGE_VX_FILEOPEN* message, const std::string& lowerName);
    int createSpoolFile(std::string& path);
    void runSpoolCommand(int handle);

    // A spool file whose handle is open: the command that closing it runs, and its path.
    struct SpoolJob {
        std::string command;
        std::string path;
    };

    tDiskManLocal* diskManager; // owned
    std::map<int, SpoolJob> spoolJobs;
};
