// TProfileHook: the terminal's four handlers of profile (INI) files whose path the web
// application gives: one text or integer value, the section names, and the writing of one
// key. Each request loads the whole file, compares section and key names without regard to
// case and, for a write, rewrites the whole file. One key is not written to a file at all:
// section "config", key "loghttpfuncs" switches the agent's HTTP trace.
//
// The handlers keep no state; the terminal serves the family (families.txt) and hands it
// the messages with these ids. Used by the agent's worker thread only.
#pragma once

#include "family_profile.h"

class TProfileHook : public families::profile::Routing {
public:

    // The value, or sDefault when the key is missing or empty; the path is used as given.
    int exec(MESSAGE_VX_GETPROFILESTR* message);
    // The value read as a decimal integer, or nDefault when the key is missing or empty.
    int exec(MESSAGE_VX_GETPROFILEINT* message);
    // The section names in file order; none for a missing file.
    int exec(MESSAGE_VX_GETSECTIONSINIFILE* message);
    // Writes the key (section and key lower-cased, a drive prefix of the path dropped):
    // retorno is false when the file could not be written.
    int exec(MESSAGE_VX_WRITEPROFILESTR* message);
};
