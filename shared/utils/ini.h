// An INI document bound to one file name: the settings file and the profile files that
// client messages name. Reads go to the document in memory; nothing reaches the file until
// Save. Section and key names are trimmed of blanks and tabs and compared without regard to
// the case of ASCII letters (see inifilea.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "utils/inifilea.h"

namespace utils::ini {

class IniFile {
public:
    // An empty document and no file name; no file is read.
    IniFile();
    // load(fileName); a file that cannot be read still gives a usable, empty object.
    explicit IniFile(const std::string& fileName);
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Remembers the name (also on failure, so that Save writes there), then replaces the
    // document by the file's contents. When the file cannot be read, prints
    // "[ERROR] Error on load ini file %s\n", keeps the document and returns false.
    bool load(const std::string& fileName);

    bool existSection(const std::string& section) const;
    bool verifySection(const std::string& section) const;
    // The section exists and holds an entry of that name.
    bool existKey(const std::string& section, const std::string& key) const;

    // The first matching value, trimmed of spaces (tabs stay); "" when missing.
    std::string getValue(const std::string& section, const std::string& key) const;
    std::string getStringValue(const std::string& section, const std::string& key) const;
    // The trimmed value, or the default when that is empty.
    std::string getStringValue(const std::string& section, const std::string& key,
                               const std::string& defaultValue) const;
    // The default for an empty value, else strtol base 10 cut to 32 bits (0 without digits).
    int getIntegerValue(const std::string& section, const std::string& key, int defaultValue) const;
    int getIntegerValue(const std::string& section, const std::string& key) const;
    // The default for an empty value, else whether the integer read as above is not 0.
    bool getBooleanValue(const std::string& section, const std::string& key,
                         bool defaultValue) const;
    // The value split at "," (empty pieces between commas kept); empty for an empty value.
    std::vector<std::string> getStringListValue(const std::string& section,
                                                const std::string& key) const;

    // Entry names of the first matching section in order (comment lines with their text,
    // blank lines as ""), lower-cased on request; empty when the section is missing.
    std::vector<std::string> getKeys(const std::string& section, bool lower) const;
    // Every section name in order, repeated and commented-out ones included.
    std::vector<std::string> getSections() const;

    // Sets the first entry of that name, or appends the key (and the section when missing).
    // The value is stored as given up to its first line break.
    void SetValue(const std::string& section, const std::string& key, const std::string& value);
    void setIntegerValue(const std::string& section, const std::string& key, int value);
    // Removes the first entry of that name; nothing when the section or key is missing.
    void removeKey(const std::string& section, const std::string& key);

    // Rewrites the whole file under the loaded name (see CIniFileA::Save): true when the new
    // contents were written completely; false, with the old file untouched, otherwise.
    bool Save();

private:
    std::unique_ptr<CIniFileA> document;
    std::string fileName;
};

} // namespace utils::ini
