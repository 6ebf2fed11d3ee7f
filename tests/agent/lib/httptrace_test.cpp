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
        {"http://user:secret@host:8080/path?q=1", "http://***@host:8080/path?q=1"},
        {"https://user@host/", "https://***@host/"},
        {"http://u:p@ss@host/x", "http://***@host/x"},
        {"http://u:p?a#b@host/x", "http://***@host/x"},
        {"http://host/path?mail=a@b.example", "http://host/path?mail=a@b.example"},
        {"http://host/", "http://host/"},
        {"user:secret@host/path", "***@host/path"},
        {"", ""},
        {"@", "***@"},
    };
    for (const auto& [given, shown] : cases)
        EXPECT_EQ(maskUrl(given), shown) << given;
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
        {"Accept: text/html", "Accept: text/html"},
        {"X-Authorization-Hint: hidden", "X-Authorization-Hint: ***"},
        {"Cookies: hidden", "Cookies: ***"},
        {"X-Api-Key: k-123", "X-Api-Key: ***"},
        {"X-Auth-Token: t-123", "X-Auth-Token: ***"},
        {"X-Client-SECRET: s", "X-Client-SECRET: ***"},
        {"X-Session-Id: 42", "X-Session-Id: ***"},
        {"X-Password:pw", "X-Password:***"},
        {"Accept-Language: en", "Accept-Language: en"},
        {"X-Request-Id: visible", "X-Request-Id: visible"},
        {"X-Seen: a\nb\x01", "X-Seen: a\\nb\\x01"},
        {"no colon here", "no colon here"},
    };
    for (const auto& [given, shown] : cases)
        EXPECT_EQ(maskHeaderLine(given), shown) << given;
}

TEST(HttpTraceMask, HeaderBlocksKeepTheirLineEnds) {
    const std::string received = "HTTP/1.1 200 OK\r\n"
                                 "Set-Cookie: session=secret1\r\n"
                                 "\tcontinued-secret\r\n"
                                 "Content-Type: text/plain\r\n"
                                 " folded-visible\r\n"
                                 "set-cookie: other=secret2\n"
                                 "\r\n"
                                 "HTTP/1.1 200 OK\r\n"
                                 "Cookie";
    const std::string shown = "HTTP/1.1 200 OK\r\n"
                              "Set-Cookie: ***\r\n"
                              "\t***\r\n"
                              "Content-Type: text/plain\r\n"
                              " folded-visible\r\n"
                              "set-cookie: ***\n"
                              "\r\n"
                              "HTTP/1.1 200 OK\r\n"
                              "Cookie";
    EXPECT_EQ(maskHeaderBlock(received.data(), received.size()), shown);
    EXPECT_EQ(maskHeaderBlock(nullptr, 4), "");
    EXPECT_EQ(maskHeaderBlock("", 0), "");
    // Control characters inside a line are escaped; tabs and the line ends stay.
    const std::string zero("A: b\0c\td\re\r\n", 12);
    EXPECT_EQ(maskHeaderBlock(zero.data(), zero.size()), "A: b\\x00c\td\\re\r\n");
}

} // namespace
