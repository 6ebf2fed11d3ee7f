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

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// In-place trimming of every character of `chars` from the start, the end, or both.
void LTrim(std::string& text, const std::string& chars);
void RTrim(std::string& text, const std::string& chars);
void Trim(std::string& text, const std::string& chars);

class CIniFileA {
public:
    class CIniSectionA {
    public:
        class CIniKeyA {
        public:
            // Name taken unchanged; value empty. A comment entry holds a whole comment line
            // (or "" for a blank line) as its name.
            CIniKeyA(CIniSectionA* owner, const std::string& name, bool comment);

            std::string GetKeyName() const { return name; }
            // Trimmed; false (nothing changes) when any entry of the section already has the
            // name, this one included. A renamed entry moves to the end of its section.
            bool SetKeyName(std::string name);
            std::string GetValue() const { return value; }
            // A line break ends a value in the file, so the value is cut at its first CR or
            // LF: otherwise its rest would come back as lines (keys, sections) of their own.
            void SetValue(const std::string& value);
            bool IsComment() const { return comment; }
            // A line the reader does not understand, kept as read: a comment entry without a
            // name, which no lookup finds and IniFile::getKeys does not list.
            bool IsUnknown() const { return unknown; }

        private:
            friend class CIniFileA;
            friend class CIniSectionA;
            CIniSectionA* owner;
            std::string name;
            std::string value;
            bool comment;
            bool unknown = false;
            // A comment entry read from a text: the line as read (blanks included, line end
            // excluded), which Save writes instead of the name. Empty for entries made in
            // memory and after a rename.
            std::string line;
        };

        using KeyList = std::vector<std::unique_ptr<CIniKeyA>>;

        // Name taken unchanged. A comment section is a commented-out header line.
        CIniSectionA(CIniFileA* owner, const std::string& name, bool comment);
        ~CIniSectionA();
        CIniSectionA(const CIniSectionA&) = delete;
        CIniSectionA& operator=(const CIniSectionA&) = delete;

        std::string GetSectionName() const { return name; }
        // As CIniKeyA::SetKeyName, within the document.
        bool SetSectionName(std::string name);
        bool IsComment() const { return comment; }

        const KeyList& GetKeys() const { return keys; }
        CIniKeyA* GetKey(std::string name) const;
        // Appends a new entry with an empty value; no test for an existing one.
        CIniKeyA* AddKey(std::string name, bool comment = false);
        std::string GetKeyValue(std::string name) const;
        // The first entry of that name gets the value, or a new key is appended.
        void SetKeyValue(std::string name, const std::string& value);
        // The first entry of that name.
        void RemoveKey(std::string name);
        void RemoveKey(CIniKeyA* key);
        void RemoveAllKeys();

        // The first entry whose name equals `name` unchanged (case of ASCII letters ignored).
        KeyList::iterator _find_key(const std::string& name);
        KeyList::const_iterator _find_key(const std::string& name) const;

    private:
        friend class CIniFileA;
        friend class CIniKeyA;
        CIniKeyA* appendKey(const std::string& trimmedName, bool comment);
        // A comment, blank or unknown line read from a text, kept as read.
        void appendLine(const std::string& trimmedName, const std::string& asRead, bool unknown);

        CIniFileA* owner;
        std::string name;
        KeyList keys;
        bool comment;
        // A commented-out header read from a text: the line as read, written back instead of
        // the name; empty for sections made in memory and after a rename.
        std::string line;
    };

    // Reading into a merge value appends the stream's sections to the document instead of
    // replacing its contents.
    class CIniMergeA {
    public:
        explicit CIniMergeA(CIniFileA& document) : document(document) {}
        CIniFileA& document;
    };

    using SectionList = std::vector<std::unique_ptr<CIniSectionA>>;

    CIniFileA();
    ~CIniFileA();
    CIniFileA(const CIniFileA&) = delete;
    CIniFileA& operator=(const CIniFileA&) = delete;

    void Load(std::istream& input, bool merge = false);
    // False when the file cannot be opened for reading or is no regular file; the document is
    // then unchanged. The open never waits (a FIFO is refused, not waited on).
    bool Load(const std::string& fileName, bool merge = false);
    void Save(std::ostream& output) const;
    // Writes the whole document to a new file beside fileName and renames it over fileName,
    // so the old file stays whole until the new one is complete. False when it could not be
    // written completely; the old file is then untouched. A file that its user may not write
    // is not replaced (false); one in a folder that takes no new file is rewritten in place.
    bool Save(const std::string& fileName) const;

    const SectionList& GetSections() const { return sections; }
    CIniSectionA* GetSection(std::string name) const;
    // Appends a new section; no test for an existing one.
    CIniSectionA* AddSection(std::string name, bool comment = false);
    void RemoveSection(std::string name);
    void RemoveSection(CIniSectionA* section);
    // Also drops the lines kept from before the first header: the document is empty.
    void RemoveAllSections();

    std::string GetKeyValue(const std::string& section, const std::string& key) const;
    // Makes the section (at the end) when it is missing.
    void SetKeyValue(const std::string& section, const std::string& key, const std::string& value);
    bool RenameSection(const std::string& oldName, const std::string& newName);
    bool RenameKey(const std::string& section, const std::string& oldName,
                   const std::string& newName);

    SectionList::iterator _find_sec(const std::string& name);
    SectionList::const_iterator _find_sec(const std::string& name) const;

private:
    CIniSectionA* appendSection(const std::string& trimmedName, bool comment);

    SectionList sections;
    // The lines before the first header, as read; Save writes them first. No lookup reaches
    // them (they belong to no section).
    std::vector<std::string> leadingLines;
};

std::ostream& operator<<(std::ostream& output, const CIniFileA& document);
std::istream& operator>>(std::istream& input, CIniFileA& document);
std::istream& operator>>(std::istream& input, CIniFileA::CIniMergeA merge);
