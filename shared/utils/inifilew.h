// CIniFileW: the INI document of inifilea.h over wide strings and wide streams. It behaves as
// CIniFileA, line for line: comment lines, blank lines, commented-out headers, lines the
// reader does not understand and the lines before the first header are written back exactly
// as read, in their place; names match through wcscasecmp. Nothing in the agent uses it yet.
//
// Conversions between wide and byte strings use the platform's default conversion in the
// locale the process runs in (the "C" locale unless the program sets another).
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// In-place trimming of every character of `chars` from the start, the end, or both.
void LTrim(std::wstring& text, const std::wstring& chars);
void RTrim(std::wstring& text, const std::wstring& chars);
void Trim(std::wstring& text, const std::wstring& chars);

// The byte form of a wide text (wcrtomb), and the wide form of a byte text (mbrtowc). A
// character the locale cannot convert ends the result there.
std::string wstr_to_str(const std::wstring& text);
std::wstring str_to_wstr(const std::string& text);

class CIniFileW {
public:
    class CIniSectionW {
    public:
        class CIniKeyW {
        public:
            CIniKeyW(CIniSectionW* owner, const std::wstring& name, bool comment);

            std::wstring GetKeyName() const { return name; }
            // Trimmed; false when any entry of the section already has the name. A renamed
            // entry moves to the end of its section.
            bool SetKeyName(std::wstring name);
            std::wstring GetValue() const { return value; }
            // Cut at the first CR or LF, which would end the value in the file.
            void SetValue(const std::wstring& value);
            bool IsComment() const { return comment; }
            // A line the reader does not understand, kept as read (as CIniKeyA::IsUnknown).
            bool IsUnknown() const { return unknown; }

        private:
            friend class CIniFileW;
            friend class CIniSectionW;
            CIniSectionW* owner;
            std::wstring name;
            std::wstring value;
            bool comment;
            bool unknown = false;
            // A comment entry read from a text: the line as read, which Save writes instead of
            // the name. Empty for entries made in memory and after a rename.
            std::wstring line;
        };

        using KeyList = std::vector<std::unique_ptr<CIniKeyW>>;

        CIniSectionW(CIniFileW* owner, const std::wstring& name, bool comment);
        CIniSectionW(const CIniSectionW&) = delete;
        CIniSectionW& operator=(const CIniSectionW&) = delete;

        std::wstring GetSectionName() const { return name; }
        bool SetSectionName(std::wstring name);
        bool IsComment() const { return comment; }

        const KeyList& GetKeys() const { return keys; }
        CIniKeyW* GetKey(std::wstring name) const;
        CIniKeyW* AddKey(std::wstring name, bool comment = false);
        std::wstring GetKeyValue(std::wstring name) const;
        void SetKeyValue(std::wstring name, const std::wstring& value);
        void RemoveKey(std::wstring name);
        void RemoveKey(CIniKeyW* key);
        void RemoveAllKeys();

        KeyList::iterator _find_key(const std::wstring& name);
        KeyList::const_iterator _find_key(const std::wstring& name) const;

    private:
        friend class CIniFileW;
        friend class CIniKeyW;
        CIniKeyW* appendKey(const std::wstring& trimmedName, bool comment);
        // A comment, blank or unknown line read from a text, kept as read.
        void appendLine(const std::wstring& trimmedName, const std::wstring& asRead, bool unknown);

        CIniFileW* owner;
        std::wstring name;
        KeyList keys;
        bool comment;
        // A commented-out header read from a text: the line as read, written back instead of
        // the name; empty for sections made in memory and after a rename.
        std::wstring line;
    };

    class CIniMergeW {
    public:
        explicit CIniMergeW(CIniFileW& document) : document(document) {}
        CIniFileW& document;
    };

    using SectionList = std::vector<std::unique_ptr<CIniSectionW>>;

    CIniFileW() = default;
    CIniFileW(const CIniFileW&) = delete;
    CIniFileW& operator=(const CIniFileW&) = delete;

    void Load(std::wistream& input, bool merge = false);
    // False when the name does not convert, the file cannot be opened or is no regular file,
    // or its bytes do not convert in the process's locale; the document is then unchanged.
    bool Load(const std::wstring& fileName, bool merge = false);
    void Save(std::wostream& output) const;
    // Written as CIniFileA::Save writes a file (a new file beside it renamed over it), the
    // lines converted to bytes. False, with the old file untouched, when the name or a line
    // does not convert or the file could not be written.
    bool Save(const std::wstring& fileName) const;

    const SectionList& GetSections() const { return sections; }
    CIniSectionW* GetSection(std::wstring name) const;
    CIniSectionW* AddSection(std::wstring name, bool comment = false);
    void RemoveSection(std::wstring name);
    void RemoveSection(CIniSectionW* section);
    // Also drops the lines kept from before the first header: the document is empty.
    void RemoveAllSections();

    std::wstring GetKeyValue(const std::wstring& section, const std::wstring& key) const;
    void SetKeyValue(const std::wstring& section, const std::wstring& key,
                     const std::wstring& value);
    bool RenameSection(const std::wstring& oldName, const std::wstring& newName);
    bool RenameKey(const std::wstring& section, const std::wstring& oldName,
                   const std::wstring& newName);

    SectionList::iterator _find_sec(const std::wstring& name);
    SectionList::const_iterator _find_sec(const std::wstring& name) const;

private:
    CIniSectionW* appendSection(const std::wstring& trimmedName, bool comment);

    SectionList sections;
    // The lines before the first header, as read; Save writes them first.
    std::vector<std::wstring> leadingLines;
};

std::wostream& operator<<(std::wostream& output, const CIniFileW& document);
std::wistream& operator>>(std::wistream& input, CIniFileW& document);
std::wistream& operator>>(std::wistream& input, CIniFileW::CIniMergeW merge);
