/*
 * Passes WINEXEC to VxWinExec and SHELLEXECUTE to shellExecute, copying each call's result into
 * the message.
 */
#include "tprogramhook.h"

#include "messages_program.h"
#include "vxwinexec.h"

int TProgramHook::exec(MESSAGE_VX_WINEXEC* message) {
    message->retorno = static_cast<int>(VxWinExec(message->comando.c_str(), message->nShow, true));
    return 1;
}

int TProgramHook::exec(MESSAGE_VX_SHELLEXECUTE* message) {
    message->nReturnCode =
        shellExecute(message->cFileName.c_str(), message->cParams.c_str(), message->cDir.c_str());
    return 1;
}
