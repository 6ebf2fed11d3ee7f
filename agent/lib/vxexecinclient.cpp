/*
 * Carries out one numbered ExecInClient function and fills a list of output texts. VxExecInClient
 * empties the outputs, then checks in a fixed order: the table of functions this platform does not
 * offer, which throw; then the serial-driver range; then a switch over the remaining numbers.
 * Printer and port listing go through replacingFailures, so any failure there reaches the caller
 * as one coded TRemoteException. execInClient wraps all of this and turns any exception into the
 * ERR0007 text.
 */
#include "vxexecinclient.h"

#include <cstring>
#include <string>
#include <vector>

#include "handlerexceptions.h"
#include "list.h"
#include "logtext.h"
#include "tbinarybuffer.h"
#include "utils/printer.h"
#include "vxbase.h"
#include "vxwinexec.h"

namespace {

constexpr const char* kSourceName = "agent/lib/vxexecinclient";
// The range is inclusive: 309 and 368 both go to the serial driver. No code in kUnsupported falls
// inside it.
constexpr int kFirstSerialProcedure = 309;
constexpr int kLastSerialProcedure = 368;
// How the program of function 500 is shown; it has no effect here.
constexpr long kRunShowMode = 10;

// Appended after a newline to both the ERR0008 and the ERR0009 text.
constexpr const char* kCheckPrinters = "Verifique a instalação de suas impressoras no computador "
                                       "que está executando o Quillmar Remote.";

// One row of kUnsupported. office picks which of the two wordings throwUnsupported builds.
struct Unsupported {
    int code;
    const char* name;
    bool office; // MS Office integration rather than a function of another system
};

// Functions of another operating system: each raises its text.
constexpr Unsupported kUnsupported[] = {
    {100, "EIC_GETWINDIR", false},        {201, "EIC_MAILMAPI", false},
    {401, "EIC_OLECLOSELINK", true},      {402, "EIC_OLENEWFILE", true},
    {403, "EIC_OLEOPENFILE", true},       {404, "EIC_OLESAVEFILE", true},
    {405, "EIC_OLESAVEASFILE", true},     {406, "EIC_OLECLOSEFILE", true},
    {407, "EIC_OLEPRINTFILE", true},      {408, "EIC_OLEUPDATEFIELDS", true},
    {409, "EIC_OLESETDOCUMENTVAR", true}, {410, "EIC_OLEINITIALIZE", true},
    {411, "EIC_OLEGETPROPERTY", true},    {412, "EIC_OLESETPROPERTY", true},
    {413, "EIC_OLECHECKERROR", true},     {414, "EIC_OLEREADERROR", true},
    {415, "EIC_OLEEXECUTEMACRO", true},   {416, "EIC_OLEBRINGAPPTOFRONT", true},
    {501, "EIC_SPEAKSAY", false},         {502, "EIC_SPEAKSAY", false},
    {503, "EIC_SPEAKSTOP", false},        {504, "EIC_SPEAKMUTE", false},
    {505, "EIC_SPEAKENABLED", false},
};

// For {403, "EIC_OLEOPENFILE", true} the text is "Execinclient(EIC_OLEOPENFILE): MS Office
// integration is not supported in this operating system.", thrown with no source position.
[[noreturn]] void throwUnsupported(const char* name, bool office) {
    const std::string text =
        office ? std::string("Execinclient(") + name +
                     "): MS Office integration is not supported in this operating system."
               : std::string("Function Execinclient(") + name +
                     ") is not supported in this operating system.";
    throw TRemoteException(text.c_str(), nullptr, 0);
}

// Runs step; whatever it throws becomes one TRemoteException with the text and position.
template <class Step> void replacingFailures(const std::string& text, int line, Step&& step) {
    // Every exception from step is replaced, even a TRemoteException, so the caller only ever sees
    // the coded text given here.
    try {
        step();
        return;
    } catch (tAssertException* e) {
        // Assertions arrive as heap pointers, so the handler deletes them before replacing them,
        // or they would leak.
        delete e;
    } catch (...) {
    }
    throw TRemoteException(text.c_str(), kSourceName, line);
}

// A block's bytes as text: up to its first NUL or its end, never past it.
std::string blockText(const tBinaryBuffer& block) {
    const char* data = reinterpret_cast<const char*>(block.GetData());
    if (!data)
        return std::string();
    // strnlen stops at GetSize, so a block without a NUL is never read past its end. For the 5
    // bytes "ab\0cd" the text is "ab".
    return std::string(data, strnlen(data, static_cast<size_t>(block.GetSize())));
}

void trace(tBinaryList& inputs) {
    for (int i = 0; i < inputs.GetCount(); ++i) {
        const tBinaryBuffer& block = *inputs[i];
        // The index shown counts from 0, in the order of the input list.
        vxprintf("ShowAbout  - %d -  %s\n", i, logText(blockText(block)).c_str());
    }
}

void listPrinters(tStringList& outputs) {
    replacingFailures(std::string("ERR0008: Erro desconhecido ao tentar obter a lista de "
                                  "impressoras instaladas.\n") +
                          kCheckPrinters,
                      122, [&] {
                          std::vector<std::string> printers;
                          utils::printer::getPrinterList(printers);
                          std::string defaultPrinter;
                          const bool hasDefault = utils::printer::getDefaultPrinter(defaultPrinter);
                          // The default printer comes first and is left out of the rest. For
                          // printers {A, B, C} with default B, the list is B, A, C; without a
                          // default it is A, B, C.
                          if (hasDefault)
                              outputs.AddString(defaultPrinter.c_str());
                          for (const std::string& printer : printers)
                              if (!hasDefault || printer != defaultPrinter)
                                  outputs.AddString(printer.c_str());
                      });
}

void listPorts(tStringList& outputs) {
    replacingFailures(std::string("ERR0009: Erro desconhecido ao tentar obter a lista de portas "
                                  "de impressão instaladas.\n") +
                          kCheckPrinters,
                      142, [&] {
                          std::vector<std::string> ports;
                          utils::printer::getPortList(ports);
                          for (const std::string& port : ports)
                              outputs.AddString(port.c_str());
                      });
}

void runSerialProcedure(SerialProcedureRunner* serial, int procedure, tBinaryList& inputs,
                        tStringList& outputs) {
    // With no driver the outputs stay as VxExecInClient cleared them, and the caller still answers
    // 1.
    if (!serial)
        return;
    if (inputs.GetCount() == 0) {
        serial->serialsupportdoitProc(procedure, nullptr, 0, outputs);
        return;
    }
    // The driver takes a text: a copy with a NUL behind the block's bytes.
    const tBinaryBuffer& block = *inputs[0];
    const int size = block.GetSize();
    // The size + 1 zero bytes leave data[size] as the NUL behind the copied bytes; an empty block
    // gives just that NUL.
    std::vector<char> data(static_cast<size_t>(size) + 1, '\0');
    if (size > 0)
        std::memcpy(data.data(), block.GetData(), static_cast<size_t>(size));
    serial->serialsupportdoitProc(procedure, data.data(), size > 0 ? size - 1 : 0, outputs);
}

void runProgram(tBinaryList& inputs, tStringList& outputs) {
    // kept: no block is a failure of the list's bounds check, which the handler reports
    const std::string commandLine = blockText(*inputs[0]);
    // background is false, so this waits up to kProgramWaitLimitMs. The status then goes out as
    // decimal text, e.g. "768" or "-2".
    const int64_t status = VxWinExec(commandLine, kRunShowMode, false);
    outputs.AddString(std::to_string(status).c_str());
}

} // namespace

int VxExecInClient(SerialProcedureRunner* serial, int execCode, tBinaryList& inputs,
                   tStringList& outputs) {
    // Cleared before anything can throw, so no caller sees outputs left over from an earlier call.
    outputs.ClearList();
    // The table is checked before the range and the switch. 501 and 502 both report EIC_SPEAKSAY.
    for (const Unsupported& function : kUnsupported)
        if (function.code == execCode)
            throwUnsupported(function.name, function.office);

    if (execCode >= kFirstSerialProcedure && execCode <= kLastSerialProcedure) {
        runSerialProcedure(serial, execCode, inputs, outputs);
        return 1;
    }
    switch (execCode) {
    case 202:
        trace(inputs);
        return 1;
    case 203:
        listPrinters(outputs);
        return 1;
    case 204:
        listPorts(outputs);
        return 1;
    case 400:
        // Only 400 with input is refused. Without input it falls through to 0, like an unknown
        // number.
        if (inputs.GetCount() > 0)
            throwUnsupported("EIC_OLECREATELINK", true);
        return 0;
    case 500:
        runProgram(inputs, outputs);
        return 1;
    default:
        return 0;
    }
}

int execInClient(SerialProcedureRunner* serial, int execCode, tBinaryList& inputs,
                 tStringList& outputs) {
    try {
        return VxExecInClient(serial, execCode, inputs, outputs);
    } catch (tAssertException* e) {
        delete e;
    } catch (...) {
    }
    const std::string text =
        "ERR0007: Erro interno no plugin executado pela função ExecInClient() Função " +
        std::to_string(execCode) + ".";
    // The position is always the terminal hook's fixed one, not a position in this file.
    throw TRemoteException(text.c_str(), "agent/lib/hooks/tterminalmessagehook", 429);
}
