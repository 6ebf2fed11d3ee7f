#include "tmethodhook.h"

#include "familydispatch.h"
#include "methodcalls.h"

bool TMethodHook::canExec(unsigned short messageId) {
    return families::familyOf(messageId) == families::Family::method;
}

int TMethodHook::exec(ReceiveMessageBase* message) {
    return families::method::exec(*this, message);
}

int TMethodHook::exec(MESSAGE_VX_METHODCALL* message) {
    methodcalls::methodCall(message->methodId, message->params);
    return 1;
}

int TMethodHook::exec(MESSAGE_VX_METHODCALL2* message) {
    methodcalls::methodCall2(message->methodId, message->params, message->result);
    return 1;
}
