#include "httptrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using httptrace::maskHeaderBlock;
using httptrace::maskHeaderLine;
using httptrace::maskUrl;

TEST(HttpTraceMask, Addresses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://user:secret@host:8080/path?q=1", "http://***@host:8080/path?q=***"},
        {"https://user@host/", "https://***@host/"},
        {"http://u:p@ss@host/x", "http://***@host/x"},
        // The authority first: a "?" or "#" before its "@" is no query or fragment of the
        // address shown, and a query holding "@" before any "/" shows nothing either.
        {"http://alice:pa?ss@host/", "http://***"},
        {"http://u:p?a#b@host/x", "http://***"},
        {"http://u:p#b@host", "http://***"},
        {"http://host?mail=a@b.example", "http://***"},
        {"http://host/path?mail=a@b.example", "http://host/path?mail=***"},
        {"http://host?a=1/b@c", "http://host?a=***"},
        {"//u@h?x/y&@=1&m@x=2", "//***@h?***&***&***"},
        {"http://host/p@x?t=1", "http://host/p@x?t=***"},
        {"https://app.example/cb?code=abc&state=x", "https://app.example/cb?code=***&state=***"},
        {"https://app.example/cb?code=abc#state", "https://app.example/cb?code=***#***"},
        {"/cb#access_token=abc", "/cb#***"},
        {"http://host/a#b?c=1", "http://host/a#***"},
        {"http://host/p#", "http://host/p#"},
        {"?code=1&&flag", "?code=***&&***"},
        {"//u:p@h/x?y=1#z", "//***@h/x?y=***#***"},
        {"/p@h/x", "/p@h/x"},
        {"user:secret@host/path", "***@host/path"},
        {"mailto:alice@example.com", "***@example.com"},
        {"HTTP://h/x\n?y", "HTTP://h/x\\n?***"},
        {"http://host/", "http://host/"},
        {"", ""},
        {"@", "***@"},
        // Path parameters: each value hidden as a query value is, the segments shown.
        {"https://app.example/app;jsessionid=ABC123", "https://app.example/app;jsessionid=***"},
        {"/a;v=1;x=2/b;tok/c;;=3/reset/T0K3N/confirm",
         "/a;v=***;x=***/b;***/c;;=***/reset/T0K3N/confirm"},
        {"http://u:p@host/p;s=1?q=2#f", "http://***@host/p;s=***?q=***#***"},
        {"app;jsessionid=ABC", "app;jsessionid=***"},
        {";jsessionid=ABC", ";jsessionid=***"},
        {"/p;m@x=1", "/p;***"},
        {"http://host;sid=ABC/x", "http://host;sid=***/x"},
        // A ";" before the "@": a user information holding ";", or a parameter holding "@".
        {"http://a;b@host/x", "http://***"},
        {"seg;name@x=ABC/p", "***"},
        {"http://host/x;a?y;b=1", "http://host/x;***?y;b=***"},
    };
    for (const auto& [given, shown] : cases) {
        EXPECT_EQ(maskUrl(given), shown) << given;
        EXPECT_EQ(maskUrl(shown), shown) << "masked again: " << given;
    }
}

TEST(HttpTraceMask, RequestAddressAndQueryApart) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"http://alice:pa?ss@host/p?code=1#tok", "http://***", ""},
        {"http://alice:pw@host/p?code=1#tok", "http://***@host/p#***", "code=***"},
        {"http://host/p#access_token=abc", "http://host/p#***", ""},
        {"http://host/p", "http://host/p", ""},
        {"http://host/p;jsessionid=ABC?x=1", "http://host/p;jsessionid=***", "x=***"},
    };
    for (const auto& [given, address, query] : cases) {
        const httptrace::TracedAddress traced = httptrace::traceAddress(given);
        EXPECT_EQ(traced.address, address) << given;
        EXPECT_EQ(traced.query, query) << given;
    }
}

TEST(HttpTraceMask, HeaderLines) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Authorization: Bearer abc.def", "Authorization: ***"},
        {"authorization:Basic dXNlcjpwYXNz", "authorization:***"},
        {"Proxy-Authorization: Basic eA==", "Proxy-Authorization: ***"},
        {"COOKIE: a=1; b=2", "COOKIE: ***"},
        {"Set-Cookie: id=42; Path=/", "Set-Cookie: ***"},
        {"Set-Cookie:", "Set-Cookie:***"},
        {" Cookie : a=1", " Cookie : ***"},
        {"X-Authorization-Hint: hidden", "X-Authorization-Hint: ***"},
        {"Cookies: hidden", "Cookies: ***"},
        {"X-Api-Key: k-123", "X-Api-Key: ***"},
        {"X-Auth-Token: t-123", "X-Auth-Token: ***"},
        {"X-Client-SECRET: s", "X-Client-SECRET: ***"},
        {"X-Session-Id: 42", "X-Session-Id: ***"},
        {"X-Password:pw", "X-Password:***"},
        // Names that speak of no secret hide theirs all the same: only the short list shows.
        {"X-Pass: p", "X-Pass: ***"},
        {"X-Passwd: p", "X-Passwd: ***"},
        {"X-Api-Pass: p", "X-Api-Pass: ***"},
        {"X-Request-Id: r-1", "X-Request-Id: ***"},
        {"X-Seen: a\nb\x01", "X-Seen: ***"},
        {"no colon here", "***"},
        {"Accept: text/html", "Accept: text/html"},
        {"Accept-Language: en", "Accept-Language: en"},
        {"Content-Type:text/plain", "Content-Type:text/plain"},
        {" content-length :\t5", " content-length :\t5"},
        {"User-Agent: a\x01", "User-Agent: a\\x01"},
        // A line end hides the value whatever the name: it would carry a header of its own.
        {"X-Note:n\r\nAuthorization: Bearer t", "X-Note:***"},
        {"Content-Type: text/html\r\nAuthorization: Bearer t", "Content-Type: ***"},
        {"Location: /x\nAuthorization: Bearer t", "Location: ***"},
        // Addresses inside values: masked, the rest of their shape kept.
        {"Location: https://app.example/cb?code=abc", "Location: https://app.example/cb?code=***"},
        {"Content-Location: /cb#access_token=t", "Content-Location: /cb#***"},
        {"location:https://u:p@h/", "location:https://***@h/"},
        {"Refresh: 5; url=https://u:p@app.example/next?token=t#f",
         "Refresh: 5; url=https://***@app.example/next?token=***#***"},
        {"Refresh: 0;URL='/x?sig=s' ", "Refresh: 0;URL='/x?sig=***' "},
        {"Refresh: 1, \"/x#t\"", "Refresh: 1, \"/x#***\""},
        {"Refresh: 10", "Refresh: 10"},
        {"Refresh: soon /x?t=1", "Refresh: ***"},
        {"Refresh: 5; url='/x?t=1", "Refresh: ***"},
        {"Refresh: 5; url='/x' ?t=1", "Refresh: ***"},
        {"Link: <https://a.example/p?sig=s>; rel=\"next\", </q#frag>; rel=prev; "
         "anchor=\"https://u:p@a.example/?t=1\"",
         "Link: <https://a.example/p?sig=***>; rel=\"next\", </q#***>; rel=prev; "
         "anchor=\"https://***@a.example/?t=***\""},
        {"Link: </a?x=1>;rel=preload;as=style;nopush",
         "Link: </a?x=***>;rel=preload;as=style;nopush"},
        {"Link: <//h/?t=1>; anchor=/b?t=2", "Link: <//h/?t=***>; anchor=/b?t=***"},
        {"Link: https://a.example/?t=1", "Link: ***"},
        {"Link: <https://a.example/?t=1", "Link: ***"},
        {"Link: </a>; title=\"x\\\"y\"", "Link: </a>; title=\"x\\\"y\""},
        {"Link: </a>; anchor=\"/b?t=1\\\"\"", "Link: ***"},
        {"Link: </a>,", "Link: ***"},
        {"Link: </a> junk", "Link: ***"},
    };
    for (const auto& [given, shown] : cases) {
        EXPECT_EQ(maskHeaderLine(given), shown) << given;
        EXPECT_EQ(maskHeaderLine(shown), shown) << "masked again: " << given;
    }
}

TEST(HttpTraceMask, HeaderBlocksKeepTheirLineEnds) {
    const std::string received = "HTTP/1.1 200 OK\r\n"
                                 "Set-Cookie: session=secret1\r\n"
                                 "\tcontinued-secret\r\n"
                                 "Content-Type: text/plain\r\n"
                                 " folded-visible\r\n"
                                 "X-Pass: secret3\r\n"
                                 " folded-secret\r\n"
                                 "Location: https://app.example/cb?code=secret4\r\n"
                                 " folded-address\r\n"
                                 "set-cookie: other=secret2\n"
                                 "\r\n"
                                 "HTTP/1.1 200 OK\r\n"
                                 "HTTP/1.1 200 not a status line here\r\n"
                                 "Cookie";
    const std::string shown = "HTTP/1.1 200 OK\r\n"
                              "Set-Cookie: ***\r\n"
                              "\t***\r\n"
                              "Content-Type: text/plain\r\n"
                              " folded-visible\r\n"
                              "X-Pass: ***\r\n"
                              " ***\r\n"
                              "Location: https://app.example/cb?code=***\r\n"
                              " ***\r\n"
                              "set-cookie: ***\n"
                              "\r\n"
                              "HTTP/1.1 200 OK\r\n"
                              "***\r\n"
                              "***";
    EXPECT_EQ(maskHeaderBlock(received.data(), received.size()), shown);
    EXPECT_EQ(maskHeaderBlock(shown.data(), shown.size()), shown);
    EXPECT_EQ(maskHeaderBlock(nullptr, 4), "");
    EXPECT_EQ(maskHeaderBlock("", 0), "");
    // Control characters inside a line are escaped; tabs and the line ends stay. A lone CR
    // inside a value hides it.
    const char zeroBytes[] = "HTTP/1.1 200 \0k\r\nDate: b\0c\td\r\nServer: e\rf\r\n";
    const std::string zero(zeroBytes, sizeof zeroBytes - 1);
    EXPECT_EQ(maskHeaderBlock(zero.data(), zero.size()),
              "HTTP/1.1 200 \\x00k\r\nDate: b\\x00c\td\r\nServer: ***\r\n");
    // A folded line after a status line or an empty line continues nothing shown in clear.
    const std::string folded = "HTTP/1.1 200 OK\r\n\tsecond\r\n\r\n third\r\n";
    EXPECT_EQ(maskHeaderBlock(folded.data(), folded.size()),
              "HTTP/1.1 200 OK\r\n\t***\r\n\r\n ***\r\n");
}

} // namespace
