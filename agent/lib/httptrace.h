// What the HTTP trace may show of a request and its answer: its shape, never its secrets.
// - the address with the user:password of its authority as "***";
// - the query as its names, every value "***" (a piece without a name is "***" whole);
// - request and response bodies by their length only;
// - the value of every header whose name holds (in any case) auth, token, key, secret,
//   session, cookie or password, as "***", its folded continuation lines included.
// Every control character of a text from outside is written escaped (tabs kept), so no text
// can end a trace line and forge the next.
#pragma once

#include <cstddef>
#include <string>

namespace httptrace {

// The address with the user information of its authority ("user:password@") as "***@".
std::string maskUrl(const std::string& url);
// The query part of an address (after its "?"): "a=***&b=***".
std::string maskQuery(const std::string& query);
// A body as the trace shows it: "(N bytes)".
std::string byLength(size_t length);
// One header line ("Name: value", "Name:value"), escaped: a secret header's value as "***";
// any other line unchanged.
std::string maskHeaderLine(const std::string& line);
// A block of header lines as received (status line, "\r\n" or "\n" line ends), each line
// through maskHeaderLine, line ends kept. Entry for a fuzz target: the bytes a server sent.
std::string maskHeaderBlock(const char* data, size_t length);

} // namespace httptrace
