// The three exceptions that leave the handlers. This layer throws one of them (a typed
// value read as the wrong type) and the shared utilities another (a conversion that is not
// implemented), so they live here, header-only, where every layer above may include them.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

// Thrown by pointer by the quit handler; the message loop deletes the terminal,
// still sends the reply and deletes the object.
class QuitException {};

// Error object without a base class, thrown by value and caught by reference (one form:
// a catch by pointer would never see it). The fixed arrays are part of what callers copy
// around; the texts are cut, never overrun.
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

// what() gives "file:line: message", not the bare message the base holds. Raised by the
// plug-in manager when opening a plug-in fails unexpectedly.
class quboclient_exception : public std::runtime_error {
public:
    quboclient_exception(const std::string& msg, const char* file, int atLine)
        : std::runtime_error(msg),
          fullText(std::string(file ? file : "") + ":" + std::to_string(atLine) + ": " + msg) {}

    const char* what() const noexcept override { return fullText.c_str(); }

private:
    std::string fullText;
};
