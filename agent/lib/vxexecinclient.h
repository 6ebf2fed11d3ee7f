// The numbered "ExecInClient" functions of the web application: list the printers or the
// printer ports, run a program, drive a serial-port procedure, print trace lines; the
// functions this platform does not offer raise a TRemoteException with their text.
#pragma once

class tBinaryList;
class tStringList;

// What functions 309 to 368 need of a terminal's serial-port driver. The driver implements
// it; without one (a null pointer) those functions answer an empty list, as they do when the
// serial-support library is missing.
class SerialProcedureRunner {
public:
    // Runs one procedure on data (length bytes of input, NUL-terminated behind them; null and
    // 0 for none) and appends its output lines. May throw TRemoteException.
    virtual int serialsupportdoitProc(int procedure, char* data, int length,
                                      tStringList& output) = 0;

protected:
    ~SerialProcedureRunner() = default;
};

// Empties outputs, then carries out function execCode over the input blocks (each a
// (data, size) pair without a NUL behind it). 1 for a function it carries out, 0 for 400
// without input and for a number it does not know. Throws TRemoteException for the functions
// this platform does not offer, for 400 with input, and ERR0008 / ERR0009 when listing the
// printers / ports fails; function 500 without an input block fails (a base-library
// assertion).
int VxExecInClient(SerialProcedureRunner* serial, int execCode, tBinaryList& inputs,
                   tStringList& outputs);

// What the EXECINCLIENT handler does: VxExecInClient, with every exception it raises replaced
// by the one the client is told: "ERR0007: ... Função <execCode>." (a TRemoteException of the
// terminal's source position).
int execInClient(SerialProcedureRunner* serial, int execCode, tBinaryList& inputs,
                 tStringList& outputs);
