// The names of message ids in the local log: every one of the 65,536 ids against the rules
// applied here to the committed tables, and the cases the rules are easiest to get wrong.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cataloguerows.h"
#include "tlogmessages.h"

namespace {

// The rules, written out: a class's name without "MESSAGE_" (the remote-update classes
// have none), else a listed name, each with its flag words; else "MSG_UNKNOWN".
std::map<uint16_t, std::string> expectedNames() {
    std::map<uint16_t, std::string> names = cataloguerows::readLogNames();
    for (const cataloguerows::Row& row : cataloguerows::readCatalogue())
        if (row.id < 0x8A8D || row.id > 0x8A8F)
            names[row.id] = row.name.substr(8);
    for (auto& [id, name] : names) {
        if (id & 0x4000)
            name += " | BIT_END";
        if (id & 0x8000)
            name += " | BIT_COMMIT";
    }
    return names;
}

} // namespace

TEST(TLogMessages, NamesEveryIdByTheRules) {
    std::map<uint16_t, std::string> names = expectedNames();
    EXPECT_EQ(names.size(), 1342u);
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        auto found = names.find(static_cast<uint16_t>(id));
        const char* expected = found != names.end() ? found->second.c_str() : "MSG_UNKNOWN";
        ASSERT_STREQ(TLogMessages::getMsgString(static_cast<uint16_t>(id)), expected)
            << std::hex << id;
    }
}

TEST(TLogMessages, EdgeCases) {
    struct Case {
        uint16_t id;
        const char* name;
    };
    const Case cases[] = {
        {0x0000, "MSG_UNKNOWN"},
        {0x0073, "VX_GETPROFILEINT"},
        {0x8074, "VX_GETPROFILESTR | BIT_COMMIT"},
        {0x8A8D, "MSG_UNKNOWN"},
        {0x8A8F, "MSG_UNKNOWN"},
        {0x0001, "VX_ACTION"},
        {0x413A, "VX_ACKL | BIT_END"},
        {0xC146, "VX_DBGDISCONNECT | BIT_END | BIT_COMMIT"},
        {0xC16E, "VX_RETURN | BIT_END | BIT_COMMIT"},
        {0xFFFF, "MSG_UNKNOWN"},
        {0x015E, "MSG_UNKNOWN"},
        {0x815E, "VX_FILEOPEN | BIT_COMMIT"},
        {0x21D9, "VX_WEBCHANNELZENOLTOJS"},
        {0x8242, "RAS_DIAL | BIT_COMMIT"},
        {0x843F, "ZDK_SEND | BIT_COMMIT"},
        {0x043E, "ZDK_WRITE_DATA"},
        {0x0028, "VX_CREATEBUTTON"},
        {0x8090, "VX_LB_CHGSTRING | BIT_COMMIT"},
        {0x84D4, "VX_LOG_MESSAGE | BIT_COMMIT"},
        {0xA1E7, "VX_SCREENORIENTATIONCHANGED | BIT_COMMIT"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(TLogMessages::getMsgString(c.id), c.name) << std::hex << c.id;
}

TEST(TLogMessages, ReturnsTheSameStaticTextEveryTime) {
    EXPECT_EQ(TLogMessages::getMsgString(0x815E), TLogMessages::getMsgString(0x815E));
    EXPECT_EQ(TLogMessages::getMsgString(0), TLogMessages::getMsgString(0x7777));
}
