// TGraphicPrintHook: the client's graphic printing (start a document, send pages, fonts and
// pictures, measure text, end the document), taken and answered without printing anything:
// no printer is ever active here, every size is 0 and the buffers are discarded. The server
// of the GraphicPrint slot; nothing keeps state. Used by the agent's worker thread only.
#pragma once

#include "family_graphicprint.h"
#include "tterminalsubhook.h"

class TMessageHook;

class TGraphicPrintHook : public TTerminalSubHook {
public:
    // The terminal is not kept.
    explicit TGraphicPrintHook(TMessageHook* terminal);

    // The handler of the message's class; families::notTaken (0) for any other id.
    virtual int exec(ReceiveMessageBase* message);
    int exec(families::Family family, ReceiveMessageBase* message) override;

    // True exactly for the ten ids of the family.
    static bool canExec(unsigned short messageId);

    // aSizes stays empty.
    int exec(MESSAGE_VX_FONTWIDTHSGRAPHICPRINT* message);
    int exec(MESSAGE_VX_SETFROMTREPORT* message);
    int exec(MESSAGE_VX_ENDDOCGRAPHICPRINT* message);
    // lPrinterActive false, every size and offset 0.
    int exec(MESSAGE_VX_INITGRAPHICPRINT* message);
    int exec(MESSAGE_VX_PRINTGRAPHICPRINT* message);
    int exec(MESSAGE_VX_SETFONTSGRAPHICPRINT* message);
    int exec(MESSAGE_VX_SETBMPSGRAPHICPRINT* message);
    // lActive: whether the printer is active; never on this platform.
    int exec(MESSAGE_VX_ISPRINTERACTIVE* message);
    // size 0.
    int exec(MESSAGE_VX_TXTWIDTHGRAPHICPRINT* message);
    int exec(MESSAGE_VX_TXTHEIGHTGRAPHICPRINT* message);
};
