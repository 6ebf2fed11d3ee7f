/*
 * Reads named options from an argument vector and splits a raw command line into a program and its
 * arguments; every function works only on what it is passed and keeps no state.
 */
#include "utils/args.h"

#include <stdexcept>

namespace utils::args {

std::string join(const std::string& first, const std::vector<std::string>& args) {
    std::string out = first;
    for (const std::string& arg : args) {
        out += ' ';
        out += arg;
    }
    return out;
}

std::string getStrArgValue(const std::vector<std::string>& args, const std::string& name) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == name) {
            if (i + 1 < args.size())
                return args[i + 1];
            continue;
        }
        // The size test keeps arg[name.size()] in range; "--port=21021" gives "21021", while
        // "--port=" gives the empty text, the same as an absent option.
        if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
            arg[name.size()] == '=')
            return arg.substr(name.size() + 1);
    }
    return std::string();
}

int getIntArgValue(const std::vector<std::string>& args, const std::string& name) {
    try {
        // An absent option gives the empty text, on which stoi throws invalid_argument; stoi also
        // skips leading whitespace and stops at the first non-digit, so "12abc" gives 12.
        return std::stoi(getStrArgValue(args, name), nullptr, 10);
    } catch (const std::logic_error&) { // invalid_argument, out_of_range
        return -1;
    }
}

bool checkArgExists(const std::vector<std::string>& args, const std::string& name) {
    for (const std::string& arg : args)
        if (arg.find(name) != std::string::npos)
            return true;
    return false;
}

void abreConsole() {}

void fechaConsole() {}

void split(const std::string& commandLine, std::string& program, std::vector<std::string>& args) {
    program.clear();
    args.clear();
    std::vector<std::string> tokens;
    size_t position = 0;
    const size_t n = commandLine.size();
    if (n > 0) {
        for (;;) {
            size_t end; // one past the token
            // Only ' ' separates tokens, and tabs stay inside them; a line starting with a blank
            // makes an empty first token here, so the program comes out empty.
            char first = commandLine[position];
            if (first == '"' || first == '\'') {
                size_t closing = commandLine.find(first, position + 1);
                // A closing quote ends the token even with no blank after it: the text "a"b c
                // gives three tokens, "a" with its quotes, then b, then c.
                end = closing == std::string::npos ? n : closing + 1;
            } else {
                size_t blank = commandLine.find(' ', position);
                end = blank == std::string::npos ? n : blank;
            }
            tokens.push_back(commandLine.substr(position, end - position));
            if (end >= n)
                break;
            position = commandLine.find_first_not_of(' ', end);
            if (position == std::string::npos)
                break;
        }
    }
    if (tokens.empty())
        return;
    program = std::move(tokens.front());
    args.assign(std::make_move_iterator(tokens.begin() + 1), std::make_move_iterator(tokens.end()));
}

} // namespace utils::args
