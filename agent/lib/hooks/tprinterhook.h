// TPrinterHook: whether a printer port can be used (ISPRINTER): a port that the settings file
// maps to a printer always can; "lpt<N>" and "com<N>" can when their device opens without
// waiting. The probe is in agent/lib/printerport. The server of the Printer slot; nothing
// keeps state between requests. Used by the agent's worker thread only.
#pragma once

#include <string>

#include "family_printer.h"
#include "tmessagehook.h"
#include "tterminalsubhook.h"

class TPrinterHook : public TMessageHook, public TTerminalSubHook {
public:
    // A hook of handle 1 below the terminal. The devices are looked up under deviceRoot ("/"
    // for the machine itself; a folder of stand-in devices in tests).
    explicit TPrinterHook(TMessageHook* terminal, std::string deviceRoot = "/");

    // ISPRINTER to its handler; any other id does nothing and answers 1.
    int exec(ReceiveMessageBase* message) override;
    int exec(families::Family family, ReceiveMessageBase* message) override;

    // retorno: whether the port sPorta can be used (the settings file's printer map is read
    // anew).
    int exec(MESSAGE_VX_ISPRINTER* message);

    // True only for ISPRINTER.
    static bool canExec(unsigned short messageId);

private:
    std::string deviceRoot;
};
