// The terminal: the root hook of one (session id, thread id) pair of the web application.
// It runs the messages addressed to itself (component handle 1) with its own handlers or
// hands them to the first of its fixed handlers that takes them, and passes the messages
// for other handles to the child hook registered under that handle. Used by the agent's
// worker thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "tmessagehook.h"

class MESSAGE_VX_QUIT;
class MESSAGE_VX_SETLANGUAGE;

// A fixed handler of a terminal. The terminal asks each, in a fixed order, whether it takes
// a message (by its id alone) and runs the first that does. A handler that is also a hook
// of the tree derives from TMessageHook as well, with handle 1 and the terminal as parent;
// its exec overrides both bases' exec at once.
class TTerminalSubHook {
public:
    virtual ~TTerminalSubHook() = default;
    virtual bool canExec(unsigned short messageId) const = 0;
    virtual int exec(ReceiveMessageBase* message) = 0;
};

class TTerminalMessageHook : public TMessageHook {
public:
    // The fixed handlers in the order in which they are asked. The id sets of the slots do
    // not overlap, so the order decides nothing today, but it is part of the contract.
    enum class SubHookSlot {
        ComponentFactory, // creation of the socket-client hooks
        Hsm,              // security module, HTTPS and proxy
        LibManager,       // plug-in libraries
        FileManager,      // files, folders, open file handles and archives
        GraphicPrint,     // graphic printing
        NanFor,           // line-by-line text files
        Printer,          // printer checks
    };
    static constexpr std::size_t subHookSlotCount = 7;

    TTerminalMessageHook();
    ~TTerminalMessageHook() override;

    // The dispatch: 1 when a handler of the terminal ran or nothing took the message, a
    // fixed handler's own result when one took it, 0 for MESSAGE_VX_FLUSHMESSAGES. Handler
    // exceptions (QuitException by pointer among them) pass to the caller.
    int exec(ReceiveMessageBase* message) override;

    // The terminal's own handlers.
    int exec(MESSAGE_VX_QUIT* message);
    int exec(MESSAGE_VX_SETLANGUAGE* message);

    // Puts a fixed handler into its slot, replacing (and freeing) the one there.
    void installSubHook(SubHookSlot slot, std::unique_ptr<TTerminalSubHook> hook);
    TTerminalSubHook* getSubHook(SubHookSlot slot) const;

    // Whether the id is one of the client messages the terminal takes and leaves as they are.
    static bool isIgnoredMessage(unsigned short messageId);

    // Set by the agent's setSrvInfo action; nothing of the hooks reads the integer, the
    // second text or the flag.
    int serverInt = 0;
    std::string serverUrl;
    std::string serverText;
    unsigned char serverFlag = 0;
    // The agent's own address towards serverUrl, answered by MESSAGE_VX_GETCLIENTIP.
    std::string localIp;
    // The code page of the session's 8-bit texts, into which the request texts are converted.
    std::string charset = "ISO-8859-1";

private:
    std::array<std::unique_ptr<TTerminalSubHook>, subHookSlotCount> subHooks;
};
