#include "tarchivehook.h"

#include "familydispatch.h"

bool TArchiveHook::canExec(unsigned short messageId) {
    return families::familyOf(messageId) == families::Family::archive;
}

int TArchiveHook::exec(ReceiveMessageBase* message) {
    return families::archive::exec(*this, message);
}

// Without the archive engine every zip request fails with -1.
int TArchiveHook::fzip(const tStringList&, const std::string&, const std::string&,
                       const std::string&, unsigned char) {
    return -1;
}

int TArchiveHook::funzip(const std::string&, const std::string&, const std::string&,
                         unsigned char) {
    return -1;
}

int TArchiveHook::flistzip(const std::string&, tStringList&, const std::string&, unsigned char) {
    return -1;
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

// RUDez archives answer false, as a failing archive does.
int TArchiveHook::exec(MESSAGE_VX_ZIPFILE* message) {
    message->bRet = false;
    return 1;
}

int TArchiveHook::exec(MESSAGE_VX_UNZIPFILE* message) {
    message->bRet = false;
    return 1;
}
