// The INI document of inifilea.h, written once over the character type: an ordered list of
// sections, each an ordered list of entries (keys, comment lines, blank lines), read from and
// written to a stream so that a read-modify-write keeps comments, blank lines and order.
// CIniFileA (bytes) and CIniFileW (wide characters) add what differs between them: how a file
// is read and written, and the names their callers know the classes by. Everything of the
// format is described in inifilea.h.
//
// Only the two character types are built (basicinifile.cpp): names compare through strcasecmp
// for bytes and wcscasecmp for wide characters.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

// In-place trimming of every character of `chars` from the start, the end, or both.
// Only `text` decides the character type, so `chars` may be given as a literal (" \t").
template <class Char>
void LTrim(std::basic_string<Char>& text,
           const std::type_identity_t<std::basic_string<Char>>& chars) {
    size_t first = text.find_first_not_of(chars);
    text.erase(0, first == std::basic_string<Char>::npos ? text.size() : first);
}

template <class Char>
void RTrim(std::basic_string<Char>& text,
           const std::type_identity_t<std::basic_string<Char>>& chars) {
    size_t last = text.find_last_not_of(chars);
    text.resize(last == std::basic_string<Char>::npos ? 0 : last + 1);
}

template <class Char>
void Trim(std::basic_string<Char>& text,
          const std::type_identity_t<std::basic_string<Char>>& chars) {
    RTrim(text, chars);
    LTrim(text, chars);
}

template <class Char> class BasicIniFile;
template <class Char> class BasicIniSection;
template <class Char> class BasicIniKey;

// The name each document's callers give its entries (CIniFileA::CIniSectionA::CIniKeyA).
template <class Char> struct BasicIniKeyName;
template <> struct BasicIniKeyName<char> { using CIniKeyA = BasicIniKey<char>; };
template <> struct BasicIniKeyName<wchar_t> { using CIniKeyW = BasicIniKey<wchar_t>; };

template <class Char> class BasicIniKey {
public:
    using String = std::basic_string<Char>;

    // Name taken unchanged; value empty. A comment entry holds a whole comment line (or "" for
    // a blank line) as its name.
    BasicIniKey(BasicIniSection<Char>* owner, const String& name, bool comment);

    String GetKeyName() const { return name; }
    // Trimmed; false (nothing changes) when any entry of the section already has the name,
    // this one included. A renamed entry moves to the end of its section.
    bool SetKeyName(String name);
    String GetValue() const { return value; }
    // A line break ends a value in the file, so the value is cut at its first CR or LF:
    // otherwise its rest would come back as lines (keys, sections) of their own.
    void SetValue(const String& value);
    bool IsComment() const { return comment; }
    // A line the reader does not understand, kept as read: a comment entry without a name,
    // which no lookup finds and IniFile::getKeys does not list.
    bool IsUnknown() const { return unknown; }

private:
    friend class BasicIniFile<Char>;
    friend class BasicIniSection<Char>;
    BasicIniSection<Char>* owner;
    String name;
    String value;
    bool comment;
    bool unknown = false;
    // A comment entry read from a text: the line as read (blanks included, line end excluded),
    // which Save writes instead of the name. Empty for entries made in memory and after a
    // rename.
    String line;
};

template <class Char> class BasicIniSection : public BasicIniKeyName<Char> {
public:
    using String = std::basic_string<Char>;
    using KeyList = std::vector<std::unique_ptr<BasicIniKey<Char>>>;

    // Name taken unchanged. A comment section is a commented-out header line.
    BasicIniSection(BasicIniFile<Char>* owner, const String& name, bool comment);
    BasicIniSection(const BasicIniSection&) = delete;
    BasicIniSection& operator=(const BasicIniSection&) = delete;

    String GetSectionName() const { return name; }
    // As BasicIniKey::SetKeyName, within the document.
    bool SetSectionName(String name);
    bool IsComment() const { return comment; }

    const KeyList& GetKeys() const { return keys; }
    BasicIniKey<Char>* GetKey(String name) const;
    // Appends a new entry with an empty value; no test for an existing one.
    BasicIniKey<Char>* AddKey(String name, bool comment = false);
    String GetKeyValue(String name) const;
    // The first entry of that name gets the value, or a new key is appended.
    void SetKeyValue(String name, const String& value);
    // The first entry of that name.
    void RemoveKey(String name);
    void RemoveKey(BasicIniKey<Char>* key);
    void RemoveAllKeys();

    // The first entry whose name equals `name` unchanged (case of ASCII letters ignored).
    typename KeyList::iterator _find_key(const String& name);
    typename KeyList::const_iterator _find_key(const String& name) const;

private:
    friend class BasicIniFile<Char>;
    friend class BasicIniKey<Char>;
    BasicIniKey<Char>* appendKey(const String& trimmedName, bool comment);
    // A comment, blank or unknown line read from a text, kept as read.
    void appendLine(const String& trimmedName, const String& asRead, bool unknown);

    BasicIniFile<Char>* owner;
    String name;
    KeyList keys;
    bool comment;
    // A commented-out header read from a text: the line as read, written back instead of the
    // name; empty for sections made in memory and after a rename.
    String line;
};

template <class Char> class BasicIniFile {
public:
    using String = std::basic_string<Char>;
    using SectionList = std::vector<std::unique_ptr<BasicIniSection<Char>>>;

    // Reading into a merge value appends the stream's sections to the document instead of
    // replacing its contents.
    class Merge {
    public:
        explicit Merge(BasicIniFile& document) : document(document) {}
        BasicIniFile& document;
    };

    BasicIniFile() = default;
    BasicIniFile(const BasicIniFile&) = delete;
    BasicIniFile& operator=(const BasicIniFile&) = delete;

    void Load(std::basic_istream<Char>& input, bool merge = false);
    void Save(std::basic_ostream<Char>& output) const;

    const SectionList& GetSections() const { return sections; }
    BasicIniSection<Char>* GetSection(String name) const;
    // Appends a new section; no test for an existing one.
    BasicIniSection<Char>* AddSection(String name, bool comment = false);
    void RemoveSection(String name);
    void RemoveSection(BasicIniSection<Char>* section);
    // Also drops the lines kept from before the first header: the document is empty.
    void RemoveAllSections();

    String GetKeyValue(const String& section, const String& key) const;
    // Makes the section (at the end) when it is missing.
    void SetKeyValue(const String& section, const String& key, const String& value);
    bool RenameSection(const String& oldName, const String& newName);
    bool RenameKey(const String& section, const String& oldName, const String& newName);

    typename SectionList::iterator _find_sec(const String& name);
    typename SectionList::const_iterator _find_sec(const String& name) const;

    friend std::basic_ostream<Char>& operator<<(std::basic_ostream<Char>& output,
                                                const BasicIniFile& document) {
        document.Save(output);
        return output;
    }
    friend std::basic_istream<Char>& operator>>(std::basic_istream<Char>& input,
                                                BasicIniFile& document) {
        document.Load(input, false);
        return input;
    }
    friend std::basic_istream<Char>& operator>>(std::basic_istream<Char>& input, Merge merge) {
        merge.document.Load(input, true);
        return input;
    }

private:
    friend class BasicIniSection<Char>;
    BasicIniSection<Char>* appendSection(const String& trimmedName, bool comment);

    SectionList sections;
    // The lines before the first header, as read; Save writes them first. No lookup reaches
    // them (they belong to no section).
    std::vector<String> leadingLines;
};

extern template class BasicIniKey<char>;
extern template class BasicIniSection<char>;
extern template class BasicIniFile<char>;
extern template class BasicIniKey<wchar_t>;
extern template class BasicIniSection<wchar_t>;
extern template class BasicIniFile<wchar_t>;
