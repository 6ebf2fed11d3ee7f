// TSystemHook: the terminal's handlers that answer questions about the machine and its user
// (temporary and executable folders, host, login name and identifier, the remote
// information, the drive list), read the desktop clipboard and start the calculator. The
// directory-user questions always answer "not valid": this platform has no directory service.
//
// Nothing keeps state between requests; the handlers read two values of their terminal, its
// charset (the clipboard's text is converted to it) and its local address, and are given just
// those. The terminal serves the family (families.txt). Used by the agent's worker thread only.
#pragma once

#include "family_system.h"
#include "terminalstate.h"

#include <string>

class tString;

class TSystemHook : public families::system::Routing {
public:
    // The charset and the local address are borrowed from the terminal, which outlives the
    // hook and changes them while it runs (MESSAGE_VX_SETLANGUAGE, the setSrvInfo action): the
    // handlers read them as they are.
    explicit TSystemHook(const TerminalState& terminal);

    // The first non-empty of TMP and TEMP, else "/tmp", ending with "/" (TMPDIR is not read).
    int exec(MESSAGE_VX_GETTEMPPATH* message);
    // The executable's folder, ending with "/".
    int exec(MESSAGE_VX_GETCLIENTDIR* message);
    int exec(MESSAGE_VX_COMPUTERNAME* message);
    int exec(MESSAGE_VX_USERLOGED* message);
    // "S-<uid>-<euid>-<gid>-<egid>-<machine id>".
    int exec(MESSAGE_VX_USERCLSID* message);
    // Not valid, domain and user empty.
    int exec(MESSAGE_VX_GETUSERFROMSID* message);
    int exec(MESSAGE_VX_GETUSERFROMSIDFULLDOMAIN* message);
    // Not valid; the password is neither looked at nor logged.
    int exec(MESSAGE_VX_ADUSERVALID* message);
    int exec(MESSAGE_VX_ISRMT64* message);
    // The terminal's address towards its server, empty until setSrvInfo stored it.
    int exec(MESSAGE_VX_GETCLIENTIP* message);
    // Two empty lists: Linux has no drives.
    int exec(MESSAGE_VX_LISTDRIVES* message);
    // The 13 texts of the remote information.
    int exec(MESSAGE_VX_GETRMTINFO* message);
    // The clipboard's text in the terminal's charset; empty without a tray loop, an owner or a
    // text, and after the bounded wait.
    int exec(MESSAGE_VX_PASTEFROMCLIPBOARD* message);
    // Does nothing: the text goes nowhere, not even into a log.
    int exec(MESSAGE_VX_COPYTOCLIPBOARD* message);
    // Starts "kcalc" in the background; the result is not used.
    int exec(MESSAGE_VX_CALCULATOR* message);

    // The user of a security identifier: no such lookup here; answers 0 and touches nothing.
    // No message calls it.
    static int getUserFromSID(tString& sid, tString& domain, tString& user, bool fullDomain);

private:
    const std::string& charset;
    const std::string& localIp;
};
