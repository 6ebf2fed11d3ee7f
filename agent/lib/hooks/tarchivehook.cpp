#include "tarchivehook.h"

#include "archives.h"
#include "messages_archive.h"
#include "list.h"
#include "utils/path.h"

namespace {

tString adjusted(const char* name, unsigned char lower) {
    return utils::path::adjustFileName(name, lower != 0).c_str();
}

} // namespace

TArchiveHook::TArchiveHook(tDiskManLocal* diskManager) : diskManager(diskManager) {}

int TArchiveHook::fzip(const tStringList& files, const std::string& outputFile,
                       const std::string& baseDir, const std::string& password,
                       unsigned char lower) {
    tStringList names;
    for (int i = 0; i < files.GetCount(); ++i)
        names.AddString(adjusted(files.GetString(i), lower).c_str());
    return zipCompressFiles(diskManager, adjusted(outputFile.c_str(), lower), names,
                            adjusted(baseDir.c_str(), lower), password.c_str());
}

int TArchiveHook::funzip(const std::string& archive, const std::string& outputPath,
                         const std::string& password, unsigned char lower) {
    return zipExtractAll(diskManager, adjusted(archive.c_str(), lower),
                         adjusted(outputPath.c_str(), lower), password.c_str());
}

int TArchiveHook::flistzip(const std::string& archive, tStringList& list,
                           const std::string& password, unsigned char lower) {
    return zipListFiles(diskManager, adjusted(archive.c_str(), lower), list, password.c_str());
}

int TArchiveHook::exec(MESSAGE_VX_ZZIP* message) {
    message->iErr = fzip(message->sFileList, message->sOutputFile.c_str(),
                         message->sBaseDir.c_str(), message->sPwd.c_str(), 1);
    return 1;
}

int TArchiveHook::exec(MESSAGE_VX_ZUNZIP* message) {
    message->iErr =
        funzip(message->sFileName.c_str(), message->sOutputPath.c_str(), message->sPwd.c_str(), 1);
    return 1;
}

int TArchiveHook::exec(MESSAGE_VX_ZLIST* message) {
    message->iErr =
        flistzip(message->sFileName.c_str(), message->sListaRet, message->sPwd.c_str(), 1);
    return 1;
}

int TArchiveHook::exec(MESSAGE_VX_ZZIP2* message) {
    message->iErr = fzip(message->sFileList, message->sOutputFile.c_str(),
                         message->sBaseDir.c_str(), message->sPwd.c_str(), message->bChangeCase);
    return 1;
}

int TArchiveHook::exec(MESSAGE_VX_ZUNZIP2* message) {
    message->iErr = funzip(message->sFileName.c_str(), message->sOutputPath.c_str(),
                           message->sPwd.c_str(), message->bChangeCase);
    return 1;
}

int TArchiveHook::exec(MESSAGE_VX_ZLIST2* message) {
    message->iErr = flistzip(message->sFileName.c_str(), message->sRetList, message->sPwd.c_str(),
                             message->bChangeCase);
    return 1;
}

// cSourceFile names the archive that is written, cOutputFile the file put into it. The
// archive layer folds every name to lower case whatever bChangeCase says, and answers false
// for anything that fails (it catches every exception of the engine).
int TArchiveHook::exec(MESSAGE_VX_ZIPFILE* message) {
    message->bRet = rudezAddFile(adjusted(message->cSourceFile.c_str(), message->bChangeCase),
                                 message->cPassword,
                                 adjusted(message->cOutputFile.c_str(), message->bChangeCase));
    return 1;
}

int TArchiveHook::exec(MESSAGE_VX_UNZIPFILE* message) {
    message->bRet = rudezExtractAll(adjusted(message->cPackedFile.c_str(), message->bChangeCase),
                                    message->cPassword,
                                    adjusted(message->cOutDir.c_str(), message->bChangeCase));
    return 1;
}
