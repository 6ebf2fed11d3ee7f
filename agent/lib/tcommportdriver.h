// The serial-port procedures (ExecInClient 309 to 368) through the serial-support library,
// a separate library of the user's installation: loaded on a terminal's first procedure and
// kept until the terminal ends; one that could not be loaded is tried again by the next
// procedure. Each terminal owns one. Used by the agent's worker thread only.
#pragma once

#include "tlibrary.h"
#include "vxexecinclient.h"

class tStringList;

class TCommPortDriver : public TLibrary, public SerialProcedureRunner {
public:
    // The file name the serial-support library is known by (searched by the loader's rules,
    // then beside the executable).
    static constexpr const char* kLibraryName = "vxwin32ext.dll";
    // The room of one output piece the library writes.
    static constexpr int kPieceRoom = 1024;
    // The most output pieces one procedure gives; the output ends after the last of them.
    static constexpr int kMaxPieces = 10000;

    // Nothing is loaded yet. Tests name another file.
    explicit TCommPortDriver(const char* path = kLibraryName);

    // Loads the library and finds its three entry points. False when the file does not load;
    // a missing entry point unloads it again and raises TRemoteException "Error in serial
    // comunication (<1|2|3>). Invalid library version.".
    bool loadLibrary();

    // Loads the library when it is not (0 when it does not load), hands it the input (data
    // and length, when both are given), runs the procedure and appends each output piece as
    // one line: 1; or the negative value the library reported while giving its output (the
    // lines before it stay). Any failure raises TRemoteException "Error in serial
    // comunication, procedure <n>, step <s>" (step 0 loading, 2 input, 3 the procedure, 4
    // the output).
    int serialsupportdoitProc(int procedure, char* data, int length, tStringList& output) override;

private:
    int runSteps(int procedure, char* data, int length, tStringList& output, int& step);

    void (*doit)(int) = nullptr;
    void (*addInput)(char*, int) = nullptr;
    int (*getOutput)(char*, int) = nullptr;
    bool loaded = false;
};
