// Options of the agent's own command line, and the splitting of a command line into a
// program and its arguments.
#pragma once

#include <string>
#include <vector>

namespace utils::args {

// first, then " " and each argument in order.
std::string join(const std::string& first, const std::vector<std::string>& args);

// The value of an option named with its dashes ("--port"), given either as the next argument
// or joined by "=" ("--port=21021"); whichever form comes first wins. "" when absent.
// Names compare byte for byte.
std::string getStrArgValue(const std::vector<std::string>& args, const std::string& name);
// The value read as a base-10 int; -1 when absent, not a number or out of the int range.
int getIntArgValue(const std::vector<std::string>& args, const std::string& name);
// True when any argument contains the name anywhere.
bool checkArgExists(const std::vector<std::string>& args, const std::string& name);

// Console bracketing for messages; nothing to do on Linux.
void abreConsole();
void fechaConsole();

// Splits at blanks; a token starting with a double or single quote runs to the matching quote
// (kept in the token, or to the end when it is missing). The first token is the program.
void split(const std::string& commandLine, std::string& program, std::vector<std::string>& args);

} // namespace utils::args
