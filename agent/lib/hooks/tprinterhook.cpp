/*
 * Answers ISPRINTER by handing isPrinterPort the port name, the settings' printer map and the
 * device root, and returns its verdict as retorno.
 */
#include "tprinterhook.h"

#include "agentsettings.h"
#include "messages_printer.h"
#include "printerport.h"

TPrinterHook::TPrinterHook(TMessageHook* terminal, std::string deviceRoot)
    : families::PrinterSlot(terminal), deviceRoot(std::move(deviceRoot)) {}

int TPrinterHook::exec(MESSAGE_VX_ISPRINTER* message) {
    // Without loaded settings the port is probed with an empty map.
    AgentSettings* settings = agentSettings.load();
    message->retorno = isPrinterPort(message->sPorta.c_str(),
                                     settings ? settings->printerPortMap()
                                              : std::vector<std::pair<std::string, std::string>>(),
                                     deviceRoot);
    return 1;
}
