/*
 * Answers the system questions from the utils::os and utils::path helpers, from systeminfo and
 * from the terminal's stored charset and localIp, writing each answer into the message. The
 * directory-user questions answer not valid without any lookup. The clipboard copy does nothing,
 * and the calculator request starts kcalc through VxWinExec.
 */
#include "tsystemhook.h"

#include "clipboardtext.h"
#include "messages_system.h"
#include "mainthread.h"
#include "systeminfo.h"
#include "utils/os.h"
#include "utils/path.h"
#include "vxwinexec.h"

namespace {

// How the calculator is shown; it has no effect here.
constexpr long kCalculatorShowMode = 5;

} // namespace

TSystemHook::TSystemHook(const TerminalState& terminal)
    : charset(terminal.charset), localIp(terminal.localIp) {}

int TSystemHook::exec(MESSAGE_VX_GETTEMPPATH* message) {
    message->path = utils::path::tempDir(true).c_str();
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_GETCLIENTDIR* message) {
    message->path = utils::path::executableDir().c_str();
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_COMPUTERNAME* message) {
    message->sCompName = utils::os::hostname().c_str();
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_USERLOGED* message) {
    message->sUserLoged = utils::os::username().c_str();
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_USERCLSID* message) {
    message->sCLSID = utils::os::sid().c_str();
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_GETUSERFROMSID* message) {
    // Only lValid is written; nothing is looked up.
    message->lValid = false;
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_GETUSERFROMSIDFULLDOMAIN* message) {
    message->lValid = false;
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_ADUSERVALID* message) {
    message->lValid = false;
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_ISRMT64* message) {
    message->bIsRmt64 = true;
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_GETCLIENTIP* message) {
    // localIp is read when the request arrives, so an address that setSrvInfo stores later is
    // answered from then on.
    message->sClientIp = localIp.c_str();
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_LISTDRIVES* message) {
    systeminfo::listDrives(message->cDrives, message->cTipos);
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_GETRMTINFO* message) {
    systeminfo::remoteInfo(message->aData);
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_PASTEFROMCLIPBOARD* message) {
    // The clipboard read gets requestClipboardOnMainThread as its way to reach the clipboard. The
    // text is converted to the charset current at this moment, so after SETLANGUAGE 'R' it comes
    // back in CP1251.
    message->sValue = readClipboardText(requestClipboardOnMainThread, charset).c_str();
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_COPYTOCLIPBOARD*) {
    return 1;
}

int TSystemHook::exec(MESSAGE_VX_CALCULATOR*) {
    VxWinExec("kcalc", kCalculatorShowMode, true);
    return 1;
}

int TSystemHook::getUserFromSID(tString&, tString&, tString&, bool) {
    return 0;
}
