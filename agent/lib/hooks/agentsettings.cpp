/*
 * Defines the published settings pointer and turns a loaded settings file's printer-map section
 * into name/value pairs, in key order, dropping blank keys and keys that start with ';'.
 */
#include "agentsettings.h"

#include "utils/ini.h"

std::atomic<AgentSettings*> agentSettings{nullptr};

std::vector<std::pair<std::string, std::string>>
readPrinterPortMap(const utils::ini::IniFile& settings) {
    static const std::string section = "PRINTER_MAP_PORT2SPOOL";
    std::vector<std::pair<std::string, std::string>> map;
    for (const std::string& key : settings.getKeys(section, true)) {
        if (key.empty() || key[0] == ';')
            continue; // blank and comment lines of the section
        map.emplace_back(key, settings.getStringValue(section, key));
    }
    return map;
}
