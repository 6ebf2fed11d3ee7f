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
#include "tarchivehook.h"
#include "tmessagehook.h"
#include "tterminalsubhook.h"

class TFileIO;
class TMemoryStream;
class tFileList;

class TFileManagerHook : public TMessageHook, public TTerminalSubHook {
public:
    // A hook of handle 1 below the terminal, with the terminal's TFileIO and TArchiveHook.
    explicit TFileManagerHook(TMessageHook* terminal);
    // Deletes the TFileIO, which closes the terminal's open files.
    ~TFileManagerHook() override;

    // The handler of the message's class, of this hook or of the TFileIO or TArchiveHook it
    // owns; families::notTaken for an id of another slot.
    int exec(ReceiveMessageBase* message) override;
    int exec(families::Family family, ReceiveMessageBase* message) override;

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

    // True for the ids of this hook, of its TFileIO and of its TArchiveHook.
    static bool canExec(unsigned short messageId);

    TFileIO* getFileIO() const { return fileIO.get(); }

private:
    std::unique_ptr<TFileIO> fileIO;
    TArchiveHook archive; // after fileIO: it is handed fileIO's disk manager
};
