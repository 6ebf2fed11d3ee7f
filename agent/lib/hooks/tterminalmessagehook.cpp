#include "tterminalmessagehook.h"

#include "handlerexceptions.h"
#include "messagecatalogue.h"
#include "tfilemanagerhook.h"
#include "tnanfor.h"
#include "tprofilehook.h"

#include <algorithm>
#include <iterator>

namespace {

// Client messages that reach the terminal and need nothing of this machine: taken and
// answered with their reply fields as made. No fixed handler takes any of them.
constexpr unsigned short ignoredMessageIds[] = {
    117,   123,   182,   203,   210,   213,   409,   474,   533,   556,   638,   915,   927,
    929,   931,   956,   979,   980,   988,   990,   994,   1009,  1044,  1055,  1121,  1136,
    1154,  8750,  8751,  32886, 32947, 33060, 33083, 33086, 33087, 33138, 33141, 33154, 33187,
    33212, 33219, 33234, 33326, 33338, 33339, 33340, 33397, 33669, 33696, 33698, 33700, 33792,
    33824, 33906, 33907, 33923, 41370, 41476, 41477, 41478, 41529,
};
static_assert(std::size(ignoredMessageIds) == 61);
static_assert(std::is_sorted(std::begin(ignoredMessageIds), std::end(ignoredMessageIds)));

constexpr unsigned short terminalHandle = 1;

std::size_t slotIndex(TTerminalMessageHook::SubHookSlot slot) {
    return static_cast<std::size_t>(slot);
}

} // namespace

bool TTerminalMessageHook::isIgnoredMessage(unsigned short messageId) {
    return std::binary_search(std::begin(ignoredMessageIds), std::end(ignoredMessageIds),
                              messageId);
}

TTerminalMessageHook::TTerminalMessageHook() : TMessageHook(terminalHandle, nullptr) {
    // The fixed handlers are made here, in this order, as their families are built:
    // security module, plug-in manager, file manager, text files, graphic printing, the
    // serial-support driver, the component factory, the printer checks. Each goes into
    // its slot with installSubHook(SubHookSlot::..., std::make_unique<...>(this)).
    installSubHook(SubHookSlot::FileManager, std::make_unique<TFileManagerHook>(this));
    installSubHook(SubHookSlot::NanFor, std::make_unique<TNanFor>(this));
}

TTerminalMessageHook::~TTerminalMessageHook() {
    // Freed in the terminal's fixed order; graphic printing goes last. The socket-client
    // children follow in the base destructor.
    for (SubHookSlot slot :
         {SubHookSlot::Hsm, SubHookSlot::LibManager, SubHookSlot::FileManager, SubHookSlot::NanFor,
          SubHookSlot::ComponentFactory, SubHookSlot::Printer, SubHookSlot::GraphicPrint})
        subHooks[slotIndex(slot)].reset();
}

void TTerminalMessageHook::installSubHook(SubHookSlot slot,
                                          std::unique_ptr<TTerminalSubHook> hook) {
    subHooks[slotIndex(slot)] = std::move(hook);
}

TTerminalSubHook* TTerminalMessageHook::getSubHook(SubHookSlot slot) const {
    return subHooks[slotIndex(slot)].get();
}

int TTerminalMessageHook::exec(ReceiveMessageBase* message) {
    if (message->comp != terminalHandle) {
        TMessageHook* hook = findMessageHook(message->comp);
        if (!hook)
            return 1;
        if (message->type == MESSAGE_VX_FREE::messageId)
            delete hook; // its destructor takes it out of the tree
        else
            hook->exec(message);
        return 1;
    }

    switch (message->type) {
    case MESSAGE_VX_QUIT::messageId:
        return exec(static_cast<MESSAGE_VX_QUIT*>(message));
    case MESSAGE_VX_SETLANGUAGE::messageId:
        return exec(static_cast<MESSAGE_VX_SETLANGUAGE*>(message));
    case MESSAGE_VX_FLUSHMESSAGES::messageId:
        return 0;
    default:
        break;
    }
    // The profile (INI) messages are the terminal's own handlers too.
    if (TProfileHook::canExec(message->type))
        return TProfileHook::exec(message);
    if (isIgnoredMessage(message->type))
        return 1;

    for (auto& hook : subHooks) {
        if (hook && hook->canExec(message->type))
            return hook->exec(message);
    }
    return 1;
}

int TTerminalMessageHook::exec(MESSAGE_VX_QUIT*) {
    // The message loop deletes this terminal, frees the object and still replies.
    throw new QuitException;
}

int TTerminalMessageHook::exec(MESSAGE_VX_SETLANGUAGE* message) {
    switch (message->language) {
    case 'R':
    case 'r':
    case '4':
        charset = "CP1251";
        break;
    default:
        charset = "ISO-8859-1";
        break;
    }
    return 1;
}
