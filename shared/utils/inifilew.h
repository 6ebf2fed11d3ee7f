// CIniFileW: the INI document of inifilea.h over wide strings and wide streams (the same
// code, basicinifile.h). It behaves as CIniFileA, line for line: comment lines, blank lines,
// commented-out headers, lines the reader does not understand and the lines before the first
// header are written back exactly as read, in their place; names match through wcscasecmp.
// Nothing in the agent uses it yet.
//
// Conversions between wide and byte strings use the platform's default conversion in the
// locale the process runs in (the "C" locale unless the program sets another).
#pragma once

#include <string>

#include "utils/basicinifile.h"

// The byte form of a wide text (wcrtomb), and the wide form of a byte text (mbrtowc). A
// character the locale cannot convert ends the result there.
std::string wstr_to_str(const std::wstring& text);
std::wstring str_to_wstr(const std::string& text);

class CIniFileW : public BasicIniFile<wchar_t> {
public:
    using CIniSectionW = BasicIniSection<wchar_t>;
    using CIniMergeW = Merge;

    using BasicIniFile::Load;
    using BasicIniFile::Save;
    // False when the name does not convert, the file cannot be opened or is no regular file,
    // or its bytes do not convert in the process's locale; the document is then unchanged.
    bool Load(const std::wstring& fileName, bool merge = false);
    // Written as CIniFileA::Save writes a file (a new file beside it renamed over it), the
    // lines converted to bytes. False, with the old file untouched, when the name or a line
    // does not convert or the file could not be written.
    bool Save(const std::wstring& fileName) const;
};
