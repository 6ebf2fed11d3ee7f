/*
 * Hands the message's function code and blocks to execInClient with the terminal's serial driver.
 */
#include "texecinclienthook.h"

#include "messages_execinclient.h"
#include "vxexecinclient.h"

int TExecInClientHook::exec(MESSAGE_VX_EXECINCLIENT* message) {
    execInClient(serialDriver, message->execCode, message->binList, message->retList);
    return 1;
}
