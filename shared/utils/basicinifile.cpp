/*
 * Keeps an INI document in memory so it can be read, changed and written back with its comments
 * and unrecognized lines preserved, for narrow and wide characters alike. A BasicIniFile owns its
 * sections, and each section owns its keys, through unique_ptr lists kept in file order; every
 * entry points back to its owner, which renames use to move the entry within the owner's list.
 * Load turns each line into a header, key, comment or kept raw line, and Save writes them again in
 * list order. Lookups clean the name, ignore case and return the first match, since neither adding
 * nor loading rejects a duplicate name.
 */
#include "utils/basicinifile.h"

#include <algorithm>
#include <cwchar>
#include <strings.h>

namespace {

// Every character the format gives a meaning to is ASCII, so each text below is written once
// and widened for the wide document.
template <class Char> struct Marks {
    // Each array ends in a zero, so it can be passed as the character set of find_first_of and
    // find_last_not_of.
    static constexpr Char blanks[] = {' ', '\t', 0};
    static constexpr Char lineBreaks[] = {'\r', '\n', 0};
    static constexpr Char blanksAndLineBreaks[] = {' ', '\t', '\r', '\n', 0};
};

bool sameName(const std::string& a, const std::string& b) {
    // Case is ignored, so "Port" and "PORT" name the same entry; the comparison also ends at the
    // first NUL of either string.
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool sameName(const std::wstring& a, const std::wstring& b) {
    return wcscasecmp(a.c_str(), b.c_str()) == 0;
}

// Names given by callers: a line break would end the name in the file and turn its rest
// into a line of its own, so the name ends at its first CR or LF; then blanks and tabs go.
template <class Char> std::basic_string<Char> cleanName(std::basic_string<Char> name) {
    size_t lineBreak = name.find_first_of(Marks<Char>::lineBreaks);
    if (lineBreak != std::basic_string<Char>::npos)
        name.resize(lineBreak);
    Trim(name, Marks<Char>::blanks);
    return name;
}

template <class Char>
void writeLine(std::basic_ostream<Char>& output, const std::basic_string<Char>& text) {
    output.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Always a bare LF: Load strips the CR of each CRLF line, so a CRLF file is saved with LF
    // endings.
    output.put(Char('\n'));
}

} // namespace

// ---- entries

template <class Char>
BasicIniKey<Char>::BasicIniKey(BasicIniSection<Char>* owner, const String& name, bool comment)
    : owner(owner), name(name), comment(comment) {}

template <class Char> bool BasicIniKey<Char>::SetKeyName(String newName) {
    newName = cleanName(std::move(newName));
    if (!owner) {
        name = newName;
        line.clear();
        return true;
    }
    auto& keys = owner->keys;
    // The check also finds this key itself, so a rename that only changes case ("port" to "Port")
    // is refused; comment and blank lines take part under their trimmed text.
    if (owner->_find_key(newName) != keys.end())
        return false;
    auto self =
        std::find_if(keys.begin(), keys.end(), [this](const auto& k) { return k.get() == this; });
    if (self == keys.end())
        return false;
    // The entry is moved out of the list before it is erased, so it survives and pointers to it
    // stay valid; appending it makes a renamed key the last in its section.
    std::unique_ptr<BasicIniKey> holder = std::move(*self);
    keys.erase(self);
    name = newName;
    // Renamed, the entry is written under its new name, no longer as it was read.
    line.clear();
    // A kept raw line becomes findable by its new name, but its comment flag stays, so Save writes
    // the name alone.
    unknown = false;
    keys.push_back(std::move(holder));
    return true;
}

template <class Char> void BasicIniKey<Char>::SetValue(const String& newValue) {
    // The value is cut at the first CR or LF, because a line break would split the key's line when
    // saved: "a\nb" is stored as "a".
    value = newValue.substr(0, newValue.find_first_of(Marks<Char>::lineBreaks));
}

// ---- sections

template <class Char>
BasicIniSection<Char>::BasicIniSection(BasicIniFile<Char>* owner, const String& name, bool comment)
    : owner(owner), name(name), comment(comment) {}

template <class Char> bool BasicIniSection<Char>::SetSectionName(String newName) {
    newName = cleanName(std::move(newName));
    if (!owner) {
        name = newName;
        line.clear();
        return true;
    }
    auto& sections = owner->sections;
    // As with keys, the check meets this section itself and any comment section, so a change of
    // case alone fails.
    if (owner->_find_sec(newName) != sections.end())
        return false;
    auto self = std::find_if(sections.begin(), sections.end(),
                             [this](const auto& s) { return s.get() == this; });
    if (self == sections.end())
        return false;
    // The renamed section moves to the end of the document and takes its keys with it.
    std::unique_ptr<BasicIniSection> holder = std::move(*self);
    sections.erase(self);
    name = newName;
    line.clear();
    sections.push_back(std::move(holder));
    return true;
}

template <class Char> BasicIniKey<Char>* BasicIniSection<Char>::GetKey(String keyName) const {
    auto found = _find_key(cleanName(std::move(keyName)));
    return found == keys.end() ? nullptr : found->get();
}

template <class Char>
BasicIniKey<Char>* BasicIniSection<Char>::AddKey(String keyName, bool isComment) {
    // There is no duplicate check: a second key of the same name is appended, and lookups keep
    // returning the first.
    return appendKey(cleanName(std::move(keyName)), isComment);
}

template <class Char>
BasicIniKey<Char>* BasicIniSection<Char>::appendKey(const String& keyName, bool isComment) {
    keys.push_back(std::make_unique<BasicIniKey<Char>>(this, keyName, isComment));
    return keys.back().get();
}

template <class Char>
void BasicIniSection<Char>::appendLine(const String& trimmedName, const String& asRead,
                                       bool isUnknown) {
    // Raw lines are stored as comment entries, so Save writes the text as read, without its line
    // break.
    BasicIniKey<Char>* key = appendKey(trimmedName, true);
    key->unknown = isUnknown;
    key->line = asRead;
}

template <class Char>
typename BasicIniSection<Char>::String BasicIniSection<Char>::GetKeyValue(String keyName) const {
    BasicIniKey<Char>* key = GetKey(std::move(keyName));
    return key ? key->value : String();
}

template <class Char> void BasicIniSection<Char>::SetKeyValue(String keyName, const String& value) {
    // keyName is copied here, not moved, because it is still needed if the key has to be created.
    BasicIniKey<Char>* key = GetKey(keyName);
    if (!key)
        key = AddKey(std::move(keyName), false);
    key->SetValue(value);
}

template <class Char> void BasicIniSection<Char>::RemoveKey(String keyName) {
    // Only the first match is removed; further keys of the same name stay.
    auto found = _find_key(cleanName(std::move(keyName)));
    if (found != keys.end())
        keys.erase(found);
}

template <class Char> void BasicIniSection<Char>::RemoveKey(BasicIniKey<Char>* key) {
    if (!key)
        return;
    if (key->unknown) {
        // Found by no name: removed as itself.
        auto self =
            std::find_if(keys.begin(), keys.end(), [key](const auto& k) { return k.get() == key; });
        if (self != keys.end())
            keys.erase(self);
        return;
    }
    // A known key is removed by name, which takes the first entry of that name in this section;
    // with duplicates, that entry can be an earlier one than key.
    auto found = _find_key(key->name);
    if (found != keys.end())
        keys.erase(found);
}

template <class Char> void BasicIniSection<Char>::RemoveAllKeys() {
    keys.clear();
}

template <class Char>
typename BasicIniSection<Char>::KeyList::iterator
BasicIniSection<Char>::_find_key(const String& keyName) {
    // Raw lines loaded as unknown never match, but comment and blank lines do.
    return std::find_if(keys.begin(), keys.end(), [&](const auto& key) {
        return !key->unknown && sameName(key->name, keyName);
    });
}

template <class Char>
typename BasicIniSection<Char>::KeyList::const_iterator
BasicIniSection<Char>::_find_key(const String& keyName) const {
    return std::find_if(keys.begin(), keys.end(), [&](const auto& key) {
        return !key->unknown && sameName(key->name, keyName);
    });
}

// ---- document

template <class Char> void BasicIniFile<Char>::Load(std::basic_istream<Char>& input, bool merge) {
    // Without merge, sections and leading lines are dropped; with merge, the stream is appended
    // after what is already held.
    if (!merge)
        RemoveAllSections();
    const Char* const blanks = Marks<Char>::blanks;
    BasicIniSection<Char>* current = nullptr;
    // A line before the stream's first header belongs to no section. It stays where it stood:
    // in front of the document, or after the last section of a document merged into.
    auto keepLeading = [this](const String& asRead) {
        if (sections.empty())
            leadingLines.push_back(asRead);
        else
            sections.back()->appendLine(String(), asRead, true);
    };
    String line;
    while (std::getline(input, line)) {
        RTrim(line, Marks<Char>::lineBreaks);
        // kept: every line that is not a header or key is written back as it stands here, so
        // a read-modify-write loses nothing of the user's file.
        const String asRead = line;
        LTrim(line, blanks);
        size_t last = line.find_last_not_of(Marks<Char>::blanksAndLineBreaks);
        // A header is recognized once leading blanks are gone, ignoring trailing blanks, tabs and
        // line breaks.
        bool closedByBracket = last != String::npos && line[last] == Char(']');
        if (!line.empty() && line[0] == Char('[') && closedByBracket) {
            // For example, "  [ Net ]  " is "[ Net ]  " here, last is 6, and the substring " Net "
            // trims to "Net"; "[]" gives a section with the empty name.
            String name = line.substr(1, last - 1);
            Trim(name, blanks);
            // The section is appended without a lookup, so a header seen again, or one already in
            // a merged document, makes a second section of that name; GetSection keeps returning
            // the first.
            current = appendSection(name, false);
        } else if (!line.empty() && line[0] == Char(';') && closedByBracket &&
                   line.find(Char('[')) != String::npos) {
            Trim(line, blanks);
            // A commented-out header such as "; [Old]" becomes a comment section named by its
            // trimmed text; the keys after it belong to it and are written back with it.
            current = appendSection(line, true);
            current->line = asRead;
        } else if (!current) {
            keepLeading(asRead);
        } else if (line.empty() || line[0] == Char(';')) {
            // A blank line, or a comment named by its text without the surrounding blanks.
            Trim(line, blanks);
            // These are loaded as not unknown, so GetKey finds a comment by its text and a blank
            // line under the empty name.
            current->appendLine(line, asRead, false);
        } else {
            size_t equals = line.find(Char('='));
            if (equals == String::npos || equals == 0) {
                // A line without "=", or starting with it, is kept raw and can be removed only by
                // pointer.
                current->appendLine(String(), asRead, true);
                continue;
            }
            String name = line.substr(0, equals);
            Trim(name, blanks);
            // Only the name is trimmed: "  port = 21021 " gives the name "port" and the value "
            // 21021 ", written back as "port= 21021 " because no line is kept for keys.
            current->appendKey(name, false)->value = line.substr(equals + 1);
        }
    }
}

template <class Char> void BasicIniFile<Char>::Save(std::basic_ostream<Char>& output) const {
    for (const auto& text : leadingLines)
        writeLine(output, text);
    for (const auto& section : sections) {
        // A comment section made by AddSection has no line read, so it is written as its name.
        if (section->comment)
            writeLine(output, section->line.empty() ? section->name : section->line);
        else
            writeLine(output, Char('[') + section->name + Char(']'));
        for (const auto& key : section->keys) {
            if (key->comment)
                writeLine(output, key->line.empty() ? key->name : key->line);
            else
                writeLine(output, key->name + Char('=') + key->value);
        }
    }
}

template <class Char> BasicIniSection<Char>* BasicIniFile<Char>::GetSection(String name) const {
    // Comment sections match too, under their trimmed text.
    auto found = _find_sec(cleanName(std::move(name)));
    return found == sections.end() ? nullptr : found->get();
}

template <class Char>
BasicIniSection<Char>* BasicIniFile<Char>::AddSection(String name, bool comment) {
    return appendSection(cleanName(std::move(name)), comment);
}

template <class Char>
BasicIniSection<Char>* BasicIniFile<Char>::appendSection(const String& name, bool comment) {
    sections.push_back(std::make_unique<BasicIniSection<Char>>(this, name, comment));
    return sections.back().get();
}

template <class Char> void BasicIniFile<Char>::RemoveSection(String name) {
    auto found = _find_sec(cleanName(std::move(name)));
    if (found != sections.end())
        sections.erase(found);
}

template <class Char> void BasicIniFile<Char>::RemoveSection(BasicIniSection<Char>* section) {
    if (!section)
        return;
    // The section is removed by name, so the first section of that name goes, which is not section
    // itself when an earlier one shares the name.
    auto found = _find_sec(section->name);
    if (found != sections.end())
        sections.erase(found);
}

template <class Char> void BasicIniFile<Char>::RemoveAllSections() {
    sections.clear();
    leadingLines.clear();
}

template <class Char>
typename BasicIniFile<Char>::String BasicIniFile<Char>::GetKeyValue(const String& section,
                                                                    const String& key) const {
    BasicIniSection<Char>* found = GetSection(section);
    return found ? found->GetKeyValue(key) : String();
}

template <class Char>
void BasicIniFile<Char>::SetKeyValue(const String& section, const String& key,
                                     const String& value) {
    BasicIniSection<Char>* found = GetSection(section);
    // A missing section is created at the end of the document as a header, not as a comment.
    if (!found)
        found = AddSection(section, false);
    found->SetKeyValue(key, value);
}

template <class Char>
bool BasicIniFile<Char>::RenameSection(const String& oldName, const String& newName) {
    BasicIniSection<Char>* section = GetSection(oldName);
    return section ? section->SetSectionName(newName) : false;
}

template <class Char>
bool BasicIniFile<Char>::RenameKey(const String& section, const String& oldName,
                                   const String& newName) {
    BasicIniSection<Char>* found = GetSection(section);
    if (!found)
        return false;
    BasicIniKey<Char>* key = found->GetKey(oldName);
    return key ? key->SetKeyName(newName) : false;
}

template <class Char>
typename BasicIniFile<Char>::SectionList::iterator
BasicIniFile<Char>::_find_sec(const String& name) {
    return std::find_if(sections.begin(), sections.end(),
                        [&](const auto& section) { return sameName(section->name, name); });
}

template <class Char>
typename BasicIniFile<Char>::SectionList::const_iterator
BasicIniFile<Char>::_find_sec(const String& name) const {
    return std::find_if(sections.begin(), sections.end(),
                        [&](const auto& section) { return sameName(section->name, name); });
}

// The member definitions exist only in this file, so these two character types are the only ones
// that link.
template class BasicIniKey<char>;
template class BasicIniSection<char>;
template class BasicIniFile<char>;
template class BasicIniKey<wchar_t>;
template class BasicIniSection<wchar_t>;
template class BasicIniFile<wchar_t>;
