// The generated catalogue against its table: every class exists under its id, answers with
// its reply fields at their initial values in the row's order and kinds, and reads exactly
// the request fields of its row. The expected bytes are built here from catalogue.txt, kind
// by kind, independently of the generated code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <typeinfo>

#include "cataloguerows.h"
#include "codecsteps.h"
#include "framebytes.h"
#include "messagecatalogue.h"
#include "receivemessagebasefactory.h"

using cataloguerows::Row;
using codecsteps::make;
using codecsteps::reply;
using codecsteps::skipMessageHead;
using framebytes::Bytes;
using framebytes::hex;

namespace {

const std::vector<Row>& rows() {
    static const std::vector<Row> table = cataloguerows::readCatalogue();
    return table;
}

std::string className(const ReceiveMessageBase& message) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(message).name(), nullptr, nullptr, &status);
    std::string result = status == 0 ? name : "?";
    std::free(name);
    return result;
}

// The reply bytes of a field at its initial value.
void appendInitial(Bytes& b, const std::string& kind) {
    static const std::map<std::string, size_t> zeros = {
        {"vxint", 4},         {"vxuint", 4},       {"vxint64", 8},       {"vxboolean", 1},
        {"vxchar", 1},        {"vxword", 2},       {"vxhandlec", 2},     {"vxhandlet", 4},
        {"vxhandlew", 4},     {"vxhandlef", 4},    {"vxcoords", 2},      {"vxkeycode", 2},
        {"vxcolor", 4},       {"vxdouble", 8},     {"vxfiletime", 8},    {"tstring", 4},
        {"tstringlist", 4},   {"tvariantlist", 4}, {"tbinarybuffer", 4}, {"tbinarylist", 4},
        {"tmemorystream", 4},
    };
    if (kind == "vxdatetime")
        b.text("00/00/0000");
    else if (kind == "tvariant")
        b.u8('U');
    else if (kind == "tvalue")
        b.u8('U').text("null");
    else
        b.zeros(zeros.at(kind));
}

// Sample request bytes of a field: values whose widths differ from kind to kind, so that a
// field read with the wrong kind or out of order moves the cursor elsewhere.
void appendSample(Bytes& b, const std::string& kind) {
    static const std::map<std::string, size_t> widths = {
        {"vxint", 4},    {"vxuint", 4},    {"vxint64", 8},   {"vxboolean", 1}, {"vxchar", 1},
        {"vxword", 2},   {"vxhandlec", 2}, {"vxhandlet", 4}, {"vxhandlew", 4}, {"vxhandlef", 4},
        {"vxcoords", 2}, {"vxkeycode", 2}, {"vxcolor", 4},   {"vxdouble", 8},  {"vxfiletime", 8},
    };
    if (auto width = widths.find(kind); width != widths.end()) {
        for (size_t i = 0; i < width->second; ++i)
            b.u8(static_cast<uint8_t>(0x11 * (i + 1)));
    } else if (kind == "vxdatetime") {
        b.text("25/12/2020");
    } else if (kind == "tstring") {
        b.text("abc");
    } else if (kind == "tstringlist") {
        b.i32(2).text("a").text("bc");
    } else if (kind == "tvariant") {
        b.u8('C').text("v");
    } else if (kind == "tvariantlist") {
        b.i32(2).u8('N').f64(1).u8('L').u8(1);
    } else if (kind == "tvalue") {
        b.u8('N').f64(2);
    } else if (kind == "tbinarybuffer") {
        b.i32(3).raw("xyz");
    } else if (kind == "tbinarylist") {
        b.i32(2).i32(1).raw("a").i32(0);
    } else if (kind == "tmemorystream") {
        b.u32(2).raw("ms");
    } else {
        ADD_FAILURE() << "unknown kind " << kind;
    }
}

} // namespace

TEST(MessageCatalogue, HasOneThousandAndFourteenClassesWithDistinctIds) {
    ASSERT_EQ(rows().size(), 1014u);
    std::set<uint16_t> ids, low;
    std::set<std::string> names;
    std::map<std::string, int> families;
    for (const Row& row : rows()) {
        ids.insert(row.id);
        low.insert(row.id & 0x3FFF);
        names.insert(row.name);
        families[row.name.substr(0, row.name.find('_', 8))]++;
    }
    EXPECT_EQ(ids.size(), 1014u);
    EXPECT_EQ(low.size(), 1014u) << "no two ids differ only in their flag bits";
    EXPECT_EQ(names.size(), 1014u);
    EXPECT_EQ(families["MESSAGE_VX"], 979);
    EXPECT_EQ(families["MESSAGE_RAS"], 31);
    EXPECT_EQ(families["MESSAGE_ZDK"], 4);
}

TEST(MessageCatalogue, FactoryMakesTheListedClassForEveryId) {
    for (const Row& row : rows()) {
        uint16_t handle = static_cast<uint16_t>(row.id ^ 0x5A5A);
        auto message = make(row.id, handle);
        ASSERT_NE(message, nullptr) << row.name;
        EXPECT_EQ(className(*message), row.name);
        EXPECT_EQ(message->type, row.id) << row.name;
        EXPECT_EQ(message->comp, handle) << row.name;
    }
}

TEST(MessageCatalogue, FactoryMakesNothingForAnyOtherId) {
    std::set<uint16_t> ids;
    for (const Row& row : rows())
        ids.insert(row.id);
    int none = 0;
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        if (ids.count(static_cast<uint16_t>(id)))
            continue;
        EXPECT_EQ(make(static_cast<uint16_t>(id), 1), nullptr) << std::hex << id;
        ++none;
    }
    EXPECT_EQ(none, 65536 - 1014);
}

TEST(MessageCatalogue, FactoryEdgeIds) {
    for (uint16_t id : {0x0000, 0x0001, 0x04D4, 0x2198, 0x2271, 0x801D, 0x8484, 0x8A8C, 0x8A90,
                        0xA199, 0xA270, 0xFFFF, 0x0074})
        EXPECT_EQ(make(id, 1), nullptr) << std::hex << id;

    struct Case {
        uint16_t id;
        uint16_t handle;
        const char* name;
    };
    for (Case c :
         {Case{0x8074, 1, "MESSAGE_VX_GETPROFILESTR"}, Case{0x816D, 0, "MESSAGE_VX_QUIT"},
          Case{0x816D, 0xFFFF, "MESSAGE_VX_QUIT"}, Case{0x8A8D, 1, "MESSAGE_VX_RMTUPD_CREATEFILE"},
          Case{0x8A8E, 1, "MESSAGE_VX_RMTUPD_WRITEFILE"},
          Case{0x8A8F, 1, "MESSAGE_VX_RMTUPD_CLOSEFILE"}, Case{0x0002, 1, "MESSAGE_VX_ADDR_NEXT"},
          Case{0xA26F, 1, "MESSAGE_VX_LATENCYCHECK"}}) {
        auto message = make(c.id, c.handle);
        ASSERT_NE(message, nullptr) << c.name;
        EXPECT_EQ(className(*message), c.name);
        EXPECT_EQ(message->comp, c.handle);
    }
}

TEST(MessageCatalogue, EveryClassAnswersWithItsReplyFieldsAtTheirInitialValues) {
    for (const Row& row : rows()) {
        auto message = make(row.id, 5);
        ASSERT_NE(message, nullptr) << row.name;
        Bytes expected = framebytes::replyHead(5, row.id);
        for (const auto& field : row.reply)
            appendInitial(expected, field.kind);
        EXPECT_EQ(hex(reply(*message)), hex(expected.str())) << row.name;
    }
}

TEST(MessageCatalogue, EveryClassReadsExactlyItsRequestFields) {
    for (const Row& row : rows()) {
        Bytes frame = framebytes::messageHead(row.id, 1);
        for (const auto& field : row.request)
            appendSample(frame, field.kind);
        uint32_t end = frame.size();
        frame.raw("\xEE\xEE\xEE\xEE\xEE\xEE\xEE\xEE");
        QuboAgentBufferReader reader(frame.ptr(), frame.size());
        skipMessageHead(reader);
        auto message = make(row.id, 1);
        ASSERT_NE(message, nullptr) << row.name;
        message->read_buffer(&reader);
        EXPECT_EQ(reader.getCursor(), static_cast<int32_t>(end)) << row.name;
    }
}

TEST(MessageCatalogue, RequestFieldsLandInTheirMembers) {
    Bytes frame = framebytes::messageHead(0x0073, 1);
    frame.text("Section").text("\xC3\xA9ntry").i32(-42).text("/tmp/x.ini").i32(15);
    QuboAgentBufferReader reader(frame.ptr(), frame.size());
    skipMessageHead(reader);
    MESSAGE_VX_GETPROFILEINT message(1);
    message.read_buffer(&reader);
    EXPECT_STREQ(message.sSection.c_str(), "Section");
    EXPECT_STREQ(message.sEntry.c_str(), "\xE9ntry");
    EXPECT_EQ(message.nDefault, -42);
    EXPECT_STREQ(message.sIniFile.c_str(), "/tmp/x.ini");
    EXPECT_EQ(message.nTimeout, 15);
}

TEST(MessageCatalogue, FrameEndingInsideTheFieldsLeavesTheRestAtInitialValues) {
    Bytes frame = framebytes::messageHead(0x8159, 1);
    frame.text("new.txt").u8(0x09);
    QuboAgentBufferReader reader(frame.ptr(), frame.size());
    skipMessageHead(reader);
    auto message = make(0x8159, 1);
    message->read_buffer(&reader);
    auto& create = static_cast<MESSAGE_VX_FILECREATE&>(*message);
    EXPECT_STREQ(create.cFileName.c_str(), "new.txt");
    EXPECT_EQ(create.nFileAttrib, 9) << "a cut scalar keeps the bytes that arrived";
    EXPECT_EQ(create.bChangeCase, 0);
    EXPECT_EQ(create.handle, 0);
}

TEST(MessageCatalogue, RepliesCarryWhatHandlersSetInTheRowsOrder) {
    MESSAGE_VX_FILEREAD read(1);
    read.nRetSize = 3;
    read.buffer.data = std::malloc(3);
    std::memcpy(read.buffer.data, "abc", 3);
    read.buffer.length = 3;
    EXPECT_EQ(hex(reply(read)), hex(framebytes::replyHead(1, 0x815F).i32(3).text("abc").str()));

    MESSAGE_VX_LISTDRIVES drives(1);
    drives.cDrives.AddString("/");
    drives.cTipos.AddString("3");
    EXPECT_EQ(hex(reply(drives)),
              hex(framebytes::replyHead(1, 0x8477).i32(1).text("/").i32(1).text("3").str()));

    MESSAGE_VX_INITGRAPHICPRINT print(1);
    print.nYoffset = 9;
    EXPECT_EQ(hex(reply(print)),
              hex(framebytes::replyHead(1, 0x808D).u8(0).zeros(28).i32(9).str()));

    MESSAGE_VX_FILESEEK64 seek(1);
    seek.nRet = -2;
    EXPECT_EQ(hex(reply(seek)), hex(framebytes::replyHead(1, 0xA201).i64(-2).str()));
}

TEST(MessageCatalogue, ClassesWithoutReplyFieldsAnswerWithTheHeaderAlone) {
    for (uint16_t id : {0x816D, 0x801E, 0x0176, 0x21B3, 0x01AF}) {
        auto message = make(id, 0x1234);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(hex(reply(*message)), hex(framebytes::replyHead(0x1234, id).str()));
    }
}

// Arbitrary bytes after the header never make a class read outside the frame or fail; what
// it read is written back without trouble. Lengths and counts are biased towards the
// extremes that short frames announce.
TEST(MessageCatalogue, EveryClassSurvivesArbitraryFieldBytes) {
    std::mt19937 random(20240611);
    const uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF0u, 3};
    // Texts that are not UTF-8 each print an Iconv report; they are not what this test reads.
    testing::internal::CaptureStdout();
    for (const Row& row : rows()) {
        for (int round = 0; round < 12; ++round) {
            Bytes frame = framebytes::messageHead(row.id, 1);
            size_t length = random() % 64;
            for (size_t i = 0; i < length; ++i) {
                if (random() % 5 == 0)
                    frame.u32(extremes[random() % std::size(extremes)]);
                else
                    frame.u8(static_cast<uint8_t>(random()));
            }
            QuboAgentBufferReader reader(frame.ptr(), frame.size());
            skipMessageHead(reader);
            auto message = make(row.id, 1);
            message->read_buffer(&reader);
            EXPECT_LE(reader.getCursor(), static_cast<int32_t>(frame.size())) << row.name;
            std::string bytes = reply(*message);
            EXPECT_GE(bytes.size(), 9u) << row.name;
        }
    }
    testing::internal::GetCapturedStdout();
}
