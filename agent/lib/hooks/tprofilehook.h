// TProfileHook: the terminal's four handlers of profile (INI) files whose path the web
// application gives: one text or integer value, the section names, and the writing of one
// key. Each request loads the whole file, compares section and key names without regard to
// case and, for a write, rewrites the whole file. One key is not written to a file at all:
// section "config", key "loghttpfuncs" switches the agent's HTTP trace.
//
// The handlers keep no state; the terminal hands them its messages with these ids before
// it asks its fixed handlers. Used by the agent's worker thread only.
#pragma once

class ReceiveMessageBase;
class MESSAGE_VX_GETPROFILESTR;
class MESSAGE_VX_GETPROFILEINT;
class MESSAGE_VX_GETSECTIONSINIFILE;
class MESSAGE_VX_WRITEPROFILESTR;

class TProfileHook {
public:
    // True exactly for the ids of the four profile messages.
    static bool canExec(unsigned short messageId);
    // The handler of the message's id; 0 for any other id.
    static int exec(ReceiveMessageBase* message);

    // The value, or sDefault when the key is missing or empty; the path is used as given.
    static int exec(MESSAGE_VX_GETPROFILESTR* message);
    // The value read as a decimal integer, or nDefault when the key is missing or empty.
    static int exec(MESSAGE_VX_GETPROFILEINT* message);
    // The section names in file order; none for a missing file.
    static int exec(MESSAGE_VX_GETSECTIONSINIFILE* message);
    // Writes the key (section and key lower-cased, a drive prefix of the path dropped):
    // retorno is false when the file could not be written.
    static int exec(MESSAGE_VX_WRITEPROFILESTR* message);
};
