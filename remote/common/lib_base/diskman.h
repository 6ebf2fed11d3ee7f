// The file-system interface of the base library (tDiskManAbs) and the proxy every user
// constructs (tDiskManLocal).
//
// Files are addressed by small integer handles (1 and up) that a manager hands out; a handle
// means something only to the manager that returned it. Every operation reports failure by
// its result and records a VXFileError that FileError() reads back.
//
// Nobody constructs a manager directly: a tDiskManLocal asks the factory getNewDM for the
// real manager on its first operation and forwards that operation and every later one to it.
// In this program the factory makes the Linux manager tDiskManLocalAbs (diskmanlocal.h).
//
// "case" arguments are the folding option handed to adjFileName: 0 keeps the name's case,
// 1 folds it to lower case. A proxy and its manager are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "diskpath.h"
#include "fileinfo.h"
#include "list.h"
#include "stringz.h"
#include "vxfileerror.h"

// A directory context for a path argument. Every caller passes 0 and the Linux manager
// ignores it.
using VXLocalDir = int;
enum : int { VXLD_DEFAULT = 0 };

// Origin of a seek, passed to the system as its whence value.
using VXSeek = int;
enum : int { VXSEEK_SET = 0, VXSEEK_CUR = 1, VXSEEK_END = 2 };

// Open mode bits of FileOpen; other bits are ignored.
enum : int {
    VXOPEN_WRITE = 0x01,
    VXOPEN_WRITE2 = 0x04,
    VXOPEN_CREATE = 0x08,    // open or create, then truncate to length 0
    VXOPEN_EXCLUSIVE = 0x10, // hold an exclusive lock instead of a shared one
    // Refuse anything but a regular file (code 52 for a folder, 160 for a FIFO, device or
    // socket): for files whose bytes are read as data. Set by the agent's own callers only;
    // the open of a client's handle masks it out of the client's mode.
    VXOPEN_REGULAR = 0x100,
};

class tDiskManAbs {
public:
    tDiskManAbs() = default;
    virtual ~tDiskManAbs();
    tDiskManAbs(const tDiskManAbs&) = delete;
    tDiskManAbs& operator=(const tDiskManAbs&) = delete;

    // Stores the default case option (1 at construction) and returns the previous one. No
    // operation of the Linux manager consults it.
    virtual unsigned char setDefaultAdjustFileNameCaseOption(unsigned char option);

    // The handles open now.
    virtual int OpenFileCount() const = 0;

    virtual int SystemHandle(int handle) = 0;
    virtual VXFileError FileError() = 0;
    virtual char const* FileErrorStr(VXFileError code) = 0;
    virtual char const* GetCurDir() = 0;
    virtual char const* GetRootDir() = 0;
    virtual int MakeDir(char const* name, unsigned char caseOpt) = 0;
    virtual int MakeDir(tString name, unsigned char caseOpt) = 0;
    virtual int RemoveDir(char const* name) = 0;
    virtual int SetCurDir(char const* name, unsigned char caseOpt) = 0;
    virtual bool FileClose(int handle) = 0;
    // True when the handle's file is a regular file; otherwise false with the code of a
    // VXOPEN_REGULAR refusal recorded. The handle stays open either way.
    virtual bool FileIsRegular(int handle) = 0;
    virtual int FileCreate(char const* name, unsigned int attributes, VXLocalDir dir = 0,
                           unsigned char caseOpt = 1) = 0;
    virtual int FileDelete(char const* name, unsigned char caseOpt) = 0;
    virtual int FileDelete(tString name, unsigned char caseOpt) = 0;
    virtual int FileOpen(char const* name, int mode, VXLocalDir dir = 0,
                         char const* extra = nullptr, unsigned char caseOpt = 1,
                         unsigned char plainRead = 1) = 0;
    virtual int FileOpen(tString name, int mode, VXLocalDir dir = 0, char const* extra = nullptr,
                         unsigned char caseOpt = 1, unsigned char plainRead = 1) = 0;
    virtual int FileRead(int handle, void* buffer, int count) = 0;
    virtual int64_t FileRead64(int handle, void* buffer, int64_t count) = 0;
    virtual int FileReadString(int handle, tString& text, int count) = 0;
    virtual int64_t FileReadString64(int handle, tString& text, int64_t count) = 0;
    virtual int FileReadLine(int handle, char* buffer, int size) = 0;
    virtual int64_t FileReadLine64(int handle, char* buffer, int64_t size) = 0;
    virtual int FileRename(char const* oldName, char const* newName, unsigned char caseOld,
                           unsigned char caseNew) = 0;
    virtual int FileRename(tString oldName, tString newName, unsigned char caseOld,
                           unsigned char caseNew) = 0;
    virtual int FileSeek(int handle, int offset, VXSeek origin) = 0;
    virtual int64_t FileSeek64(int handle, int64_t offset, VXSeek origin) = 0;
    virtual int FilePos(int handle) = 0;
    virtual int64_t FilePos64(int handle) = 0;
    virtual int FileWrite(int handle, void const* data, int count) = 0;
    virtual int64_t FileWrite64(int handle, void const* data, int64_t count) = 0;
    virtual int FileWriteString(int handle, char const* text) = 0;
    virtual bool FileExists(char const* name, VXLocalDir dir = 0, unsigned char caseOpt = 1) = 0;
    virtual bool FileExists(tString name, VXLocalDir dir = 0, unsigned char caseOpt = 1) = 0;
    virtual int FileSize(int handle) = 0;
    virtual int64_t FileSize64(int handle) = 0;
    virtual bool FileCopy(char const* from, char const* to, unsigned char flag1 = 0,
                          unsigned char flag2 = 0) = 0;
    virtual double GetFreeDiskSpace(int drive) = 0;
    virtual double GetFreeDiskSpace(char const* path) = 0;
    virtual int GetDirList(char const* pattern, char const* letters, tFileList& list,
                           unsigned char caseOpt, unsigned char sort) = 0;
    virtual int GetDeviceList(char const* pattern, tFileList& list, unsigned char adjust) = 0;
    virtual int GetDirListEx(char const* pattern, char const* letters, tFileList& list,
                             unsigned char caseOpt, unsigned char sort) = 0;
    virtual bool FileSetTime(char const* name, int64_t* time) = 0;
    virtual bool FileGetTime(int handle, int64_t* time, char const* name,
                             unsigned char caseOpt) = 0;
    virtual bool ExpandPath(char const* name, tString& full, VXLocalDir dir = 0,
                            unsigned char caseOpt = 1) = 0;
    virtual bool IsFullPath(char const* name) = 0;
    virtual bool SetRootDir(char const* name, unsigned char caseOpt) = 0;
    virtual tvxDataFind* FindFirst(char const* pattern, tFileInfo* info, unsigned char adjust,
                                   unsigned char caseOpt, unsigned char* flag = nullptr) = 0;
    virtual bool FindNext(tvxDataFind* search, tFileInfo* info) = 0;
    virtual bool FindClose(tvxDataFind* search) = 0;
    virtual bool ExistDir(char const* name) = 0;
    virtual VXFileError hostToFE(int error, char const* file, unsigned int line) = 0;
    virtual bool MakePath(tString& out, char const* name) = 0;
    virtual bool ChangeDir(tString name) = 0;
    virtual bool ChangeDir(tString name, tString& previous) = 0;
    virtual bool GetDir(tString& out) = 0;
    virtual bool CorrectPath(tString& path) = 0;
    virtual int getTempPath(tString& out) = 0;
    virtual bool getTempFileName(char const* directory, char const* prefix, unsigned char flag,
                                 tString& out) = 0;
    virtual bool DelTree(char const* name, VXLocalDir dir = 0, unsigned char caseOpt = 1) = 0;
    virtual tString GetFileName(int handle) = 0;
    virtual bool chmod(char const* name, int mode, VXLocalDir dir = 0,
                       unsigned char caseOpt = 1) = 0;
    // Server-side archive operations; the Linux manager does not support them.
    virtual bool ZipServerFiles(char const* archive, char const* base, tStringList& files,
                                unsigned char flag) = 0;
    virtual bool UnzipServerFile(char const* archive, char const* target, char const* password,
                                 unsigned char flag) = 0;
    // The CRC-32 (zlib's crc32) of everything the handle's file holds, read from its start;
    // the handle is left where the reading ended, at the end. An empty file gives 0. A file
    // that is not regular gives 0 with the code of a VXOPEN_REGULAR refusal recorded (a
    // device has no end to read to); a handle outside the table raises "invalid handle used".
    virtual uint32_t FileChecksum32(int handle) = 0;

protected:
    unsigned char defaultCaseOption = 1;
};

// The factory a proxy asks for its manager: (current directory, root directory), either
// may be null. The caller owns the result. Statically __getNewDMLocal.
using tGetNewDM = tDiskManAbs* (*)(char const* currentDir, char const* rootDir);
extern tGetNewDM getNewDM;
tDiskManAbs* __getNewDMLocal(char const* currentDir, char const* rootDir);

// The object every user constructs. It creates its manager on the first operation (the two
// directory texts are read only then) and deletes it, closing every handle still open in
// it, when it goes away. A proxy that never ran an operation creates nothing.
class tDiskManLocal : public tDiskManAbs {
public:
    explicit tDiskManLocal(char const* currentDir = nullptr, char const* rootDir = nullptr);
    ~tDiskManLocal() override;

    int SystemHandle(int handle) override;
    VXFileError FileError() override;
    char const* FileErrorStr(VXFileError code) override;
    char const* GetCurDir() override;
    char const* GetRootDir() override;
    int MakeDir(char const* name, unsigned char caseOpt) override;
    int MakeDir(tString name, unsigned char caseOpt) override;
    int RemoveDir(char const* name) override;
    int SetCurDir(char const* name, unsigned char caseOpt) override;
    bool FileClose(int handle) override;
    bool FileIsRegular(int handle) override;
    int FileCreate(char const* name, unsigned int attributes, VXLocalDir dir = 0,
                   unsigned char caseOpt = 1) override;
    int FileDelete(char const* name, unsigned char caseOpt) override;
    int FileDelete(tString name, unsigned char caseOpt) override;
    int FileOpen(char const* name, int mode, VXLocalDir dir = 0, char const* extra = nullptr,
                 unsigned char caseOpt = 1, unsigned char plainRead = 1) override;
    int FileOpen(tString name, int mode, VXLocalDir dir = 0, char const* extra = nullptr,
                 unsigned char caseOpt = 1, unsigned char plainRead = 1) override;
    int FileRead(int handle, void* buffer, int count) override;
    int64_t FileRead64(int handle, void* buffer, int64_t count) override;
    int FileReadString(int handle, tString& text, int count) override;
    int64_t FileReadString64(int handle, tString& text, int64_t count) override;
    int FileReadLine(int handle, char* buffer, int size) override;
    int64_t FileReadLine64(int handle, char* buffer, int64_t size) override;
    int FileRename(char const* oldName, char const* newName, unsigned char caseOld,
                   unsigned char caseNew) override;
    int FileRename(tString oldName, tString newName, unsigned char caseOld,
                   unsigned char caseNew) override;
    int FileSeek(int handle, int offset, VXSeek origin) override;
    int64_t FileSeek64(int handle, int64_t offset, VXSeek origin) override;
    int FilePos(int handle) override;
    int64_t FilePos64(int handle) override;
    int FileWrite(int handle, void const* data, int count) override;
    int64_t FileWrite64(int handle, void const* data, int64_t count) override;
    int FileWriteString(int handle, char const* text) override;
    bool FileExists(char const* name, VXLocalDir dir = 0, unsigned char caseOpt = 1) override;
    bool FileExists(tString name, VXLocalDir dir = 0, unsigned char caseOpt = 1) override;
    int FileSize(int handle) override;
    int64_t FileSize64(int handle) override;
    bool FileCopy(char const* from, char const* to, unsigned char flag1 = 0,
                  unsigned char flag2 = 0) override;
    double GetFreeDiskSpace(int drive) override;
    double GetFreeDiskSpace(char const* path) override;
    int GetDirList(char const* pattern, char const* letters, tFileList& list, unsigned char caseOpt,
                   unsigned char sort) override;
    int GetDeviceList(char const* pattern, tFileList& list, unsigned char adjust) override;
    int GetDirListEx(char const* pattern, char const* letters, tFileList& list,
                     unsigned char caseOpt, unsigned char sort) override;
    bool FileSetTime(char const* name, int64_t* time) override;
    bool FileGetTime(int handle, int64_t* time, char const* name, unsigned char caseOpt) override;
    bool ExpandPath(char const* name, tString& full, VXLocalDir dir = 0,
                    unsigned char caseOpt = 1) override;
    bool IsFullPath(char const* name) override;
    bool SetRootDir(char const* name, unsigned char caseOpt) override;
    tvxDataFind* FindFirst(char const* pattern, tFileInfo* info, unsigned char adjust,
                           unsigned char caseOpt, unsigned char* flag = nullptr) override;
    bool FindNext(tvxDataFind* search, tFileInfo* info) override;
    bool FindClose(tvxDataFind* search) override;
    bool ExistDir(char const* name) override;
    VXFileError hostToFE(int error, char const* file, unsigned int line) override;
    bool MakePath(tString& out, char const* name) override;
    bool ChangeDir(tString name) override;
    bool ChangeDir(tString name, tString& previous) override;
    bool GetDir(tString& out) override;
    bool CorrectPath(tString& path) override;
    int getTempPath(tString& out) override;
    bool getTempFileName(char const* directory, char const* prefix, unsigned char flag,
                         tString& out) override;
    bool DelTree(char const* name, VXLocalDir dir = 0, unsigned char caseOpt = 1) override;
    tString GetFileName(int handle) override;
    bool chmod(char const* name, int mode, VXLocalDir dir = 0, unsigned char caseOpt = 1) override;
    bool ZipServerFiles(char const* archive, char const* base, tStringList& files,
                        unsigned char flag) override;
    bool UnzipServerFile(char const* archive, char const* target, char const* password,
                         unsigned char flag) override;
    uint32_t FileChecksum32(int handle) override;
    // A manager never made has none open (and none is made to ask).
    int OpenFileCount() const override;

private:
    tDiskManAbs* manager();

    std::unique_ptr<tDiskManAbs> realManager;
    tString currentDir;
    tString rootDir;
};
