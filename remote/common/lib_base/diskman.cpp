/*
 * Implements the proxy that every user constructs. tDiskManLocal stores two directory texts and,
 * on the first call that needs a real manager, asks the function pointer getNewDM for one; by
 * default that is __getNewDMLocal, which builds a tDiskManLocalAbs. The proxy then owns that
 * manager through a unique_ptr and forwards each later call to the same object, so open handles,
 * the recorded error and the directory texts all live in that manager. OpenFileCount is the one
 * forwarding method that never creates the manager. The base class holds only the default case
 * option.
 */
#include "diskman.h"

#include "diskmanlocal.h"

// Defined out of line and virtual, so deleting a manager through a tDiskManAbs pointer, as the
// proxy's unique_ptr does, runs the derived destructor.
tDiskManAbs::~tDiskManAbs() = default;

// tDiskManLocal does not override this, so on a proxy it changes only the proxy's own field and is
// never passed on to the manager behind it.
unsigned char tDiskManAbs::setDefaultAdjustFileNameCaseOption(unsigned char option) {
    unsigned char previous = defaultCaseOption;
    defaultCaseOption = option;
    return previous;
}

// The default factory. A null current or root text is accepted, because the tDiskManLocalAbs
// constructor treats a null root as "" and skips setting the current directory when that text is
// null or empty.
tDiskManAbs* __getNewDMLocal(char const* currentDir, char const* rootDir) {
    return new tDiskManLocalAbs(currentDir, rootDir);
}

// A plain variable. A different factory assigned before a proxy's first operation decides which
// manager that proxy gets; proxies that already made their manager keep it.
tGetNewDM getNewDM = __getNewDMLocal;

// The texts are only copied here; nothing touches the file system until manager() first runs.
tDiskManLocal::tDiskManLocal(char const* currentDirText, char const* rootDirText)
    : currentDir(currentDirText), rootDir(rootDirText) {}

// Defaulted: the unique_ptr deletes the manager, and the tDiskManLocalAbs destructor closes every
// handle still open in it.
tDiskManLocal::~tDiskManLocal() = default;

// Creates the manager on first use and returns the same object after that, so handles returned by
// one call are valid in every later call on this proxy.
tDiskManAbs* tDiskManLocal::manager() {
    if (realManager == nullptr)
        realManager.reset(getNewDM(currentDir.c_str(), rootDir.c_str()));
    return realManager.get();
}

// Reads realManager directly instead of calling manager(), so asking a fresh proxy for its count
// creates no manager and returns 0.
int tDiskManLocal::OpenFileCount() const {
    return realManager ? realManager->OpenFileCount() : 0;
}

// For the Linux manager, a handle outside its table raises "invalid handle used", and a closed
// slot gives -1.
int tDiskManLocal::SystemHandle(int handle) {
    return manager()->SystemHandle(handle);
}

// The error is the one the shared manager last recorded, so it reflects the most recent call on
// this proxy, whatever that call was.
VXFileError tDiskManLocal::FileError() {
    return manager()->FileError();
}

char const* tDiskManLocal::FileErrorStr(VXFileError code) {
    return manager()->FileErrorStr(code);
}

char const* tDiskManLocal::GetCurDir() {
    return manager()->GetCurDir();
}

char const* tDiskManLocal::GetRootDir() {
    return manager()->GetRootDir();
}

int tDiskManLocal::MakeDir(char const* name, unsigned char caseOpt) {
    return manager()->MakeDir(name, caseOpt);
}

// The tString overloads take their names by value, so folding a name's case in the manager never
// changes the caller's string.
int tDiskManLocal::MakeDir(tString name, unsigned char caseOpt) {
    return manager()->MakeDir(name, caseOpt);
}

int tDiskManLocal::RemoveDir(char const* name) {
    return manager()->RemoveDir(name);
}

int tDiskManLocal::SetCurDir(char const* name, unsigned char caseOpt) {
    return manager()->SetCurDir(name, caseOpt);
}

bool tDiskManLocal::FileClose(int handle) {
    return manager()->FileClose(handle);
}

bool tDiskManLocal::FileIsRegular(int handle) {
    return manager()->FileIsRegular(handle);
}

int tDiskManLocal::FileCreate(char const* name, unsigned int attributes, VXLocalDir dir,
                              unsigned char caseOpt) {
    return manager()->FileCreate(name, attributes, dir, caseOpt);
}

int tDiskManLocal::FileDelete(char const* name, unsigned char caseOpt) {
    return manager()->FileDelete(name, caseOpt);
}

int tDiskManLocal::FileDelete(tString name, unsigned char caseOpt) {
    return manager()->FileDelete(name, caseOpt);
}

// The Linux manager ignores both dir and extra.
int tDiskManLocal::FileOpen(char const* name, int mode, VXLocalDir dir, char const* extra,
                            unsigned char caseOpt, unsigned char plainRead) {
    return manager()->FileOpen(name, mode, dir, extra, caseOpt, plainRead);
}

int tDiskManLocal::FileOpen(tString name, int mode, VXLocalDir dir, char const* extra,
                            unsigned char caseOpt, unsigned char plainRead) {
    return manager()->FileOpen(name, mode, dir, extra, caseOpt, plainRead);
}

int tDiskManLocal::FileRead(int handle, void* buffer, int count) {
    return manager()->FileRead(handle, buffer, count);
}

int64_t tDiskManLocal::FileRead64(int handle, void* buffer, int64_t count) {
    return manager()->FileRead64(handle, buffer, count);
}

int tDiskManLocal::FileReadString(int handle, tString& text, int count) {
    return manager()->FileReadString(handle, text, count);
}

int64_t tDiskManLocal::FileReadString64(int handle, tString& text, int64_t count) {
    return manager()->FileReadString64(handle, text, count);
}

int tDiskManLocal::FileReadLine(int handle, char* buffer, int size) {
    return manager()->FileReadLine(handle, buffer, size);
}

int64_t tDiskManLocal::FileReadLine64(int handle, char* buffer, int64_t size) {
    return manager()->FileReadLine64(handle, buffer, size);
}

int tDiskManLocal::FileRename(char const* oldName, char const* newName, unsigned char caseOld,
                              unsigned char caseNew) {
    return manager()->FileRename(oldName, newName, caseOld, caseNew);
}

int tDiskManLocal::FileRename(tString oldName, tString newName, unsigned char caseOld,
                              unsigned char caseNew) {
    return manager()->FileRename(oldName, newName, caseOld, caseNew);
}

int tDiskManLocal::FileSeek(int handle, int offset, VXSeek origin) {
    return manager()->FileSeek(handle, offset, origin);
}

int64_t tDiskManLocal::FileSeek64(int handle, int64_t offset, VXSeek origin) {
    return manager()->FileSeek64(handle, offset, origin);
}

int tDiskManLocal::FilePos(int handle) {
    return manager()->FilePos(handle);
}

int64_t tDiskManLocal::FilePos64(int handle) {
    return manager()->FilePos64(handle);
}

int tDiskManLocal::FileWrite(int handle, void const* data, int count) {
    return manager()->FileWrite(handle, data, count);
}

int64_t tDiskManLocal::FileWrite64(int handle, void const* data, int64_t count) {
    return manager()->FileWrite64(handle, data, count);
}

int tDiskManLocal::FileWriteString(int handle, char const* text) {
    return manager()->FileWriteString(handle, text);
}

bool tDiskManLocal::FileExists(char const* name, VXLocalDir dir, unsigned char caseOpt) {
    return manager()->FileExists(name, dir, caseOpt);
}

bool tDiskManLocal::FileExists(tString name, VXLocalDir dir, unsigned char caseOpt) {
    return manager()->FileExists(name, dir, caseOpt);
}

int tDiskManLocal::FileSize(int handle) {
    return manager()->FileSize(handle);
}

int64_t tDiskManLocal::FileSize64(int handle) {
    return manager()->FileSize64(handle);
}

// The Linux manager ignores both flags; it copies only regular files and refuses a target that is
// the source itself.
bool tDiskManLocal::FileCopy(char const* from, char const* to, unsigned char flag1,
                             unsigned char flag2) {
    return manager()->FileCopy(from, to, flag1, flag2);
}

// The Linux manager answers -100.0 for any drive number and records no error.
double tDiskManLocal::GetFreeDiskSpace(int drive) {
    return manager()->GetFreeDiskSpace(drive);
}

double tDiskManLocal::GetFreeDiskSpace(char const* path) {
    return manager()->GetFreeDiskSpace(path);
}

int tDiskManLocal::GetDirList(char const* pattern, char const* letters, tFileList& list,
                              unsigned char caseOpt, unsigned char sort) {
    return manager()->GetDirList(pattern, letters, list, caseOpt, sort);
}

int tDiskManLocal::GetDeviceList(char const* pattern, tFileList& list, unsigned char adjust) {
    return manager()->GetDeviceList(pattern, list, adjust);
}

int tDiskManLocal::GetDirListEx(char const* pattern, char const* letters, tFileList& list,
                                unsigned char caseOpt, unsigned char sort) {
    return manager()->GetDirListEx(pattern, letters, list, caseOpt, sort);
}

bool tDiskManLocal::FileSetTime(char const* name, int64_t* time) {
    return manager()->FileSetTime(name, time);
}

bool tDiskManLocal::FileGetTime(int handle, int64_t* time, char const* name,
                                unsigned char caseOpt) {
    return manager()->FileGetTime(handle, time, name, caseOpt);
}

bool tDiskManLocal::ExpandPath(char const* name, tString& full, VXLocalDir dir,
                               unsigned char caseOpt) {
    return manager()->ExpandPath(name, full, dir, caseOpt);
}

bool tDiskManLocal::IsFullPath(char const* name) {
    return manager()->IsFullPath(name);
}

bool tDiskManLocal::SetRootDir(char const* name, unsigned char caseOpt) {
    return manager()->SetRootDir(name, caseOpt);
}

// The returned search object belongs to the manager that made it; it is released with FindClose on
// this same proxy, and a null result needs no close.
tvxDataFind* tDiskManLocal::FindFirst(char const* pattern, tFileInfo* info, unsigned char adjust,
                                      unsigned char caseOpt, unsigned char* flag) {
    return manager()->FindFirst(pattern, info, adjust, caseOpt, flag);
}

bool tDiskManLocal::FindNext(tvxDataFind* search, tFileInfo* info) {
    return manager()->FindNext(search, info);
}

bool tDiskManLocal::FindClose(tvxDataFind* search) {
    return manager()->FindClose(search);
}

bool tDiskManLocal::ExistDir(char const* name) {
    return manager()->ExistDir(name);
}

// Maps an errno value to a VXFileError; file and line only label the console message printed when
// the value has no mapping.
VXFileError tDiskManLocal::hostToFE(int error, char const* file, unsigned int line) {
    return manager()->hostToFE(error, file, line);
}

bool tDiskManLocal::MakePath(tString& out, char const* name) {
    return manager()->MakePath(out, name);
}

// On the Linux manager this changes the working directory of the whole process, not the proxy's
// current-directory text.
bool tDiskManLocal::ChangeDir(tString name) {
    return manager()->ChangeDir(name);
}

bool tDiskManLocal::ChangeDir(tString name, tString& previous) {
    return manager()->ChangeDir(name, previous);
}

bool tDiskManLocal::GetDir(tString& out) {
    return manager()->GetDir(out);
}

bool tDiskManLocal::CorrectPath(tString& path) {
    return manager()->CorrectPath(path);
}

int tDiskManLocal::getTempPath(tString& out) {
    return manager()->getTempPath(out);
}

bool tDiskManLocal::getTempFileName(char const* directory, char const* prefix, unsigned char flag,
                                    tString& out) {
    return manager()->getTempFileName(directory, prefix, flag, out);
}

bool tDiskManLocal::DelTree(char const* name, VXLocalDir dir, unsigned char caseOpt) {
    return manager()->DelTree(name, dir, caseOpt);
}

tString tDiskManLocal::GetFileName(int handle) {
    return manager()->GetFileName(handle);
}

bool tDiskManLocal::chmod(char const* name, int mode, VXLocalDir dir, unsigned char caseOpt) {
    return manager()->chmod(name, mode, dir, caseOpt);
}

// The Linux manager raises an assertion for both archive operations.
bool tDiskManLocal::ZipServerFiles(char const* archive, char const* base, tStringList& files,
                                   unsigned char flag) {
    return manager()->ZipServerFiles(archive, base, files, flag);
}

bool tDiskManLocal::UnzipServerFile(char const* archive, char const* target, char const* password,
                                    unsigned char flag) {
    return manager()->UnzipServerFile(archive, target, password, flag);
}

// Reading to the end moves the handle's position; a caller that needs its old position must
// restore it itself.
uint32_t tDiskManLocal::FileChecksum32(int handle) {
    return manager()->FileChecksum32(handle);
}
