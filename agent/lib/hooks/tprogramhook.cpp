#include "tprogramhook.h"

#include "familydispatch.h"
#include "vxwinexec.h"

bool TProgramHook::canExec(unsigned short messageId) {
    return families::familyOf(messageId) == families::Family::program;
}

int TProgramHook::exec(ReceiveMessageBase* message) {
    return families::program::exec(*this, message);
}

int TProgramHook::exec(MESSAGE_VX_WINEXEC* message) {
    message->retorno = static_cast<int>(VxWinExec(message->comando.c_str(), message->nShow, true));
    return 1;
}

int TProgramHook::exec(MESSAGE_VX_SHELLEXECUTE* message) {
    message->nReturnCode =
        shellExecute(message->cFileName.c_str(), message->cParams.c_str(), message->cDir.c_str());
    return 1;
}
