// The printer configuration texts the printer list reads: the first byte picks a printcap file
// (every printer name found is a non-empty text without ":" or a line end), the printers line
// of an nsswitch.conf (its sources walked under a root that holds no file), or a spool
// interface file; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/printer.h"

int fuzz_printer_config(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> list;
    switch (data[0] % 3) {
    case 0:
        utils::printer::parsePrintcapText(list, text);
        for (const std::string& name : list)
            if (name.empty() || name.find_first_of(":\n") != std::string::npos)
                std::abort();
        break;
    case 1:
        utils::printer::parseNsswitchPrintersEntry(list, utils::printer::nsswitchPrintersLine(text),
                                                   "/nonexistent-printer-root");
        break;
    default:
        utils::printer::isPostScriptInterface(text);
        break;
    }
    return 0;
}
