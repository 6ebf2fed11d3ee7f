// How a text from outside (an action name, an id, an origin, a file name, an address) stands in
// a log or console line: one rule for every layer that writes one, so that no such text can
// end a line of the log and forge the next, nor make a line without bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest text from outside that a log or console line carries whole.
constexpr std::size_t kLogTextLimit = 1024;

// The text cut after `limit` bytes, with "... (N bytes)" giving the whole length, and every
// control character (line ends and DEL included) written as \n, \r, \t or \xNN. The
// backslash itself stays as it is, so the result read again is unchanged.
std::string logText(std::string_view text, std::size_t limit = kLogTextLimit);
