/*
 * Forwards both method-call messages to methodcalls by methodId and answers 1 whether or not the
 * number is known.
 */
#include "tmethodhook.h"

#include "messages_method.h"
#include "methodcalls.h"

int TMethodHook::exec(MESSAGE_VX_METHODCALL* message) {
    methodcalls::methodCall(message->methodId, message->params);
    return 1;
}

int TMethodHook::exec(MESSAGE_VX_METHODCALL2* message) {
    methodcalls::methodCall2(message->methodId, message->params, message->result);
    return 1;
}
