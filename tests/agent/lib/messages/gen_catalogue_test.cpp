// The generator refuses rows whose fields the JSON form could not tell apart: members are
// found without regard to case, and the JSON entry writes "comp" and "type" before a
// message's own members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// Runs gen_catalogue.py over a catalogue of the one row, with the real families table;
// its exit status, with what it printed in output.
int generate(const std::string& row, std::string& output) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("catalogue.txt"), row + "\n");
    testsupport::writeFile(dir.file("lognames.txt"), "");
    const std::string source = ONDREL_SOURCE_DIR "/agent/lib/messages/";
    return testsupport::run("python3 " + source + "gen_catalogue.py " + dir.file("catalogue.txt") +
                                " " + source + "families.txt " + dir.file("lognames.txt") + " " +
                                dir.file("out") + " 1",
                            output);
}

} // namespace

TEST(GenCatalogue, RefusesFieldsTheJsonFormCannotTellApart) {
    struct Case {
        const char* request;
        const char* reply;
        const char* failure; // empty: accepted
    };
    const std::vector<Case> cases = {
        {"nMode:vxint,cName:tstring", "handle:vxhandlef", ""},
        {"comp:vxint", "-", "field name 'comp' is reserved"},
        {"Type:vxint", "-", "field name 'Type' is reserved"},
        {"-", "COMP:vxhandlec", "field name 'COMP' is reserved"},
        {"json:tstring", "-", "field name 'json' is reserved"},
        {"nMode:vxint,NMODE:vxint", "-", "a field name is used twice (case aside)"},
        {"cFileName:tstring", "cfilename:tstring", "a field name is used twice (case aside)"},
        {"nMode:vxint,nMode:vxint", "-", "a field name is used twice (case aside)"},
    };
    for (const Case& c : cases) {
        std::string output;
        const int status = generate(
            std::string("MESSAGE_VX_PROBE 0x0100 ") + c.request + " " + c.reply + " none", output);
        if (*c.failure == '\0') {
            EXPECT_EQ(status, 0) << c.request << " " << c.reply << ": " << output;
        } else {
            EXPECT_NE(status, 0) << c.request << " " << c.reply;
            EXPECT_NE(output.find(std::string("catalogue.txt:1: ") + c.failure), std::string::npos)
                << output;
        }
    }
}
