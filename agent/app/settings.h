// The settings file: an INI file at the executable's path with its extension replaced by
// ".ini". Each user makes one, reads or changes it through `file`, calls file.Save() when it
// changed something, and lets it go; nothing is saved otherwise.
#pragma once

#include <optional>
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

    // The port of key PORT in section UPDATE, for this start only: the key is taken out and the
    // file saved. A value that is no port gives the default port (see servablePort). Nothing
    // when the key is absent. A file that cannot be saved keeps the key, which would serve
    // every later start too: one line says so.
    std::optional<int> takeOneStartPort();

    utils::ini::IniFile file;
};
