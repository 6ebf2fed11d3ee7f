/*
 * Turns archive messages into calls of the archive layer: each handler adjusts the message's names
 * with a case flag, makes one call, stores its result in the message and answers 1. The zip
 * handlers go through fzip, funzip and flistzip, which hand the layer the terminal's disk manager;
 * the ZIPFILE and UNZIPFILE handlers call the layer directly without it. The first forms of ZZIP,
 * ZUNZIP and ZLIST always fold names to lower case, while their second forms take the flag from
 * bChangeCase.
 */
#include "tarchivehook.h"

#include "archives.h"
#include "messages_archive.h"
#include "list.h"
#include "utils/path.h"

// Keeps the pointer only; the hook never deletes the disk manager.
TArchiveHook::TArchiveHook(tDiskManLocal* diskManager) : diskManager(diskManager) {}

int TArchiveHook::fzip(const tStringList& files, const std::string& outputFile,
                       const std::string& baseDir, const std::string& password,
                       unsigned char lower) {
    // Each listed name is adjusted on its own, into a copy that is zipped; the caller's list stays
    // unchanged.
    tStringList names;
    for (int i = 0; i < files.GetCount(); ++i)
        names.AddString(utils::path::adjustFileName(files.GetString(i), lower).c_str());
    return zipCompressFiles(diskManager, utils::path::adjustFileName(outputFile, lower).c_str(),
                            names, utils::path::adjustFileName(baseDir, lower).c_str(),
                            password.c_str());
}

int TArchiveHook::funzip(const std::string& archive, const std::string& outputPath,
                         const std::string& password, unsigned char lower) {
    return zipExtractAll(diskManager, utils::path::adjustFileName(archive, lower).c_str(),
                         utils::path::adjustFileName(outputPath, lower).c_str(), password.c_str());
}

int TArchiveHook::flistzip(const std::string& archive, tStringList& list,
                           const std::string& password, unsigned char lower) {
    // Only the archive name is adjusted; the entry names come back in list as the layer writes
    // them.
    return zipListFiles(diskManager, utils::path::adjustFileName(archive, lower).c_str(), list,
                        password.c_str());
}

int TArchiveHook::exec(MESSAGE_VX_ZZIP* message) {
    // Flag 1: the first forms always lower-case every name.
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
    message->bRet = rudezAddFile(
        utils::path::adjustFileName(message->cSourceFile, message->bChangeCase).c_str(),
        message->cPassword,
        utils::path::adjustFileName(message->cOutputFile, message->bChangeCase).c_str());
    return 1;
}

int TArchiveHook::exec(MESSAGE_VX_UNZIPFILE* message) {
    // cPackedFile names the archive that is read and cOutDir the directory it is extracted into;
    // success is a truth value in bRet, not a code in iErr.
    message->bRet = rudezExtractAll(
        utils::path::adjustFileName(message->cPackedFile, message->bChangeCase).c_str(),
        message->cPassword,
        utils::path::adjustFileName(message->cOutDir, message->bChangeCase).c_str());
    return 1;
}
