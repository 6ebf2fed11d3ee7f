/*
 * Reads the agent's INI settings: the constructor loads the file, allowedOrigins trims the AGENT
 * origin list, and takeOneStartPort takes the UPDATE port out of the file so it serves one start.
 */
#include "settings.h"

#include "processstate.h"
#include "utils/path.h"
#include "vxbase.h"

Settings::Settings() {
    file.load(path());
}

std::string Settings::path() {
    return utils::path::iniPath();
}

std::vector<std::string> Settings::allowedOrigins() const {
    std::vector<std::string> origins;
    for (std::string origin : file.getStringListValue("AGENT", "ALLOWEDORIGINS")) {
        std::size_t first = origin.find_first_not_of(" \t");
        std::size_t last = origin.find_last_not_of(" \t");
        // An entry of only spaces and tabs is dropped; otherwise "  x " gives first 2, last 2, so
        // "x".
        if (first == std::string::npos)
            continue;
        origins.push_back(origin.substr(first, last - first + 1));
    }
    return origins;
}

std::optional<int> Settings::takeOneStartPort() {
    if (!file.existKey("UPDATE", "PORT"))
        return std::nullopt;
    const int port = servablePort(file.getStringValue("UPDATE", "PORT", ""));
    // The key leaves the document whatever its value was; only a successful save keeps it out of
    // later starts.
    file.removeKey("UPDATE", "PORT");
    if (!file.Save())
        vxprintf("Could not save the settings file %s, so its one-time [UPDATE] PORT was not "
                 "removed and serves the next start too.\n",
                 path().c_str());
    return port;
}
