// The settings file: an INI file at the executable's path with its extension replaced by
// ".ini". Each user makes one, reads or changes it through `file`, calls file.Save() when it
// changed something, and lets it go; nothing is saved otherwise.
#pragma once

#include <string>
#include <vector>

#include "utils/ini.h"

class Settings {
public:
    // Loads the settings file; a missing or unreadable one leaves the document empty.
    Settings();

    // The settings file's path.
    static std::string path();

    // The browser origins allowed to connect besides the launched one: the comma-separated
    // key ALLOWEDORIGINS of section AGENT, each trimmed ("*" allows every origin).
    std::vector<std::string> allowedOrigins() const;

    utils::ini::IniFile file;
};
