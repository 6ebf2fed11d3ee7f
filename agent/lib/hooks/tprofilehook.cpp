/*
 * Serves the profile requests by loading the named INI file anew through utils::ini::IniFile for
 * each one and answering from it. A write lower-cases section and key, replaces any existing key
 * and saves the whole file. One setting goes to the agent's live settings instead of the disk.
 */
#include "tprofilehook.h"

#include <string>

#include "agentsettings.h"
#include "messages_profile.h"
#include "utils/ini.h"
#include "utils/string.h"

namespace {

std::string text(const tString& value) {
    return value.c_str();
}

} // namespace

int TProfileHook::exec(MESSAGE_VX_GETPROFILESTR* message) {
    const utils::ini::IniFile profile(text(message->sIniFile));
    const std::string value = profile.getStringValue(text(message->sSection), text(message->sEntry),
                                                     text(message->sDefault));
    message->retorno = value.c_str();
    return 1;
}

int TProfileHook::exec(MESSAGE_VX_GETPROFILEINT* message) {
    const utils::ini::IniFile profile(text(message->sIniFile));
    message->retorno =
        profile.getIntegerValue(text(message->sSection), text(message->sEntry), message->nDefault);
    return 1;
}

int TProfileHook::exec(MESSAGE_VX_GETSECTIONSINIFILE* message) {
    const utils::ini::IniFile profile(text(message->sIniFile));
    for (const std::string& section : profile.getSections())
        message->vSessions.AddString(section.c_str());
    return 1;
}

int TProfileHook::exec(MESSAGE_VX_WRITEPROFILESTR* message) {
    std::string path = text(message->sIniFile);
    // A path such as "C:/data/a.ini" loses its first two bytes and becomes "/data/a.ini"; a path
    // of two bytes or fewer is kept whole.
    if (path.size() > 2 && path[1] == ':')
        path.erase(0, 2);
    std::string section = text(message->sSection);
    std::string key = text(message->sEntry);
    utils::string::to_lower(section);
    utils::string::to_lower(key);
    const std::string value = text(message->sValue);

    AgentSettings* settings = agentSettings.load();
    // The check comes after lower-casing, so "Config" and "LogHttpFuncs" match too; any value but
    // "1" turns the trace off, and no file is read or written.
    if (settings != nullptr && section == "config" && key == "loghttpfuncs") {
        settings->setHttpTrace(value == "1");
        message->retorno = true;
        return 1;
    }

    utils::ini::IniFile profile(path);
    if (profile.existKey(section, key))
        profile.removeKey(section, key);
    profile.SetValue(section, key, value);
    message->retorno = profile.Save();
    return 1;
}
