// A stand-in for the serial-support library, scripted by procedure number; built under the
// library's own file name, and once more without serialsupportaddinputparam
// (ONDREL_WITHOUT_ADD_INPUT). Each procedure is one case of the tests:
//   309  echo: "length=<n>", "data=<the n bytes received>", "adds=<input calls before it>"
//   310  three pieces, the calls returning 5, 5 and 0: "one", "two", "three"
//   311  "kept" (1), then a failure (-2)
//   312  one piece of all 1,024 bytes, no NUL among them
//   313  one piece that writes nothing (0)
//   314  the procedure raises
//   any other  "procedure=<n>"
// Input "raise" makes serialsupportaddinputparam raise.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

std::string input;
int addsSinceLastProcedure = 0;
int addsBeforeProcedure = 0;
int procedure = 0;
int piece = 0;

int write(char* buffer, int size, const std::string& text, int result) {
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", text.c_str());
    return result;
}

} // namespace

extern "C" {

#ifndef ONDREL_WITHOUT_ADD_INPUT
void serialsupportaddinputparam(char* data, int length) {
    if (length == 5 && std::memcmp(data, "raise", 5) == 0)
        throw std::runtime_error("input refused");
    input.assign(data, static_cast<std::size_t>(length));
    ++addsSinceLastProcedure;
}
#endif

void serialsupportdoit(int number) {
    if (number == 314)
        throw std::runtime_error("procedure failed");
    procedure = number;
    piece = 0;
    addsBeforeProcedure = addsSinceLastProcedure;
    addsSinceLastProcedure = 0;
}

int serialsupportgetoutputparam(char* buffer, int size) {
    const int at = piece++;
    switch (procedure) {
    case 309:
        if (at == 0)
            return write(buffer, size, "length=" + std::to_string(input.size()), 1);
        if (at == 1)
            return write(buffer, size, "data=" + input, 1);
        return write(buffer, size, "adds=" + std::to_string(addsBeforeProcedure), 0);
    case 310:
        return write(buffer, size, at == 0 ? "one" : at == 1 ? "two" : "three", at < 2 ? 5 : 0);
    case 311:
        if (at == 0)
            return write(buffer, size, "kept", 1);
        return write(buffer, size, "lost", -2);
    case 312:
        std::memset(buffer, 'x', static_cast<std::size_t>(size));
        return 0;
    case 313:
        return 0;
    case 315: // never says "last piece"
        return write(buffer, size, "piece " + std::to_string(at), 1);
    default:
        return write(buffer, size, "procedure=" + std::to_string(procedure), 0);
    }
}

} // extern "C"
