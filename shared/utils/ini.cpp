/*
 * Holds one INI document in memory behind a pointer that every constructor fills, together with
 * the file name it was loaded from. Every read goes through getValue, which trims the stored text;
 * the integer and boolean readers then parse it through lowBits, and the list reader splits it at
 * commas. Writes change only the document, and Save writes it back under the remembered name, so
 * load (or the constructor taking a name) must come before Save: with no name the save fails.
 */
#include "utils/ini.h"

#include <cstdint>
#include <cstdlib>

#include "logtext.h"
#include "utils/string.h"
#include "vxbase.h"

namespace utils::ini {

namespace {

// strtol base 10 (leading white space skipped, digits up to the first other character),
// cut to its low 32 bits.
int lowBits(const std::string& text) {
    // Parsing stops at the first non-digit, so "  42abc" gives 42, and "abc" gives 0 rather than a
    // caller's default; on a 64-bit long, "4294967297" gives 1 after the cut.
    long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
}

} // namespace

// The document is made here and not replaced by any method shown, so the other methods use it
// without a null check.
IniFile::IniFile() : document(std::make_unique<CIniFileA>()) {}

IniFile::IniFile(const std::string& name) : IniFile() {
    load(name);
}

bool IniFile::load(const std::string& name) {
    fileName = name;
    // The false flag asks for the file's contents to replace the document rather than be merged
    // into it.
    if (document->Load(name, false))
        return true;
    vxprintf("[ERROR] Error on load ini file %s\n", logText(name).c_str());
    return false;
}

bool IniFile::existSection(const std::string& section) const {
    return document->GetSection(section) != nullptr;
}

bool IniFile::verifySection(const std::string& section) const {
    return existSection(section);
}

bool IniFile::existKey(const std::string& section, const std::string& key) const {
    CIniFileA::CIniSectionA* found = document->GetSection(section);
    return found && found->GetKey(key) != nullptr;
}

std::string IniFile::getValue(const std::string& section, const std::string& key) const {
    return utils::string::trim(document->GetKeyValue(section, key));
}

std::string IniFile::getStringValue(const std::string& section, const std::string& key) const {
    return getValue(section, key);
}

std::string IniFile::getStringValue(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const {
    std::string value = getValue(section, key);
    return value.empty() ? defaultValue : value;
}

int IniFile::getIntegerValue(const std::string& section, const std::string& key,
                             int defaultValue) const {
    std::string value = getValue(section, key);
    return value.empty() ? defaultValue : lowBits(value);
}

int IniFile::getIntegerValue(const std::string& section, const std::string& key) const {
    return getIntegerValue(section, key, 0);
}

bool IniFile::getBooleanValue(const std::string& section, const std::string& key,
                              bool defaultValue) const {
    std::string value = getValue(section, key);
    // Only the number counts: "true" or "yes" parse as 0 and give false, while "2" gives true.
    return value.empty() ? defaultValue : lowBits(value) != 0;
}

std::vector<std::string> IniFile::getStringListValue(const std::string& section,
                                                     const std::string& key) const {
    std::string value = getValue(section, key);
    if (value.empty())
        return {};
    // The text form of split: an empty piece between two commas is kept.
    return utils::string::split(value, std::string(","));
}

std::vector<std::string> IniFile::getKeys(const std::string& section, bool lower) const {
    std::vector<std::string> names;
    CIniFileA::CIniSectionA* found = document->GetSection(section);
    if (!found)
        return names;
    for (const auto& key : found->GetKeys()) {
        if (key->IsUnknown())
            continue; // a line kept as read, not an entry of the section
        names.push_back(key->GetKeyName());
        if (lower)
            utils::string::to_lower(names.back());
    }
    return names;
}

std::vector<std::string> IniFile::getSections() const {
    std::vector<std::string> names;
    for (const auto& section : document->GetSections())
        names.push_back(section->GetSectionName());
    return names;
}

void IniFile::SetValue(const std::string& section, const std::string& key,
                       const std::string& value) {
    document->SetKeyValue(section, key, value);
}

void IniFile::setIntegerValue(const std::string& section, const std::string& key, int value) {
    // Written in decimal, so getIntegerValue reads back the same number, -5 as "-5".
    SetValue(section, key, std::to_string(value));
}

void IniFile::removeKey(const std::string& section, const std::string& key) {
    CIniFileA::CIniSectionA* found = document->GetSection(section);
    if (found)
        found->RemoveKey(key);
}

bool IniFile::Save() {
    // A default-constructed object has an empty name here, and the save then returns false.
    return document->Save(fileName);
}

} // namespace utils::ini
