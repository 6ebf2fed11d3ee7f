// TGraphicPrintHook: the client's graphic printing (start a document, send pages, fonts and
// pictures, measure text, end the document), taken and answered without printing anything:
// no printer is ever active here, every size is 0 and the buffers are discarded. The server
// of the GraphicPrint slot; nothing keeps state. Used by the agent's worker thread only.
#pragma once

#include "family_graphicprint.h"
#include "slot_GraphicPrint.h"

class TMessageHook;

class TGraphicPrintHook : public families::GraphicPrintSlot {
public:
    // The terminal is not kept.
    explicit TGraphicPrintHook(TMessageHook* terminal);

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

    bool holdsNothing() const override { return true; }
};
