// What the HTTP trace may show of a request and its answer: everything exactly, except the
// secrets a trace must never carry. The values of the headers Authorization,
// Proxy-Authorization, Cookie and Set-Cookie (their folded continuation lines included), and
// the user:password part of an address, are written as "***".
#pragma once

#include <cstddef>
#include <string>

namespace httptrace {

// The address with the user information of its authority ("user:password@") as "***@".
std::string maskUrl(const std::string& url);
// One header line ("Name: value", "Name:value"): a secret header's value as "***"; any other
// line unchanged.
std::string maskHeaderLine(const std::string& line);
// A block of header lines as received (status line, "\r\n" or "\n" line ends), each line
// through maskHeaderLine, line ends kept. Entry for a fuzz target: the bytes a server sent.
std::string maskHeaderBlock(const char* data, size_t length);

} // namespace httptrace
