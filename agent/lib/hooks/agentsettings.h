// What the handlers need of the agent application: the printer map of its settings file
// (file open, for the ports that spool to a printer) and its HTTP trace switch (profile
// writes switch it, the HTTP handlers read it). The application implements this interface
// and publishes itself in `agentSettings` while it exists; the hooks never include the
// application.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace utils::ini {
class IniFile;
}

class AgentSettings {
public:
    // The entries of section PRINTER_MAP_PORT2SPOOL of the settings file, read anew on every
    // call (the user may edit the file while the agent runs), in file order: each entry's
    // name lower-cased, with its value as utils::ini::IniFile::getStringValue gives it.
    // Empty when the file or the section is missing.
    virtual std::vector<std::pair<std::string, std::string>> printerPortMap() = 0;

    // The HTTP trace switch (bLogHttpFuncs); used on the worker thread only.
    virtual void setHttpTrace(bool on) = 0;
    virtual bool httpTrace() = 0;

protected:
    ~AgentSettings() = default;
};

// The printer map of a loaded settings file, as printerPortMap answers it: the application's
// implementation is this function over its Settings.
std::vector<std::pair<std::string, std::string>>
readPrinterPortMap(const utils::ini::IniFile& settings);

// Null while no application object exists: every port then opens as a device, and the
// HTTP trace key is written to the profile file like any other key.
extern std::atomic<AgentSettings*> agentSettings;
