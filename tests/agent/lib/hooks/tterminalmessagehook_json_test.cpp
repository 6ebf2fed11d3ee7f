// The terminal's JSON entry in process: requests as JSON text through the real hook tree,
// answers as JSON text; refusals that leave the reply alone and failures that reach the caller.
#include "tterminalmessagehook.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "failuretext.h"
#include "filehooks_fixtures.h"
#include "json_builder.h"

using testsupport::failureText;

namespace {

const std::string untouched = "untouched";

struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// One call of the entry; the reply starts as `untouched`.
struct Answer {
    int result;
    std::string reply;
    Json json; // the reply parsed; null when it is not JSON

    // The members' names in order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const cJSON* item = json ? json->child : nullptr; item; item = item->next)
            out.push_back(item->string);
        return out;
    }
    double number(const char* name) const {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(json.get(), name);
        EXPECT_TRUE(cJSON_IsNumber(item)) << name << " in " << reply;
        return cJSON_IsNumber(item) ? item->valuedouble : -12345;
    }
    std::string text(const char* name) const {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(json.get(), name);
        EXPECT_TRUE(cJSON_IsString(item)) << name << " in " << reply;
        return cJSON_IsString(item) ? item->valuestring : "";
    }
};

Answer call(TTerminalMessageHook& terminal, const std::string& request) {
    Answer answer{0, untouched, nullptr};
    answer.result = terminal.exec(request, answer.reply);
    answer.json.reset(cJSON_Parse(answer.reply.c_str()));
    return answer;
}

// A JSON array of the bytes as signed values, as the JSON form writes a binary field.
std::string byteArray(const std::string& bytes) {
    std::string out = "[";
    for (size_t i = 0; i < bytes.size(); ++i)
        out += (i ? "," : "") + std::to_string(static_cast<signed char>(bytes[i]));
    return out + "]";
}

std::string request(int comp, long long type, const std::string& members) {
    return "{\"comp\":" + std::to_string(comp) + ",\"type\":" + std::to_string(type) +
           (members.empty() ? "" : "," + members) + "}";
}

class TerminalJson : public ::testing::Test {
protected:
    filehooks::FakeAgent agent;
    filehooks::TempDir dir;
    TTerminalMessageHook terminal;
};

} // namespace

// Create, write, seek past 2 GiB, write, close: all as JSON, on a real file.
TEST_F(TerminalJson, FileRoadAsJson) {
    const std::string path = dir.file("big.bin");
    const Answer created =
        call(terminal,
             request(1, 0x8159,
                     "\"cFileName\":\"" + path + "\",\"nFileAttrib\":0,\"bChangeCase\":false"));
    ASSERT_EQ(created.result, 1) << created.reply;
    const int handle = static_cast<int>(created.number("handle"));
    ASSERT_GE(handle, 1) << created.reply;

    const std::string head("head\xFF\x00", 6);
    const auto write = [&](const std::string& bytes) {
        return call(terminal, request(1, 0x8164,
                                      "\"handle\":" + std::to_string(handle) +
                                          ",\"buffer\":" + byteArray(bytes)));
    };
    EXPECT_EQ(write(head).number("nRet"), 6);

    const long long threeGiB = 3LL << 30;
    const Answer seek =
        call(terminal, request(1, 0xA201,
                               "\"handle\":" + std::to_string(handle) +
                                   ",\"nOffset\":" + std::to_string(threeGiB) + ",\"nOrigin\":0"));
    EXPECT_EQ(seek.number("nOffset"), threeGiB);
    EXPECT_EQ(seek.number("nRet"), threeGiB) << seek.reply;
    EXPECT_EQ(write("tail").number("nRet"), 4);

    const Answer closed =
        call(terminal, request(1, 0x8157, "\"handle\":" + std::to_string(handle)));
    const cJSON* bRet = cJSON_GetObjectItemCaseSensitive(closed.json.get(), "bRet");
    EXPECT_TRUE(cJSON_IsTrue(bRet)) << closed.reply;

    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, threeGiB + 4);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char bytes[6] = {};
    EXPECT_EQ(::pread(fd, bytes, 6, 0), 6);
    EXPECT_EQ(std::string(bytes, 6), head);
    EXPECT_EQ(::pread(fd, bytes, 6, threeGiB - 2), 6);
    EXPECT_EQ(std::string(bytes, 6), std::string("\0\0tail", 6));
    ::close(fd);
}

// The reply holds "comp" and "type" as given, then every field of the class in row order,
// request fields included; the handle and the id are the low 16 bits of "comp" and "type".
TEST_F(TerminalJson, FileOpenReplyMembersInOrder) {
    const std::string path = dir.file("open.txt");
    testsupport::writeFile(path, "x");
    for (long long type : {0x815ELL, 65536 + 0x815ELL}) {
        const Answer open = call(
            terminal,
            request(65537, type, "\"CFILENAME\":\"" + path + "\",\"nMode\":0,\"cSettings\":\"\""));
        EXPECT_EQ(open.result, 1);
        EXPECT_EQ(open.names(), (std::vector<std::string>{"comp", "type", "cFileName", "nMode",
                                                          "cSettings", "bChangeCase", "handle"}));
        EXPECT_EQ(open.number("comp"), 65537);
        EXPECT_EQ(open.number("type"), type);
        EXPECT_EQ(open.text("cFileName"), path);
        EXPECT_GE(open.number("handle"), 1) << open.reply;
    }
}

// Texts travel as UTF-8 and are ISO-8859-1 in the message, whatever charset the terminal
// uses for the binary frames: a CP1251 terminal still echoes a letter that CP1251 lacks.
TEST_F(TerminalJson, TextsAreLatinWhateverTheTerminalCharset) {
    auto language = std::make_unique<MESSAGE_VX_SETLANGUAGE>(1);
    language->language = 'R';
    terminal.exec(language.get());
    ASSERT_EQ(terminal.charset, "CP1251");
    const Answer theme = call(terminal, request(1, 0x0215, "\"theme\":\"caf\\u00e9 \xC3\xBF\""));
    EXPECT_EQ(theme.text("theme"), "caf\xC3\xA9 \xC3\xBF");
}

// Text that is not JSON, longer than 8 MiB or nested past cJSON's 1,000 levels, and a "type"
// without a class: 0, the reply left as it was, nothing run.
TEST_F(TerminalJson, RefusedRequestsLeaveTheReplyAlone) {
    const std::string language = request(1, 0x0176, "\"language\":\"R\"");
    std::string atLimit = language;
    atLimit.resize(JSONBuilder::kMaxText, ' ');
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"not JSON", "comp=1&type=374"},
        {"cut", language.substr(0, language.size() - 1)},
        {"one byte past 8 MiB", atLimit + " "},
        {"9 MiB",
         request(1, 0x0176, "\"language\":\"R\",\"pad\":\"" + std::string(9u << 20, 'a') + "\"")},
        {"100,000 nested arrays", std::string(100000, '[') + std::string(100000, ']')},
        {"nested in a member",
         request(1, 0x0176, "\"x\":" + std::string(100000, '[') + std::string(100000, ']'))},
        {"no class", request(1, 1, "")},
        {"no class in the low 16 bits", request(1, 65536, "")},
    };
    for (const Case& c : cases) {
        const Answer answer = call(terminal, c.text);
        EXPECT_EQ(answer.result, 0) << c.name;
        EXPECT_EQ(answer.reply, untouched) << c.name;
    }
    EXPECT_EQ(terminal.charset, "ISO-8859-1") << "nothing ran";
    // The longest text still read.
    EXPECT_EQ(call(terminal, atLimit).result, 1);
    EXPECT_EQ(terminal.charset, "CP1251");
}

// Failures of the strict readers and of the handlers reach the caller; the reply stays.
TEST_F(TerminalJson, FailuresPassToTheCaller) {
    struct Case {
        const char* name;
        std::string text;
        std::string failure;
    };
    const std::string source = "agent/lib/utils/json_builder:";
    const std::vector<Case> cases = {
        {"{}", "{}", source + "656: Invalid field name!"},
        {"comp as a text", R"({"comp":"1","type":374})", source + "657: Invalid field type!"},
        {"no type", R"({"comp":1})", source + "656: Invalid field name!"},
        {"array", "[1,2]", source + "656: Invalid field name!"},
        {"FILEWRITE without its buffer", request(1, 0x8164, "\"handle\":3"),
         source + "738: Invalid field name!"},
        {"variant of no letter", request(1, 0x0406, R"("propValue":{"type":"A","value":1})"),
         source + "543: The method or operation is not implemented."},
        {"quit", request(1, 0x816D, ""), "QuitException"},
    };
    for (const Case& c : cases) {
        std::string reply = untouched;
        EXPECT_EQ(failureText([&] { terminal.exec(c.text, reply); }), c.failure) << c.name;
        EXPECT_EQ(reply, untouched) << c.name;
    }
}

// The entry answers what the dispatch answered, as a byte; a reply field that the request
// brings stays in the reply unless a handler sets it.
TEST_F(TerminalJson, ResultAndEchoedReplyFields) {
    const Answer flush = call(terminal, request(1, 0x0485, ""));
    EXPECT_EQ(flush.result, 0);
    EXPECT_EQ(flush.names(), (std::vector<std::string>{"comp", "type"}));

    class Counting : public TTerminalSubHook {
    public:
        int exec(families::Family, ReceiveMessageBase*) override { return 258; }
        bool holdsNothing() const override { return true; }
    };
    terminal.installSubHook(TTerminalMessageHook::SubHookSlot::FileManager,
                            std::make_unique<Counting>());
    EXPECT_EQ(call(terminal, request(1, 0x815F, R"("handle":1,"buffer":[])")).result, 2);

    const Answer screen = call(
        terminal,
        request(1, 0x0470, R"("screenRes":[{"type":"N","value":1920},{"type":"C","value":"x"}])"));
    EXPECT_EQ(screen.result, 1);
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(screen.json.get(), "screenRes");
    ASSERT_EQ(cJSON_GetArraySize(list), 2) << screen.reply;
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 0), "value")->valuedouble, 1920);
}

// Request and reply texts may hold passwords: the entry prints nothing of them, whether the
// request runs, is refused or fails.
TEST_F(TerminalJson, TextsNeverReachTheConsole) {
    const std::string secret = "s3cr3t-pa55";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call(terminal,
         request(1, 0x815E,
                 "\"cFileName\":\"" + dir.file(secret) + "\",\"cSettings\":\"" + secret + "\""));
    call(terminal, "{\"comp\":1,\"type\":\"" + secret + "\"");
    std::string reply;
    failureText([&] { terminal.exec(request(1, 0x8164, "\"x\":\"" + secret + "\""), reply); });
    failureText([&] { terminal.exec("{\"comp\":\"" + secret + "\"}", reply); });
    const std::string printed =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find(secret), std::string::npos) << printed;
}
