// The terminal: the root hook of one (session id, thread id) pair of the web application.
// It runs the messages addressed to itself (component handle 1) with its own families of
// handlers or hands them to the fixed sub-hook that serves their family, and passes the
// messages for other handles to the child hook registered under that handle. Used by the
// agent's worker thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "family_terminal.h"
#include "resolver.h"
#include "terminalfamilies.h"
#include "terminalstate.h"
#include "tmessagehook.h"
#include "tterminalsubhook.h"

class TCommPortDriver;

class TTerminalMessageHook : public TMessageHook {
public:
    // The fixed sub-hooks in the order of families.txt (the order in which a message is
    // offered to them). No id belongs to two families, so at most one slot takes an id.
    using SubHookSlot = families::Slot;
    static constexpr std::size_t subHookSlotCount = families::slotCount;

    // Its name lookups count against share: one of its own, of its origin's part.
    explicit TTerminalMessageHook(tLookupShare share = tLookupShare::fresh());
    ~TTerminalMessageHook() override;

    // The dispatch: the family of the id is looked up once (families::familyOf) and decides
    // who runs it: the terminal's own handlers, the sub-hook of the family's slot, or nobody
    // (taken unchanged, a class nothing handles, a family still to come, a child hook's id
    // sent to handle 1): then 1. What the handlers answer, see TTerminalSubHook::exec.
    // Handler exceptions (QuitException by pointer among them) pass to the caller.
    int exec(ReceiveMessageBase* message) override;

    // The JSON entry (tterminalmessagehook_json.cpp): a request given as one JSON object,
    // "comp" and "type" (their low 16 bits name the handle and the id) and one member per
    // field, runs through exec above and is answered as JSON text in reply: "comp" and "type"
    // as given, then every field of the message. Returns exec's result as a byte, or 0 with
    // reply unchanged when the text is not JSON (or longer than 8 MiB) or "type" names no
    // class. Failures of the strict readers and of the handlers pass to the caller, reply
    // unchanged. Off the WebSocket road; the texts may hold passwords, so nothing logs them.
    unsigned char exec(const std::string& request, std::string& reply);

    // The terminal's own handlers (family terminal).
    int exec(MESSAGE_VX_QUIT* message);
    int exec(MESSAGE_VX_SETLANGUAGE* message);
    int exec(MESSAGE_VX_FREE* message);
    int exec(MESSAGE_VX_FLUSHMESSAGES* message);

    // Puts a fixed handler into its slot, replacing (and freeing) the one there.
    void installSubHook(SubHookSlot slot, std::unique_ptr<TTerminalSubHook> hook);
    TTerminalSubHook* getSubHook(SubHookSlot slot) const;

    // Whether the id is one of the client messages the terminal takes and leaves as they are
    // (family unchanged).
    static bool isIgnoredMessage(unsigned short messageId);

    // Whether the terminal holds nothing that its session's next request would miss: no
    // component, no open file (handles, spool jobs, the text file), plug-in, serial library,
    // initialised security module, HTTP credentials or proxy settings, no server information or
    // local address of setSrvInfo, and the charset it started with (a request read in another
    // charset would store other texts without a word). What it forgets when ended answers
    // only its last request (the file layer's last error, the last HTTPS status) or saves a
    // later one time (the TLS sessions to resume). Such a terminal may be ended to make room
    // for a new one whatever its idle time.
    bool holdsNothing() const;

    // Set by the agent's setSrvInfo action; nothing of the hooks reads the integer, the
    // second text or the flag.
    int serverInt = 0;
    std::string serverUrl;
    std::string serverText;
    unsigned char serverFlag = 0;
    // The agent's own address towards serverUrl, answered by MESSAGE_VX_GETCLIENTIP.
    std::string localIp;
    // The code page of the session's 8-bit texts, into which the request texts are converted.
    static constexpr const char* kFirstCharset = "ISO-8859-1";
    std::string charset = kFirstCharset;
    // The terminal's share of the name-lookup slots (resolver.h): setSrvInfo's lookup, its
    // socket components' and its HTTP requests' count against it and against its origin's
    // part, so neither its silent hosts nor its origin's other terminals' can take every slot
    // or stray.
    const tLookupShare lookups;

private:
    // A message for another handle: to the child hook that carries it, or nowhere.
    int execForChild(ReceiveMessageBase* message);

    // The hooks of the terminal's own families (families.txt), each made from the terminal's
    // state it reads (charset, localIp and lookups, declared above: made before it, gone after
    // it).
    families::TerminalFamilies familyHooks{TerminalState{charset, localIp, lookups}};
    // The serial-support library of the ExecInClient functions 309 to 368.
    std::unique_ptr<TCommPortDriver> serialDriver;
    std::array<std::unique_ptr<TTerminalSubHook>, subHookSlotCount> subHooks;
};
