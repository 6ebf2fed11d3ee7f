#include "tprinterhook.h"

#include "agentsettings.h"
#include "familydispatch.h"
#include "printerport.h"

TPrinterHook::TPrinterHook(TMessageHook* terminal, std::string deviceRoot)
    : TMessageHook(1, terminal), deviceRoot(std::move(deviceRoot)) {}

bool TPrinterHook::canExec(unsigned short messageId) {
    return families::slotTakes(families::Slot::Printer, messageId);
}

int TPrinterHook::exec(ReceiveMessageBase* message) {
    if (!canExec(message->type))
        return 1;
    return exec(families::familyOf(message->type), message);
}

int TPrinterHook::exec(families::Family family, ReceiveMessageBase* message) {
    return families::execPrinter(*this, family, message);
}

int TPrinterHook::exec(MESSAGE_VX_ISPRINTER* message) {
    AgentSettings* settings = agentSettings.load();
    message->retorno = isPrinterPort(message->sPorta.c_str(),
                                     settings ? settings->printerPortMap()
                                              : std::vector<std::pair<std::string, std::string>>(),
                                     deviceRoot);
    return 1;
}
