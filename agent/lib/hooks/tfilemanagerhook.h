// TFileManagerHook: the file and folder messages that work by name (folders, copies,
// renames, deletes, existence tests, times and modes, listings, free disk space, RUDez
// archives, the checksum of an open file, an image file in Base64), and the terminal's gate
// to the handle-based file messages of its TFileIO, which it owns.
//
// The terminal asks it, in its fixed order of handlers, whether it takes a message. Every
// handler works through the disk manager of its TFileIO, so the open files and the last
// error code are shared with the handle messages. A relative name is resolved against the
// process's working directory. Used by the agent's worker thread only.
#pragma once

#include "tmessagehook.h"
#include "tterminalmessagehook.h"

class TFileIO;
class TMemoryStream;
class tFileList;
class MESSAGE_VX_MAKEDIR;
class MESSAGE_VX_REMOVEDIR;
class MESSAGE_VX_FILECOPY;
class MESSAGE_VX_ZIPFILE;
class MESSAGE_VX_UNZIPFILE;
class MESSAGE_VX_EXISTDIR;
class MESSAGE_VX_FILEEXISTS;
class MESSAGE_VX_FILERENAME;
class MESSAGE_VX_FILERENAMEEX;
class MESSAGE_VX_FILEDELETE;
class MESSAGE_VX_FILESETTIME;
class MESSAGE_VX_CHKSUM32;
class MESSAGE_VX_GETDISKSPACE;
class MESSAGE_VX_FILEDIR;
class MESSAGE_VX_FILECHMOD;
class MESSAGE_VX_GETBMPBUFFER;

// Writes a listing in the stream form that directory listings travel in: per entry its
// name with a NUL, its size as a 32-bit integer, its modification time (seconds since 1970)
// as decimal digits with a NUL and its attribute bits as a 32-bit integer; then one NUL,
// the empty name that ends the listing. Written at the stream's position.
void WriteVXFileList(TMemoryStream& stream, tFileList& list);

class TFileManagerHook : public TMessageHook, public TTerminalSubHook {
public:
    // A hook of handle 1 below the terminal, with the terminal's TFileIO.
    explicit TFileManagerHook(TMessageHook* terminal);
    // Deletes the TFileIO, which closes the terminal's open files.
    ~TFileManagerHook() override;

    // The handlers by message id; the handle messages go to the TFileIO. 0 for an id that
    // neither takes.
    int exec(ReceiveMessageBase* message) override;

    int exec(MESSAGE_VX_MAKEDIR* message);
    int exec(MESSAGE_VX_REMOVEDIR* message);
    int exec(MESSAGE_VX_FILECOPY* message);
    int exec(MESSAGE_VX_ZIPFILE* message);
    int exec(MESSAGE_VX_UNZIPFILE* message);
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

    // True for the ids of this hook and of its TFileIO.
    bool canExec(unsigned short messageId) const override;
    bool canExec(ReceiveMessageBase* message) const;

    TFileIO* getFileIO() const { return fileIO; }

private:
    TFileIO* fileIO; // owned
};
