// TFileManagerHook: the file and folder messages that work by name (folders, copies,
// renames, deletes, existence tests, times and modes, listings, free disk space, the
// checksum of an open file, an image file in Base64), and the server of the FileManager
// slot: it owns the terminal's TFileIO (handle messages) and TArchiveHook (archives) and
// hands each its family's messages (families.txt).
//
// Every handler works through the disk manager of its TFileIO, so the open files and the
// last error code are shared with the handle messages. A relative name is resolved against
// the process's working directory. Used by the agent's worker thread only.
#pragma once

#include <memory>

#include "family_filemanager.h"
#include "slot_FileManager.h"
#include "tarchivehook.h"

class TFileIO;
class TMemoryStream;
class tFileList;

class TFileManagerHook : public families::FileManagerSlot {
public:
    // A hook of handle 1 below the terminal, with the terminal's TFileIO and TArchiveHook.
    explicit TFileManagerHook(TMessageHook* terminal);
    // Deletes the TFileIO, which closes the terminal's open files.
    ~TFileManagerHook() override;

    int exec(MESSAGE_VX_MAKEDIR* message);
    int exec(MESSAGE_VX_REMOVEDIR* message);
    int exec(MESSAGE_VX_FILECOPY* message);
    int exec(MESSAGE_VX_EXISTDIR* message);
    int exec(MESSAGE_VX_FILEEXISTS* message);
    int exec(MESSAGE_VX_FILERENAME* message);
    int exec(MESSAGE_VX_FILERENAMEEX* message);
    int exec(MESSAGE_VX_FILEDELETE* message);
    int exec(MESSAGE_VX_FILESETTIME* message);
    int exec(MESSAGE_VX_CHKSUM32* message);
    int exec(MESSAGE_VX_GETDISKSPACE* message);
    int exec(MESSAGE_VX_FILEDIR* message);
    int exec(MESSAGE_VX_FILECHMOD* message);
    int exec(MESSAGE_VX_GETBMPBUFFER* message);

    // The hooks of the slot's other families, which its routing hands their messages.
    TFileIO& fileioHook() { return *fileIO; }
    TArchiveHook& archiveHook() { return archive; }

    // No file is open (or spooled) in the disk manager it shares with its TFileIO.
    bool holdsNothing() const override;

private:
    std::unique_ptr<TFileIO> fileIO;
    TArchiveHook archive; // after fileIO: it is handed fileIO's disk manager
};
