// TPrinterHook: whether a printer port can be used (ISPRINTER): a port that the settings file
// maps to a printer always can; "lpt<N>" and "com<N>" can when their device opens without
// waiting. The probe is in agent/lib/printerport. The server of the Printer slot; nothing
// keeps state between requests. Used by the agent's worker thread only.
#pragma once

#include <string>

#include "family_printer.h"
#include "slot_Printer.h"

class TPrinterHook : public families::PrinterSlot {
public:
    // A hook of handle 1 below the terminal. The devices are looked up under deviceRoot ("/"
    // for the machine itself; a folder of stand-in devices in tests).
    explicit TPrinterHook(TMessageHook* terminal, std::string deviceRoot = "/");

    // retorno: whether the port sPorta can be used (the settings file's printer map is read
    // anew).
    int exec(MESSAGE_VX_ISPRINTER* message);

    bool holdsNothing() const override { return true; }

private:
    std::string deviceRoot;
};
