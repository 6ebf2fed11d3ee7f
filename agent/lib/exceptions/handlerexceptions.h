// The three exceptions that leave the handlers. Lower layers throw two of them
// (a typed value read as the wrong type, a conversion that is not implemented),
// so they live in this header-only corner that every layer may include.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

// Thrown by pointer by the quit handler; the message loop deletes the terminal,
// still sends the reply and deletes the object.
class QuitException {};

// Error object without a base class, thrown by value. The fixed arrays are part
// of what callers copy around; the texts are cut, never overrun.
class TRemoteException {
public:
    char message[512];
    char sourceFile[32768];
    int line;

    TRemoteException(const char* msg, const char* file, int atLine) : line(atLine) {
        std::memset(message, 0, sizeof message);
        std::memset(sourceFile, 0, sizeof sourceFile);
        if (msg)
            std::strncpy(message, msg, sizeof message - 1);
        // With line 0 there is no source position, and the file may be null.
        if (atLine != 0 && file)
            std::strncpy(sourceFile, file, sizeof sourceFile - 1);
    }
};

// what() gives "file:line: message", not the bare message the base holds.
class quboclient_exception : public std::runtime_error {
public:
    quboclient_exception(const std::string& msg, const char* file, int atLine)
        : std::runtime_error(msg),
          fullText(std::string(file ? file : "") + ":" + std::to_string(atLine) + ": " + msg) {}

    const char* what() const noexcept override { return fullText.c_str(); }

private:
    std::string fullText;
};
