#include "utils/uri.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Params = std::multimap<std::string, std::string>;

struct UriCase {
    const char* name;
    std::string text;
    std::string protocol, host, port, path;
    Params parameters;
};

class Parse : public testing::TestWithParam<UriCase> {};

TEST_P(Parse, Members) {
    const UriCase& c = GetParam();
    utils::uri::Uri uri(c.text);
    EXPECT_EQ(uri.protocol, c.protocol);
    EXPECT_EQ(uri.host, c.host);
    EXPECT_EQ(uri.port, c.port);
    EXPECT_EQ(uri.path, c.path);
    EXPECT_EQ(Params(uri.parameters.begin(), uri.parameters.end()), c.parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Parse,
    testing::Values(
        UriCase{"Full", "https://host:8080/app/index.html?a=1&b=2&a=3", "https", "host", "8080",
                "/app/index.html", Params{{"a", "1"}, {"b", "2"}, {"a", "3"}}},
        UriCase{"Empty", "", "", "", "", "", {}},
        UriCase{"OnlyScheme", "http://", "http", "", "", "//", {}},
        UriCase{"HostAndPortLookLikeScheme", "host:8080", "host", "8080", "", "", {}},
        UriCase{"BareHost", "localhost", "", "localhost", "", "", {}},
        UriCase{"SchemeRest", "scheme:rest", "scheme", "rest", "", "", {}},
        UriCase{"AgentScheme", "ondrel:?port=21021&locallog=1", "ondrel", "", "", "",
                Params{{"port", "21021"}, {"locallog", "1"}}},
        UriCase{"QueryItems", "http://h/?a=1&&b&c=2=3", "http", "h", "", "/",
                Params{{"a", "1"}, {"b", ""}, {"c", "2=3"}}},
        UriCase{"Base64TokenStaysWhole", "https://h/p?token=YWI=&x=YQ==", "https", "h", "", "/p",
                Params{{"token", "YWI="}, {"x", "YQ=="}}},
        UriCase{"ItemWithoutName", "http://h?=v&=&k=", "http", "h", "", "", Params{{"k", ""}}},
        UriCase{"NoPercentDecoding", "http://h/a%20b?q=a+b%26", "http", "h", "", "/a%20b",
                Params{{"q", "a+b%26"}}},
        UriCase{"ColonOnlyInQuery", "host?u=a:b", "", "host", "", "", Params{{"u", "a:b"}}},
        UriCase{"SlashOnlyInQuery", "http://h?next=/x/y", "http", "h", "", "",
                Params{{"next", "/x/y"}}},
        UriCase{"ColonLast", "abc:", "", "abc", "", "", {}},
        UriCase{"PortWithoutPath", "http://127.0.0.1:21021?x", "http", "127.0.0.1", "21021", "",
                Params{{"x", ""}}}),
    [](const testing::TestParamInfo<UriCase>& info) { return info.param.name; });

TEST(Print, RebuildsTheText) {
    for (std::string text :
         {"https://h/p?x=1", "http://host:8080/a/b", "ondrel:?port=1", "https://h/p?t=YWI="}) {
        EXPECT_EQ(utils::uri::Uri(text).toString(), text);
    }
    utils::uri::Uri uri("https://h/p?x=1");
    uri.host.clear();
    EXPECT_EQ(uri.toString(), "https:/p?x=1");
    utils::uri::Uri bare("localhost");
    EXPECT_EQ(bare.toString(), "://localhost");
}

TEST(Print, LaunchSetsTheAgentPort) {
    utils::uri::Uri uri("https://app.example/web/?lang=en");
    uri.parameters.erase("agent-port");
    uri.parameters.emplace("agent-port", "30000");
    std::string text = uri.toString();
    EXPECT_EQ(text.rfind("https://app.example/web/?", 0), 0u) << text;
    utils::uri::Uri back(text);
    EXPECT_EQ(back.parameters.count("agent-port"), 1u);
    EXPECT_EQ(back.parameters.find("agent-port")->second, "30000");
    EXPECT_EQ(back.parameters.find("lang")->second, "en");
    EXPECT_EQ(utils::uri::Uri("x:").parametersToString(), "");
}

TEST(HttpTest, Table) {
    for (std::string yes : {"HTTP://x", "https:x", "http:", "hTTpS://a/b"})
        EXPECT_TRUE(utils::uri::isValidProtocol(yes)) << yes;
    for (std::string no : {"ftp://x", "ondrel://x", " http://x", "http", "httpx:", "", "https"})
        EXPECT_FALSE(utils::uri::isValidProtocol(no)) << no;
}

TEST(Origin, WhatABrowserSendsForThePagesOfTheUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8123/webapp/?agent-port=1", "http://127.0.0.1:8123"},
        {"HTTPS://User:Secret@LocalHost:443/webapp", "https://localhost"},
        {"http://Example.COM:80/a?b=c", "http://example.com"},
        {"https://example.com:80/", "https://example.com:80"},
        {"http://example.com:443", "http://example.com:443"},
        {"http://a@b@host:8080?x=@y", "http://host:8080"},
        {"http://[::1]:9000/x", "http://[::1]:9000"},
        {"http://[::1]/x", "http://[::1]"},
        {"http://host:/x", "http://host"},
        {"http:host#frag", "http://host"},
        {"https:///host/x", "https://host"},
    };
    for (const auto& [url, origin] : cases)
        EXPECT_EQ(utils::uri::originOf(url), origin) << url;
}

} // namespace
