#include "settings.h"

#include "utils/path.h"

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
        if (first == std::string::npos)
            continue;
        origins.push_back(origin.substr(first, last - first + 1));
    }
    return origins;
}
