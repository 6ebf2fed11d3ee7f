// tDiskManLocalAbs: the Linux file-system manager behind every tDiskManLocal proxy, with
// its table of open files (tHandleList of tDMHandle).
//
// Open files are coordinated with other holders only through advisory whole-file locks
// (flock): one exclusive holder or any number of shared ones, across managers and
// processes; a conflicting open or delete fails at once with code 699.
//
// No open waits: names are opened with O_NONBLOCK (descriptors.h), so a FIFO without a peer
// or a device waiting for carrier answers at once. Such a file can still be a handle (printer
// ports are devices on purpose), and its reads and writes never wait either; sources whose
// bytes are read as data (copies, checksums, Base64 and text reads) must be regular files. A
// handle that would take one of the last kDescriptorReserve descriptors is refused with code
// 710, "too many open files".
//
// When the environment variable PLEXA_READONLY is exactly "1" (read once per process, at
// the first open), every open is read-only and nothing is created or truncated on open.
//
// Names from the web application are folded to lower case (case option 1). When a folded
// name does not exist, each of its components is matched against its directory without
// regard to case (GetFileNameCorrect), so that folders such as "Documents" stay reachable;
// the last component of a name about to be made (directory, rename target) keeps its
// folded form.
#pragma once

#include <cstdint>
#include <string>

#include "diskman.h"
#include "list.h"
#include "stringz.h"

// One open file.
struct tDMHandle {
    int handle;              // position in the table + 1
    unsigned int descriptor; // the system file descriptor
    tString name;            // the name as opened (normalised, case corrected)
};

// The table of open files. A new file takes the first empty position (freed by a close),
// else a new one at the end; positions never leave the table. The table owns its records: a
// close releases the handle's record, and the table deletes any left when it goes.
class tHandleList : public tAutoArray<tDMHandle> {
public:
    // Stores a new record and returns its handle.
    int AddHandle(unsigned int descriptor, tString const& name);
    // The descriptor of a handle, -1 when closed. A handle below 1 or beyond the table
    // raises "invalid handle used".
    int GetHandle(int handle);
    // The same without the failure: -1 for a handle below 1, beyond the table or closed.
    int GetAnyHandle(int handle);
    // The name of an open handle; null for a closed one or one beyond the table (a handle
    // below 1 raises the array's index failure).
    char const* GetFilename(int handle);
    // Deletes the record of the handle and empties its position (a handle outside the
    // table raises the array's index failure).
    void ReleaseHandle(int handle);
    // Always -1.
    int GetHandleC(int handle);
};

class tDiskManLocalAbs : public tDiskManAbs {
public:
    // Sets the root directory (case option 1) and, when currentDir is not empty, the
    // current directory.
    tDiskManLocalAbs(char const* currentDir, char const* rootDir);
    // Closes every handle still open, in ascending order.
    ~tDiskManLocalAbs() override;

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
    uint32_t FileChecksum32(int handle) override;
    int OpenFileCount() const override;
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

    // Does nothing.
    virtual void getFileInfo(char const* name, tFileInfo& info);
    // Returns false and writes nothing.
    virtual bool FileGetTimeEx(char const* name, int64_t* created, int64_t* accessed,
                               int64_t* written);

    // Two texts are equal when one begins with the other, ASCII letters compared without
    // regard to case; the empty text equals every text.
    bool PathEqual(char const* a, char const* b);

private:
    // Records the mapped code of a system error as the last error.
    void fail(int error, unsigned int line);
    // The 32/64-bit bodies shared by the paired operations.
    int64_t readBytes(int handle, void* buffer, int64_t count);
    int64_t writeBytes(int handle, void const* data, int64_t count);
    // One read or write system call (op) of count bytes on the handle's descriptor, retried
    // when interrupted, with the layer's result and last-error rules.
    template <class Op> int64_t transfer(int handle, int64_t count, Op op);
    int64_t readString(int handle, tString& text, int64_t count);
    int64_t readLine(int handle, char* buffer, int64_t size);
    int64_t seek(int handle, int64_t offset, VXSeek origin);
    // Opens, locks exclusively and unlinks an exact name (the delete protocol).
    int deleteFile(std::string const& name);
    bool removeTree(std::string const& path);

    int lastError = 0;
    tString currentDir;
    tString rootDir;
    tHandleList handles;
};
