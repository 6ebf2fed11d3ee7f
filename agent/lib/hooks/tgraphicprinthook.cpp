/*
 * Answers each graphic-print message without printing. Every handler returns 1, and most leave the
 * message as it came. INITGRAPHICPRINT and the two text measures write false and zeros, and
 * ISPRINTERACTIVE asks utils::printer. No handler keeps state, so the messages may come in any
 * order.
 */
#include "tgraphicprinthook.h"

#include "messages_graphicprint.h"
#include "utils/printer.h"

TGraphicPrintHook::TGraphicPrintHook(TMessageHook* terminal) : families::GraphicPrintSlot(terminal) {}

// The reply fields are made 0, false and empty: the handlers that answer nothing leave them.

int TGraphicPrintHook::exec(MESSAGE_VX_FONTWIDTHSGRAPHICPRINT*) {
    return 1;
}

int TGraphicPrintHook::exec(MESSAGE_VX_SETFROMTREPORT*) {
    return 1;
}

int TGraphicPrintHook::exec(MESSAGE_VX_ENDDOCGRAPHICPRINT*) {
    return 1;
}

int TGraphicPrintHook::exec(MESSAGE_VX_INITGRAPHICPRINT* message) {
    message->lPrinterActive = false;
    message->nLogPixelsX = message->nLogPixelsY = 0;
    message->nVertRes = message->nHorzRes = 0;
    message->nVertSize = message->nHorzSize = 0;
    message->nXoffset = message->nYoffset = 0;
    return 1;
}

int TGraphicPrintHook::exec(MESSAGE_VX_PRINTGRAPHICPRINT*) {
    return 1;
}

int TGraphicPrintHook::exec(MESSAGE_VX_SETFONTSGRAPHICPRINT*) {
    return 1;
}

int TGraphicPrintHook::exec(MESSAGE_VX_SETBMPSGRAPHICPRINT*) {
    return 1;
}

int TGraphicPrintHook::exec(MESSAGE_VX_ISPRINTERACTIVE* message) {
    // The printer name goes through as a C string; the answer is whatever utils::printer reports
    // for it, with no check here.
    message->lActive = utils::printer::isPrinterActive(message->cPrinter.c_str());
    return 1;
}

int TGraphicPrintHook::exec(MESSAGE_VX_TXTWIDTHGRAPHICPRINT* message) {
    // Zero whatever text and font the message names.
    message->size = 0;
    return 1;
}

int TGraphicPrintHook::exec(MESSAGE_VX_TXTHEIGHTGRAPHICPRINT* message) {
    message->size = 0;
    return 1;
}
