// TFileIO: the file messages that work through file handles (open, create, read, write,
// seek, size, close, last error), and raw printing: a file name that begins with "lpt" or
// "com" names a printer port, and a port that the settings file maps to a printer is written
// into a spool file (PrinterSpool) that is handed to the printer when its handle is closed.
//
// One per terminal, made and owned by the terminal's TFileManagerHook, whose slot serves the
// family (families.txt) and hands it its messages. Its disk manager is shared with the file
// manager's handlers, so both see the same open files and the same last error code. Used by
// the agent's worker thread only.
#pragma once

#include <memory>
#include <string>

#include "family_fileio.h"
#include "printerspool.h"
#include "tmessagehook.h"

class tDiskManLocal;
class tString;

// Whether a name, once adjusted, keeps within the limits of a file name: its directory part
// and its base name at most 32,766 characters each, its extension at most 255.
bool isFileNameWithinLimits(const std::string& name);
// True when the name has no directory part: no "/" (or back-slash) at all, or a directory
// part that is exactly "."; a drive prefix does not count (C:a.txt is relative).
bool isRelative(const std::string& name);

class TFileIO : public families::fileio::Routing {
public:
    // Its disk manager works in the executable's directory (current and root directory alike).
    TFileIO();
    // Closes every file still open; the spool commands of handles never closed are dropped
    // without running, and their spool files removed.
    ~TFileIO();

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

    // The disk manager that the file manager's handlers share.
    tDiskManLocal* getDiskManager() const { return diskManager.get(); }
    // Whether closing the handle will run a spool command.
    bool hasSpoolCommand(int handle) const { return spool.hasJob(handle); }
    // Whether no file is open in its disk manager: a spool job is an open handle too. The last
    // error code is an answer about the last request, not something held.
    bool holdsNothing() const;

private:
    // The name an open or a create works on: a bare name is put in the executable's
    // directory, a name with a relative directory part is left to the working directory,
    // then the client's name is adjusted. False when it is beyond the limits of a name.
    bool resolveName(const tString& clientName, unsigned char changeCase, std::string& name);
    int openPrinterPort(MESSAGE_VX_FILEOPEN* message, const std::string& lowerName);

    std::unique_ptr<tDiskManLocal> diskManager;
    PrinterSpool spool; // after the disk manager: it goes first
};
