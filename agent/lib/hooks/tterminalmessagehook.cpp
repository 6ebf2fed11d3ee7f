#include "tterminalmessagehook.h"

#include "messages_terminal.h"
#include "handlerexceptions.h"
#include "tcommportdriver.h"
#include "tcomponentfactoryhook.h"
#include "tfilemanagerhook.h"
#include "tgraphicprinthook.h"
#include "thsmhook.h"
#include "tlibmanager.h"
#include "tnanfor.h"
#include "tprinterhook.h"

namespace {

constexpr unsigned short terminalHandle = 1;

std::size_t slotIndex(TTerminalMessageHook::SubHookSlot slot) {
    return static_cast<std::size_t>(slot);
}

} // namespace

bool TTerminalMessageHook::isIgnoredMessage(unsigned short messageId) {
    return families::familyOf(messageId) == families::Family::unchanged;
}

TTerminalMessageHook::TTerminalMessageHook(tLookupShare share)
    : TMessageHook(terminalHandle, nullptr), lookups(std::move(share)) {
    // The fixed sub-hooks of the built families, made in the terminal's fixed order; a family
    // that is built into another slot adds its sub-hook in its place here.
    installSubHook(SubHookSlot::Hsm, std::make_unique<THsmHook>(this, lookups));
    installSubHook(SubHookSlot::LibManager, std::make_unique<TLibManager>(this));
    installSubHook(SubHookSlot::FileManager, std::make_unique<TFileManagerHook>(this));
    installSubHook(SubHookSlot::NanFor, std::make_unique<TNanFor>(this));
    installSubHook(SubHookSlot::GraphicPrint, std::make_unique<TGraphicPrintHook>(this));
    serialDriver = std::make_unique<TCommPortDriver>();
    familyHooks.execinclient.serialDriver = serialDriver.get();
    installSubHook(SubHookSlot::ComponentFactory,
                   std::make_unique<TComponentFactoryHook>(this, lookups));
    installSubHook(SubHookSlot::Printer, std::make_unique<TPrinterHook>(this));
}

TTerminalMessageHook::~TTerminalMessageHook() {
    // Freed in the terminal's fixed order; graphic printing goes last. The socket-client
    // children follow in the base destructor.
    for (SubHookSlot slot :
         {SubHookSlot::Hsm, SubHookSlot::LibManager, SubHookSlot::FileManager, SubHookSlot::NanFor})
        subHooks[slotIndex(slot)].reset();
    familyHooks.execinclient.serialDriver = nullptr;
    serialDriver.reset();
    for (SubHookSlot slot :
         {SubHookSlot::ComponentFactory, SubHookSlot::Printer, SubHookSlot::GraphicPrint})
        subHooks[slotIndex(slot)].reset();
}

bool TTerminalMessageHook::holdsNothing() const {
    if (childCount() != 0 || serverInt != 0 || !serverUrl.empty() || !serverText.empty() ||
        serverFlag != 0 || !localIp.empty() || charset != kFirstCharset)
        return false;
    if (serialDriver && serialDriver->isLoaded())
        return false;
    for (const auto& hook : subHooks)
        if (hook && !hook->holdsNothing())
            return false;
    return true;
}

void TTerminalMessageHook::installSubHook(SubHookSlot slot,
                                          std::unique_ptr<TTerminalSubHook> hook) {
    subHooks[slotIndex(slot)] = std::move(hook);
}

TTerminalSubHook* TTerminalMessageHook::getSubHook(SubHookSlot slot) const {
    return subHooks[slotIndex(slot)].get();
}

int TTerminalMessageHook::exec(ReceiveMessageBase* message) {
    if (message->comp != terminalHandle)
        return execForChild(message);

    const families::Family family = families::familyOf(message->type);
    const families::Server server = families::servedBy(family);
    switch (server.kind) {
    case families::ServerKind::terminal:
        return families::execTerminal(*this, familyHooks, family, message);
    case families::ServerKind::slot:
        if (TTerminalSubHook* hook = subHooks[slotIndex(server.slot)].get())
            return hook->exec(family, message);
        return 1;
    default:
        return 1;
    }
}

int TTerminalMessageHook::execForChild(ReceiveMessageBase* message) {
    if (message->type == MESSAGE_VX_FREE::messageId)
        return exec(static_cast<MESSAGE_VX_FREE*>(message));
    if (TMessageHook* hook = findMessageHook(message->comp))
        hook->exec(message); // its result is not the terminal's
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

// Frees the child hook of the message's handle. Sent to handle 1 it frees nothing: the
// terminal is never freed by a message.
int TTerminalMessageHook::exec(MESSAGE_VX_FREE* message) {
    if (message->comp == terminalHandle)
        return 1;
    if (TMessageHook* hook = findMessageHook(message->comp))
        delete hook; // its destructor takes it out of the tree
    return 1;
}

int TTerminalMessageHook::exec(MESSAGE_VX_FLUSHMESSAGES*) {
    return 0;
}
