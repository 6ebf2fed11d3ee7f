// One INI text in memory: an ordered list of sections, each an ordered list of entries (keys,
// comment lines, blank lines), read from and written back to a stream or a file so that a
// read-modify-write keeps comments, blank lines and order. This is the format of the settings
// file and of the profile files that client messages name.
//
// Nothing of a file is lost by a read-modify-write: comment lines, blank lines, commented-out
// headers, lines the reader does not understand (no "=", "=" first, a header followed by
// more text) and every line before the first header are written back exactly as read, in
// their place (their line end aside: every saved line ends with one line feed). Headers and
// key lines are written in their plain form ("[name]", "name=value"). A saved text read and
// saved again gives the same bytes.
//
// Section and key lookups trim blanks and tabs off the name and ignore the case of ASCII
// letters; repeated sections and keys stay, and the first in order is the one found.
#pragma once

#include <string>

#include "utils/basicinifile.h"

class CIniFileA : public BasicIniFile<char> {
public:
    using CIniSectionA = BasicIniSection<char>;
    using CIniMergeA = Merge;

    using BasicIniFile::Load;
    using BasicIniFile::Save;
    // False when the file cannot be opened for reading or is no regular file; the document is
    // then unchanged. The open never waits (a FIFO is refused, not waited on).
    bool Load(const std::string& fileName, bool merge = false);
    // Writes the whole document to a new file beside fileName and renames it over fileName,
    // so the old file stays whole until the new one is complete. False when it could not be
    // written completely; the old file is then untouched. A file that its user may not write
    // is not replaced (false); one in a folder that takes no new file is rewritten in place.
    bool Save(const std::string& fileName) const;
};
