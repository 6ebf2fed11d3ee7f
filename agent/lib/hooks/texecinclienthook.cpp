#include "texecinclienthook.h"

#include "familydispatch.h"
#include "vxexecinclient.h"

bool TExecInClientHook::canExec(unsigned short messageId) {
    return families::familyOf(messageId) == families::Family::execinclient;
}

int TExecInClientHook::exec(ReceiveMessageBase* message) {
    return families::execinclient::exec(*this, message);
}

int TExecInClientHook::exec(MESSAGE_VX_EXECINCLIENT* message) {
    execInClient(serialDriver, message->execCode, message->binList, message->retList);
    return 1;
}
