// What the HTTP trace may show of a request and its answer: its shape, never its secrets.
// - an address (the request's; the Location, Content-Location, Refresh and Link of an answer)
//   through one mask: its authority is found first (up to the first "/" after the scheme), so a
//   user information that holds "?" or "#" is still user information; that user information
//   is "***", each parameter of a path segment (";name=value") and the query are their names
//   with every value "***", and the whole fragment is "***"; the segments themselves are
//   shown as they are (a token that a site puts in a segment of its own is not told apart);
// - request and response bodies by their length only;
// - the value of a header in clear only when its name is on a short list of headers that never
//   carry a secret (Content-Type, Date, Server, ...); every other value is "***", its folded
//   continuation lines included; a value that holds a line end is "***" whatever its name;
// - a line without a colon (other than an answer's status line) is "***".
// Every control character of a text from outside is written escaped (tabs kept), so no text
// can end a trace line and forge the next. Every mask, applied to its own output, changes
// nothing.
#pragma once

#include <cstddef>
#include <string>

namespace httptrace {

// An address with its user information ("user:password@") as "***@", its path parameter
// and query values as "***" and its fragment as "***"
// ("http://***@host/p;jsessionid=***/q?a=***#***"). An authority whose user information would
// hold "?", "#" or ";" is ambiguous (a query or a parameter holding "@", or a password holding
// "?"): everything after the scheme is "***". Relative addresses ("/p#f", "?a=1", "//h/p",
// "p;a=1") are masked the same way.
std::string maskUrl(const std::string& url);

// A request's address as its connecting block shows it: the masked address without its query
// (the fragment "#***" kept) and the masked query apart (empty without one).
struct TracedAddress {
    std::string address;
    std::string query;
};
TracedAddress traceAddress(const std::string& url);

// The query part of an address (after its "?"): "a=***&b=***"; a piece without a name, or
// whose name holds "@", is "***" whole.
std::string maskQuery(const std::string& query);
// A body as the trace shows it: "(N bytes)".
std::string byLength(size_t length);
// One header line ("Name: value", "Name:value"), escaped, its value as the rules above say.
std::string maskHeaderLine(const std::string& line);
// A block of header lines as received ("\r\n" or "\n" line ends; a status line begins it and
// each header set after an empty line), each line as maskHeaderLine says, line ends kept.
// Entry for a fuzz target: the bytes a server sent.
std::string maskHeaderBlock(const char* data, size_t length);

} // namespace httptrace
