#include "tcommportdriver.h"

#include <cstring>
#include <string>

#include "handlerexceptions.h"
#include "list.h"
#include "vxbase.h"

namespace {

// kept: the texts (and their spelling) are the ones clients and their logs know
[[noreturn]] void throwVersionError(int which) {
    const std::string text =
        "Error in serial comunication (" + std::to_string(which) + "). Invalid library version.";
    throw TRemoteException(text.c_str(), nullptr, 0);
}

template <class Function> Function entryPoint(const TLibrary& library, const char* name) {
    return reinterpret_cast<Function>(library.resolve(name));
}

} // namespace

TCommPortDriver::TCommPortDriver(const char* path) : TLibrary(path, false) {}

bool TCommPortDriver::loadLibrary() {
    if (!load())
        return false;
    doit = entryPoint<decltype(doit)>(*this, "serialsupportdoit");
    addInput = entryPoint<decltype(addInput)>(*this, "serialsupportaddinputparam");
    getOutput = entryPoint<decltype(getOutput)>(*this, "serialsupportgetoutputparam");
    const int missing = !doit ? 1 : !addInput ? 2 : !getOutput ? 3 : 0;
    if (missing == 0)
        return true;
    // Closed before raising: the next procedure loads it afresh instead of stacking a
    // reference on a library that stays mapped.
    unload();
    doit = nullptr;
    addInput = nullptr;
    getOutput = nullptr;
    throwVersionError(missing);
}

int TCommPortDriver::serialsupportdoitProc(int procedure, char* data, int length,
                                           tStringList& output) {
    int step = 0;
    try {
        return runSteps(procedure, data, length, output, step);
    } catch (tAssertException* e) {
        delete e;
    } catch (...) {
    }
    const std::string text = "Error in serial comunication, procedure " +
                             std::to_string(procedure) + ", step " + std::to_string(step);
    throw TRemoteException(text.c_str(), nullptr, 0);
}

int TCommPortDriver::runSteps(int procedure, char* data, int length, tStringList& output,
                              int& step) {
    step = 0;
    if (!loaded)
        loaded = loadLibrary();
    if (!loaded)
        return 0;

    step = 2;
    if (data && length != 0)
        addInput(data, length);

    step = 3;
    doit(procedure);

    step = 4;
    // One byte more than the library is told, always zero: a piece that fills its room
    // without a NUL still ends inside the buffer.
    char piece[kPieceRoom + 1];
    std::memset(piece, 0, sizeof piece);
    // A library that never says "last piece" must not fill the agent's memory: the output
    // ends after kMaxPieces pieces as if the last one had said so.
    for (int pieces = 1;; ++pieces) {
        const int result = getOutput(piece, kPieceRoom);
        if (result < 0)
            return result;
        output.AddString(piece);
        if (result == 0 || pieces == kMaxPieces)
            return 1;
    }
}
