#include "utils/inifilew.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "utils/inifilea.h"

namespace {

const wchar_t* const kBlanks = L" \t";

bool sameName(const std::wstring& a, const std::wstring& b) {
    return wcscasecmp(a.c_str(), b.c_str()) == 0;
}

// As the byte document: a name ends at its first CR or LF, then blanks and tabs go.
std::wstring cleanName(std::wstring name) {
    size_t lineBreak = name.find_first_of(L"\r\n");
    if (lineBreak != std::wstring::npos)
        name.resize(lineBreak);
    Trim(name, kBlanks);
    return name;
}

void writeLine(std::wostream& output, const std::wstring& text) {
    output.write(text.data(), static_cast<std::streamsize>(text.size()));
    output.put(L'\n');
}

// The byte form of a wide text; false when a character does not convert.
bool narrow(const std::wstring& text, std::string& out) {
    out.clear();
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (wchar_t c : text) {
        size_t n = std::wcrtomb(bytes, c, &state);
        if (n == static_cast<size_t>(-1))
            return false;
        out.append(bytes, n);
    }
    return true;
}

// The wide form of a byte text; false when a sequence does not convert.
bool widen(const std::string& text, std::wstring& out) {
    out.clear();
    std::mbstate_t state{};
    size_t i = 0;
    while (i < text.size()) {
        wchar_t c = 0;
        size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2))
            return false;
        out.push_back(c);
        i += n == 0 ? 1 : n;
    }
    return true;
}

// The byte document holding the same lines, for CIniFileA's way of writing a file: the saved
// text converted, read by the byte document, which writes a saved text back unchanged.
bool toByteDocument(const CIniFileW& wide, CIniFileA& bytes) {
    std::wostringstream text;
    wide.Save(text);
    std::string converted;
    if (!narrow(text.str(), converted))
        return false;
    std::istringstream input(converted);
    bytes.Load(input, false);
    return true;
}

} // namespace

void LTrim(std::wstring& text, const std::wstring& chars) {
    size_t first = text.find_first_not_of(chars);
    text.erase(0, first == std::wstring::npos ? text.size() : first);
}

void RTrim(std::wstring& text, const std::wstring& chars) {
    size_t last = text.find_last_not_of(chars);
    text.resize(last == std::wstring::npos ? 0 : last + 1);
}

void Trim(std::wstring& text, const std::wstring& chars) {
    RTrim(text, chars);
    LTrim(text, chars);
}

std::string wstr_to_str(const std::wstring& text) {
    // Sized by the conversion itself: a buffer of one byte per character would cut every
    // character that takes more, and pad the rest with zeros.
    std::string out;
    narrow(text, out);
    return out;
}

std::wstring str_to_wstr(const std::string& text) {
    std::wstring out;
    widen(text, out);
    return out;
}

// ---- entries

CIniFileW::CIniSectionW::CIniKeyW::CIniKeyW(CIniSectionW* owner, const std::wstring& name,
                                            bool comment)
    : owner(owner), name(name), comment(comment) {}

bool CIniFileW::CIniSectionW::CIniKeyW::SetKeyName(std::wstring newName) {
    newName = cleanName(std::move(newName));
    KeyList& keys = owner->keys;
    if (owner->_find_key(newName) != keys.end())
        return false;
    auto self =
        std::find_if(keys.begin(), keys.end(), [this](const auto& k) { return k.get() == this; });
    if (self == keys.end())
        return false;
    std::unique_ptr<CIniKeyW> holder = std::move(*self);
    keys.erase(self);
    name = newName;
    // Renamed, the entry is written under its new name, no longer as it was read.
    line.clear();
    unknown = false;
    keys.push_back(std::move(holder));
    return true;
}

void CIniFileW::CIniSectionW::CIniKeyW::SetValue(const std::wstring& newValue) {
    value = newValue.substr(0, newValue.find_first_of(L"\r\n"));
}

// ---- sections

CIniFileW::CIniSectionW::CIniSectionW(CIniFileW* owner, const std::wstring& name, bool comment)
    : owner(owner), name(name), comment(comment) {}

bool CIniFileW::CIniSectionW::SetSectionName(std::wstring newName) {
    newName = cleanName(std::move(newName));
    SectionList& sections = owner->sections;
    if (owner->_find_sec(newName) != sections.end())
        return false;
    auto self = std::find_if(sections.begin(), sections.end(),
                             [this](const auto& s) { return s.get() == this; });
    if (self == sections.end())
        return false;
    std::unique_ptr<CIniSectionW> holder = std::move(*self);
    sections.erase(self);
    name = newName;
    line.clear();
    sections.push_back(std::move(holder));
    return true;
}

CIniFileW::CIniSectionW::CIniKeyW* CIniFileW::CIniSectionW::GetKey(std::wstring keyName) const {
    auto found = _find_key(cleanName(std::move(keyName)));
    return found == keys.end() ? nullptr : found->get();
}

CIniFileW::CIniSectionW::CIniKeyW* CIniFileW::CIniSectionW::AddKey(std::wstring keyName,
                                                                   bool isComment) {
    return appendKey(cleanName(std::move(keyName)), isComment);
}

CIniFileW::CIniSectionW::CIniKeyW* CIniFileW::CIniSectionW::appendKey(const std::wstring& keyName,
                                                                      bool isComment) {
    keys.push_back(std::make_unique<CIniKeyW>(this, keyName, isComment));
    return keys.back().get();
}

void CIniFileW::CIniSectionW::appendLine(const std::wstring& trimmedName,
                                         const std::wstring& asRead, bool isUnknown) {
    CIniKeyW* key = appendKey(trimmedName, true);
    key->unknown = isUnknown;
    key->line = asRead;
}

std::wstring CIniFileW::CIniSectionW::GetKeyValue(std::wstring keyName) const {
    CIniKeyW* key = GetKey(std::move(keyName));
    return key ? key->value : std::wstring();
}

void CIniFileW::CIniSectionW::SetKeyValue(std::wstring keyName, const std::wstring& value) {
    CIniKeyW* key = GetKey(keyName);
    if (!key)
        key = AddKey(std::move(keyName), false);
    key->SetValue(value);
}

void CIniFileW::CIniSectionW::RemoveKey(std::wstring keyName) {
    auto found = _find_key(cleanName(std::move(keyName)));
    if (found != keys.end())
        keys.erase(found);
}

void CIniFileW::CIniSectionW::RemoveKey(CIniKeyW* key) {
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
    auto found = _find_key(key->name);
    if (found != keys.end())
        keys.erase(found);
}

void CIniFileW::CIniSectionW::RemoveAllKeys() {
    keys.clear();
}

CIniFileW::CIniSectionW::KeyList::iterator
CIniFileW::CIniSectionW::_find_key(const std::wstring& keyName) {
    return std::find_if(keys.begin(), keys.end(), [&](const auto& key) {
        return !key->unknown && sameName(key->name, keyName);
    });
}

CIniFileW::CIniSectionW::KeyList::const_iterator
CIniFileW::CIniSectionW::_find_key(const std::wstring& keyName) const {
    return std::find_if(keys.begin(), keys.end(), [&](const auto& key) {
        return !key->unknown && sameName(key->name, keyName);
    });
}

// ---- document

void CIniFileW::Load(std::wistream& input, bool merge) {
    if (!merge)
        RemoveAllSections();
    CIniSectionW* current = nullptr;
    // As the byte document: a line before the stream's first header stays where it stood.
    auto keepLeading = [this](const std::wstring& asRead) {
        if (sections.empty())
            leadingLines.push_back(asRead);
        else
            sections.back()->appendLine(std::wstring(), asRead, true);
    };
    std::wstring line;
    while (std::getline(input, line)) {
        RTrim(line, L"\r\n");
        // kept: every line that is not a header or key is written back as it stands here.
        const std::wstring asRead = line;
        LTrim(line, kBlanks);
        size_t last = line.find_last_not_of(L" \t\r\n");
        bool closedByBracket = last != std::wstring::npos && line[last] == L']';
        if (!line.empty() && line[0] == L'[' && closedByBracket) {
            std::wstring name = line.substr(1, last - 1);
            Trim(name, kBlanks);
            current = appendSection(name, false);
        } else if (!line.empty() && line[0] == L';' && closedByBracket &&
                   line.find(L'[') != std::wstring::npos) {
            Trim(line, kBlanks);
            current = appendSection(line, true);
            current->line = asRead;
        } else if (!current) {
            keepLeading(asRead);
        } else if (line.empty() || line[0] == L';') {
            Trim(line, kBlanks);
            current->appendLine(line, asRead, false);
        } else {
            size_t equals = line.find(L'=');
            if (equals == std::wstring::npos || equals == 0) {
                current->appendLine(std::wstring(), asRead, true);
                continue;
            }
            std::wstring name = line.substr(0, equals);
            Trim(name, kBlanks);
            current->appendKey(name, false)->value = line.substr(equals + 1);
        }
    }
}

bool CIniFileW::Load(const std::wstring& fileName, bool merge) {
    std::string name;
    if (!narrow(fileName, name))
        return false;
    // Only a regular file is read: a FIFO would block the open, a device never end its line.
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::ifstream file(name, std::ios::in | std::ios::binary);
    if (!file.is_open())
        return false;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // Converted whole before anything is read: a wide stream would stop at the first byte
    // that does not convert, keeping half a value and dropping the rest of the file.
    std::wstring text;
    if (!widen(bytes.str(), text))
        return false;
    std::wistringstream input(text);
    Load(input, merge);
    return true;
}

void CIniFileW::Save(std::wostream& output) const {
    for (const auto& text : leadingLines)
        writeLine(output, text);
    for (const auto& section : sections) {
        if (section->comment)
            writeLine(output, section->line.empty() ? section->name : section->line);
        else
            writeLine(output, L"[" + section->name + L"]");
        for (const auto& key : section->keys) {
            if (key->comment)
                writeLine(output, key->line.empty() ? key->name : key->line);
            else
                writeLine(output, key->name + L"=" + key->value);
        }
    }
}

bool CIniFileW::Save(const std::wstring& fileName) const {
    std::string name;
    CIniFileA bytes;
    if (!narrow(fileName, name) || !toByteDocument(*this, bytes))
        return false;
    return bytes.Save(name);
}

CIniFileW::CIniSectionW* CIniFileW::GetSection(std::wstring name) const {
    auto found = _find_sec(cleanName(std::move(name)));
    return found == sections.end() ? nullptr : found->get();
}

CIniFileW::CIniSectionW* CIniFileW::AddSection(std::wstring name, bool comment) {
    return appendSection(cleanName(std::move(name)), comment);
}

CIniFileW::CIniSectionW* CIniFileW::appendSection(const std::wstring& name, bool comment) {
    sections.push_back(std::make_unique<CIniSectionW>(this, name, comment));
    return sections.back().get();
}

void CIniFileW::RemoveSection(std::wstring name) {
    auto found = _find_sec(cleanName(std::move(name)));
    if (found != sections.end())
        sections.erase(found);
}

void CIniFileW::RemoveSection(CIniSectionW* section) {
    if (!section)
        return;
    auto found = _find_sec(section->name);
    if (found != sections.end())
        sections.erase(found);
}

void CIniFileW::RemoveAllSections() {
    sections.clear();
    leadingLines.clear();
}

std::wstring CIniFileW::GetKeyValue(const std::wstring& section, const std::wstring& key) const {
    CIniSectionW* found = GetSection(section);
    return found ? found->GetKeyValue(key) : std::wstring();
}

void CIniFileW::SetKeyValue(const std::wstring& section, const std::wstring& key,
                            const std::wstring& value) {
    CIniSectionW* found = GetSection(section);
    if (!found)
        found = AddSection(section, false);
    found->SetKeyValue(key, value);
}

bool CIniFileW::RenameSection(const std::wstring& oldName, const std::wstring& newName) {
    CIniSectionW* section = GetSection(oldName);
    return section ? section->SetSectionName(newName) : false;
}

bool CIniFileW::RenameKey(const std::wstring& section, const std::wstring& oldName,
                          const std::wstring& newName) {
    CIniSectionW* found = GetSection(section);
    if (!found)
        return false;
    CIniSectionW::CIniKeyW* key = found->GetKey(oldName);
    return key ? key->SetKeyName(newName) : false;
}

CIniFileW::SectionList::iterator CIniFileW::_find_sec(const std::wstring& name) {
    return std::find_if(sections.begin(), sections.end(),
                        [&](const auto& section) { return sameName(section->name, name); });
}

CIniFileW::SectionList::const_iterator CIniFileW::_find_sec(const std::wstring& name) const {
    return std::find_if(sections.begin(), sections.end(),
                        [&](const auto& section) { return sameName(section->name, name); });
}

std::wostream& operator<<(std::wostream& output, const CIniFileW& document) {
    document.Save(output);
    return output;
}

std::wistream& operator>>(std::wistream& input, CIniFileW& document) {
    document.Load(input, false);
    return input;
}

std::wistream& operator>>(std::wistream& input, CIniFileW::CIniMergeW merge) {
    merge.document.Load(input, true);
    return input;
}
