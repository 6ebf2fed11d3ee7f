// A fixed sub-hook of a terminal: the server of one slot (families.txt). The terminal looks
// the family of a message id up once and hands the message, with its family, to the slot
// that serves it; the sub-hook's generated routing (slot_<Slot>.h) picks the family's
// hook and the handler of the message's class.
//
// A family's header includes this one, never the terminal's.
#pragma once

#include "messagefamilies.h"

class ReceiveMessageBase;

class TTerminalSubHook {
public:
    virtual ~TTerminalSubHook() = default;

    // Runs a message of one of the slot's built families. What every hook's exec answers: 1
    // when a handler took the message (a few handlers answer 0, as they always did, and
    // MESSAGE_VX_FLUSHMESSAGES answers 0), families::notTaken (0) when none did. The message
    // loop ignores it: every message is answered with its reply fields.
    virtual int exec(families::Family family, ReceiveMessageBase* message) = 0;

    // Whether the hook holds nothing that a later request of its terminal would miss: no open
    // file, loaded library, credential or setting of the client's. A terminal made of such hooks
    // may be ended to make room for another (TTerminalMessageHook::holdsNothing), so a hook that
    // keeps anything of the client's answers false.
    virtual bool holdsNothing() const = 0;
};
