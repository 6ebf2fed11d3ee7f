// Plug-in libraries and the serial-port procedures over the wire against the real binary,
// with the stand-in libraries of tests/support/plugins copied beside its copy: handles,
// names as clients write them, the text and block forms with their buffers, loads that
// fail, a plug-in that writes past its room, the serial-support library (ExecInClient 309 to
// 368) absent, present and without an entry point, and the loader: each handle runs the file
// it was opened on, whatever was loaded before, and a library that is not the file checked is
// refused.
#include "agentprocess.h"
#include "agentsupport.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using agenttest::AgentProcess;
using testsupport::WsClient;
using wireframes::Frame;
using wireframes::hex;
using wireframes::Reply;

namespace fs = std::filesystem;

namespace {

const std::string kPlugins = ONDREL_TEST_PLUGINS;

// Functions of the test plug-ins (tests/support/plugins).
enum TextFunction { kOk = 1, kNothing = 2, kAbc = 3, kEcho = 4, kFillAll = 5, kRoom = 6, kWho = 7 };
enum BlockFunction {
    kBlockEcho = 1,
    kNoBytes = 2,
    kTenOfSixteen = 3,
    kNegative = 4,
    kPastRoom = 5,
    kBlockRoom = 6,
    kAboveRoom = 7,
    kLeaveBytes = 8,
    kLeaveFew = 9,
    kBlockWho = 10
};

// A stand-in plug-in: its file, its form and the name it answers to kWho or kBlockWho.
struct StandIn {
    const char* file;
    bool blockForm;
    const char* name;
};
const StandIn kText{"textplugin.so", false, "text"};
const StandIn kText2{"text2plugin.so", false, "text2"};
const StandIn kBlock{"blockplugin.so", true, "block"};
const StandIn kBlock2{"block2plugin.so", true, "block2"};

// A block-form answer: the block and iRet.
struct Block {
    std::string bytes;
    std::int32_t result = 0;
    bool operator==(const Block&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Block& block) {
    return out << "{" << block.bytes.size() << " bytes \"" << block.bytes.substr(0, 64) << "\", "
               << block.result << "}";
}

// One agent in console mode, started in a working folder of its own ("work" inside its
// folder), with the test plug-ins beside its binary and one connected client.
class PluginsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* plugin :
             {"textplugin.so", "text2plugin.so", "blockplugin.so", "block2plugin.so",
              "noentryplugin.so", "unresolvedplugin.so", "othermachine.so"})
            fs::copy_file(kPlugins + "/" + plugin, agent.file(plugin));
        fs::create_directories(work() + "/plugins");
        fs::copy_file(kPlugins + "/textplugin.so", work() + "/plugins/libcalc.so");
        testsupport::writeFile(agent.file("notelf.so"), "no shared object\n");
        prepare();
        agent.workingDirectory = work();
        ASSERT_TRUE(agent.startConsole()) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    }
    virtual void prepare() {}

    std::string work() const { return agent.file("work"); }

    Reply send(const Frame& request, std::uint16_t id) {
        return agenttest::sendMessage(client, request, id);
    }
    std::int32_t open(const std::string& name, const char* session = "S1") {
        return agenttest::sendForInt(
            client, wireframes::message(EXECINDLLOPEN, 1, session).text(name), EXECINDLLOPEN);
    }
    void close(std::int32_t handle, const char* session = "S1") {
        Reply reply =
            send(wireframes::message(EXECINDLLCLOSE, 1, session).i32(handle), EXECINDLLCLOSE);
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
    }
    std::string run(std::int32_t handle, int function, const std::string& text = "",
                    const char* session = "S1") {
        return agenttest::sendForText(
            client,
            wireframes::message(EXECINDLLRUN, 1, session).i32(handle).i32(function).text(text),
            EXECINDLLRUN);
    }
    Block block(std::uint16_t id, std::int32_t handle, int function, const std::string& input) {
        return readBlock(send(blockRequest(id, handle, function, input), id));
    }
    // The name the plug-in of the handle answers, asked in the form of the stand-in the
    // handle should run: RUN for the text form, RUN3 for the block form.
    // (The front of it: another plug-in may answer a whole room of bytes.)
    std::string who(std::int32_t handle, const StandIn& expected) {
        if (expected.blockForm)
            return block(EXECINDLLRUN3, handle, kBlockWho, "").bytes.substr(0, 64);
        return run(handle, kWho);
    }
    static Frame blockRequest(std::uint16_t id, std::int32_t handle, int function,
                              const std::string& input) {
        return wireframes::message(id).i32(handle).i32(function).text(input);
    }
    static Block readBlock(Reply reply) {
        Block answer;
        answer.bytes = reply.text();
        answer.result = reply.i32();
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes().substr(0, 64));
        return answer;
    }
    static Frame execInClient(int code, const std::vector<std::string>& blocks) {
        return agenttest::execInClientRequest(code, blocks);
    }
    std::vector<std::string> serial(int code, const std::vector<std::string>& blocks = {}) {
        Reply reply = send(execInClient(code, blocks), EXECINCLIENT);
        std::vector<std::string> lines = agenttest::readTexts(reply);
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
        return lines;
    }
    void quit(const char* session = "S1") {
        Reply reply = send(wireframes::message(QUIT, 1, session), QUIT);
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
    }
    void expectNoReplyButTheNextIsAnswered(const Frame& request) {
        agenttest::expectNoReplyButTheNextIsAnswered(client, request);
    }
    bool mapped(const std::string& file) { return testsupport::mapsFile(agent.processId(), file); }
    // Puts a library beside the agent's binary in one step (the agent may be reading).
    void placeBesideAgent(const std::string& library, const std::string& name) {
        fs::copy_file(library, agent.file(name + ".new"));
        fs::rename(agent.file(name + ".new"), agent.file(name));
    }

    AgentProcess agent;
    WsClient client;
};

TEST_F(PluginsE2E, HandlesRiseByOneAndAreNeverGivenTwice) {
    const std::string text = agent.file("textplugin.so");
    EXPECT_EQ(open(text), 1);
    EXPECT_EQ(open(agent.file("blockplugin.so")), 2);
    close(1);
    EXPECT_EQ(open(text), 3);
    EXPECT_EQ(run(3, kOk), "OK");
    EXPECT_EQ(block(EXECINDLLRUN3, 2, kBlockEcho, "ab"), (Block{"ab", 2}));
    // The closed handle is gone; closing it again changes nothing.
    EXPECT_EQ(run(1, kOk), "");
    close(1);
    EXPECT_EQ(run(3, kOk), "OK");
}

TEST_F(PluginsE2E, TheSameFileOpenedTwiceStaysLoadedUntilBothAreClosed) {
    const std::string text = agent.file("textplugin.so");
    EXPECT_EQ(open(text), 1);
    EXPECT_EQ(open(text), 2);
    close(1);
    EXPECT_EQ(run(2, kOk), "OK");
    EXPECT_TRUE(mapped(text));
    close(2);
    EXPECT_FALSE(mapped(text));
}

// The loader answers a name it was given before with the library that took it, and a
// library keeps that name while it stays loaded. Each open below starts from the same lowest
// free descriptor, whose name the first file took and keeps while handle 1 holds it: the
// second file must reach the loader under another.
struct HandleRow {
    const char* name;
    StandIn first;
    StandIn second;
};

void PrintTo(const HandleRow& row, std::ostream* out) {
    *out << row.name;
}

class PluginHandles : public PluginsE2E, public ::testing::WithParamInterface<HandleRow> {};

TEST_P(PluginHandles, EachHandleRunsTheFileItWasOpenedOn) {
    const HandleRow& row = GetParam();
    const std::string first = agent.file(row.first.file), second = agent.file(row.second.file);
    EXPECT_EQ(open(first), 1);
    EXPECT_EQ(open(first), 2);
    close(2);
    EXPECT_EQ(open(second), 3);
    EXPECT_TRUE(mapped(second));
    EXPECT_EQ(who(3, row.second), row.second.name);
    EXPECT_EQ(who(1, row.first), row.first.name);
    // Each goes with its own handle.
    close(1);
    EXPECT_FALSE(mapped(first));
    EXPECT_EQ(who(3, row.second), row.second.name);
    close(3);
    EXPECT_FALSE(mapped(second));
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginHandles,
                         ::testing::Values(HandleRow{"TwoTextPlugins", kText, kText2},
                                           HandleRow{"TextThenBlock", kText, kBlock},
                                           HandleRow{"BlockThenText", kBlock, kText},
                                           HandleRow{"TwoBlockPlugins", kBlock, kBlock2}),
                         [](const ::testing::TestParamInfo<HandleRow>& info) {
                             return info.param.name;
                         });

// libz.so.1 is a library the agent links (its archives' compression). By its bare name the
// search finds the file the agent already holds; it has no entry point, so the open answers
// -1, and the library stays, as it must. Nothing loaded after it may turn out to be it.
class PluginsAfterALinkedLibrary;

struct AfterLinkedRow {
    const char* name;
    std::function<void(PluginsAfterALinkedLibrary&)> loadsAndRuns;
};

void PrintTo(const AfterLinkedRow& row, std::ostream* out) {
    *out << row.name;
}

class PluginsAfterALinkedLibrary : public PluginsE2E,
                                   public ::testing::WithParamInterface<AfterLinkedRow> {
public:
    void expectPlugin(const StandIn& plugin) {
        const std::int32_t handle = open(agent.file(plugin.file));
        EXPECT_GT(handle, 0);
        EXPECT_EQ(who(handle, plugin), plugin.name);
    }
    void expectSerialLibrary() {
        placeBesideAgent(kPlugins + "/vxwin32ext.dll", "vxwin32ext.dll");
        EXPECT_EQ(serial(310), (std::vector<std::string>{"one", "two", "three"}));
        EXPECT_TRUE(mapped(agent.file("vxwin32ext.dll")));
    }
};

TEST_P(PluginsAfterALinkedLibrary, LoadsAndRuns) {
    ASSERT_TRUE(mapped("/lib/x86_64-linux-gnu/libz.so.1"))
        << "the agent no longer links libz.so.1; the test needs a library it links";
    EXPECT_EQ(open("libz.so.1"), -1);
    EXPECT_EQ(open("libz.so.1"), -1);
    GetParam().loadsAndRuns(*this);
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, PluginsAfterALinkedLibrary,
    ::testing::Values(
        AfterLinkedRow{"TextPlugin", [](PluginsAfterALinkedLibrary& t) { t.expectPlugin(kText); }},
        AfterLinkedRow{"BlockPlugin",
                       [](PluginsAfterALinkedLibrary& t) { t.expectPlugin(kBlock); }},
        AfterLinkedRow{"SerialLibrary",
                       [](PluginsAfterALinkedLibrary& t) { t.expectSerialLibrary(); }}),
    [](const ::testing::TestParamInfo<AfterLinkedRow>& info) { return info.param.name; });

// A loader that takes another file than the one it is given (an audit module that searches
// every name under /proc/self/fd/ as text2plugin.so instead): what it loads is not the file
// checked, so the load is undone and refused with one line saying why.
class PluginsUnderARedirectingLoader : public PluginsE2E {
protected:
    testsupport::ScopedEnv audit{"LD_AUDIT", kPlugins + "/audit/loaderredirect.so"};
};

TEST_F(PluginsUnderARedirectingLoader, ALibraryThatIsNotTheFileCheckedIsRefused) {
    const std::string text = agent.file("textplugin.so");
    EXPECT_EQ(open(text), -1);
    EXPECT_TRUE(
        agent.waitForOutput("Library " + text + " not loaded: the loader gave another file for it"))
        << agent.output();
    EXPECT_FALSE(mapped(kPlugins + "/text2plugin.so"));
    EXPECT_FALSE(mapped(text));
    EXPECT_EQ(run(1, kWho), "");
}

TEST_F(PluginsE2E, HandlesBelongToTheirTerminal) {
    const std::string text = agent.file("textplugin.so");
    EXPECT_EQ(open(text, "S1"), 1);
    EXPECT_EQ(open(agent.file("blockplugin.so"), "S2"), 1);
    EXPECT_EQ(run(1, kOk, "", "S1"), "OK");
    close(1, "S2");
    EXPECT_EQ(run(1, kOk, "", "S1"), "OK");
    EXPECT_EQ(open(text, "S2"), 2);
}

TEST_F(PluginsE2E, QuitUnloadsTheTerminalsPluginsAndTheNextTerminalStartsAtOne) {
    const std::string text = agent.file("textplugin.so");
    EXPECT_EQ(open(text), 1);
    EXPECT_EQ(open(text), 2);
    EXPECT_TRUE(mapped(text));
    quit();
    EXPECT_FALSE(mapped(text));
    EXPECT_EQ(open(text), 1);
    EXPECT_EQ(run(2, kOk), "");
}

// The names as a client on another system writes them.
TEST_F(PluginsE2E, NamesAreNormalisedAndFoundWhereTheyAre) {
    std::string windows = "C:" + agent.folder() + "/textplugin.so";
    for (char& c : windows)
        c = c == '/' ? '\\' : c;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {windows, agent.file("textplugin.so")},
        // plugins/calc.so does not open in the working folder; plugins/libcalc.so does.
        {"plugins\\calc.so", work() + "/plugins/libcalc.so"},
        // Neither in the working folder nor on the loader's path: beside the executable.
        {"textplugin.so", agent.file("textplugin.so")},
    };
    std::int32_t handle = 0;
    for (const auto& [name, file] : cases) {
        EXPECT_EQ(open(name), ++handle) << name;
        EXPECT_EQ(run(handle, kOk), "OK") << name;
        EXPECT_TRUE(mapped(file)) << name;
        close(handle);
        EXPECT_FALSE(mapped(file)) << name;
    }
}

// A plug-in runs with the user's rights: only a file that nobody else could have written is
// loaded. Another local user (a child that drops to that user) places his own libraries in a
// shared folder; the agent refuses them, with one line saying why, and never maps them.
TEST_F(PluginsE2E, OnlyLibrariesNobodyElseCouldWriteAreLoaded) {
    testsupport::TempDir shared;
    ASSERT_EQ(::chmod(shared.path().c_str(), 0755), 0);
    const std::string sticky = shared.file("sticky"), openFolder = shared.file("open");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(openFolder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(openFolder.c_str(), 0777), 0);
    const std::string library = kPlugins + "/textplugin.so";
    // The other user's copies, made by him.
    const std::string theirs = sticky + "/theirs.so", theirsOwnFolder = shared.file("t/own.so");
    ASSERT_EQ(testsupport::statusInChild(
                  [&] {
                      std::error_code ec;
                      fs::copy_file(library, theirs, ec);
                      return !ec && ::chmod(theirs.c_str(), 0777) == 0 ? 0 : 1;
                  },
                  true),
              0);
    auto place = [&](const std::string& file, mode_t mode) {
        fs::create_directories(fs::path(file).parent_path());
        fs::copy_file(library, file);
        EXPECT_EQ(::chmod(file.c_str(), mode), 0);
    };
    place(shared.file("groupwritable.so"), 0775);
    place(shared.file("otherwritable.so"), 0757);
    place(openFolder + "/inopenfolder.so", 0755);
    place(shared.file("own.so"), 0755);
    place(sticky + "/ownsticky.so", 0755);
    place(theirsOwnFolder, 0755);
    ASSERT_EQ(
        ::chown(theirsOwnFolder.c_str(), testsupport::ordinaryUser(), testsupport::ordinaryGroup()),
        0);

    struct Row {
        std::string file;
        bool loads;
        const char* why;
    };
    const std::vector<Row> rows = {
        {theirs, false, "it belongs to another user"},
        {theirsOwnFolder, false, "it belongs to another user"},
        {shared.file("groupwritable.so"), false, "others may write it"},
        {shared.file("otherwritable.so"), false, "others may write it"},
        {openFolder + "/inopenfolder.so", false, "others may write its folder"},
        {shared.file("own.so"), true, ""},
        {sticky + "/ownsticky.so", true, ""},
    };
    std::int32_t handle = 0;
    for (const Row& row : rows) {
        const std::int32_t got = open(row.file);
        if (row.loads) {
            EXPECT_EQ(got, ++handle) << row.file;
            EXPECT_EQ(run(handle, kOk), "OK") << row.file;
            EXPECT_TRUE(mapped(row.file)) << row.file;
        } else {
            EXPECT_EQ(got, -1) << row.file;
            EXPECT_FALSE(mapped(row.file)) << row.file;
            EXPECT_TRUE(agent.waitForOutput("Library " + row.file + " not loaded: " + row.why))
                << agent.output();
        }
    }
}

TEST_F(PluginsE2E, TextFormAnswersWhatThePluginWroteWithinItsBuffer) {
    ASSERT_EQ(open(agent.file("textplugin.so")), 1);
    EXPECT_EQ(run(1, kOk), "OK");
    EXPECT_EQ(run(1, kNothing), "");
    EXPECT_EQ(run(1, kEcho, "parameters"), "parameters");
    EXPECT_EQ(run(1, kRoom), "room=255 zero=1");
    // A plug-in that writes every byte it was given, without a NUL: all of them, no more.
    EXPECT_EQ(run(1, kFillAll), std::string(256, 'z'));

    // RUN2: the text and two zero bytes, then the plug-in's own result.
    EXPECT_EQ(block(EXECINDLLRUN2, 1, kAbc, ""), (Block{std::string("abc\0\0", 5), 42}));
    EXPECT_EQ(block(EXECINDLLRUN2, 1, kEcho, "abc"), (Block{std::string("abc\0\0", 5), 3}));
    EXPECT_EQ(block(EXECINDLLRUN2, 1, kEcho, ""), (Block{std::string("(null)\0\0", 8), 0}));
    EXPECT_EQ(block(EXECINDLLRUN2, 1, kRoom, "x"),
              (Block{std::string("room=512000 zero=1\0\0", 20), 0}));
    EXPECT_EQ(block(EXECINDLLRUN2, 1, kFillAll, ""), (Block{std::string(512001, 'z'), 512000}));
}

TEST_F(PluginsE2E, BlockFormAnswersTheLengthThePluginReports) {
    // Accepted by its upper-case entry point alone.
    ASSERT_EQ(open(agent.file("blockplugin.so")), 1);
    const std::string large = testsupport::randomBytes(100 * 1024, 17);
    EXPECT_EQ(block(EXECINDLLRUN3, 1, kBlockEcho, large), (Block{large, 100 * 1024}));
    EXPECT_EQ(block(EXECINDLLRUN3, 1, kNoBytes, "x"), (Block{"", 3}));
    EXPECT_EQ(block(EXECINDLLRUN3, 1, kTenOfSixteen, ""), (Block{"0123456789", 10}));
    EXPECT_EQ(block(EXECINDLLRUN3, 1, kNegative, ""), (Block{"", 9}));
    // Above its room: that many bytes, zeros behind the room.
    EXPECT_EQ(block(EXECINDLLRUN3, 1, kAboveRoom, ""),
              (Block{"abc" + std::string(512007, '\0'), 7}));
    // Every call gets a clean room, whatever the one before left in it, and the exact input,
    // or none.
    const std::string told = "input=null length=0 room=512000 zero=1";
    for (int leave : {kLeaveBytes, kLeaveFew, kLeaveFew, kLeaveBytes}) {
        EXPECT_EQ(block(EXECINDLLRUN3, 1, leave, ""), (Block{"", 0}));
        EXPECT_EQ(block(EXECINDLLRUN3, 1, kBlockRoom, ""), (Block{told, 0})) << leave;
    }
    EXPECT_EQ(block(EXECINDLLRUN3, 1, kBlockRoom, std::string("a\0b", 3)),
              (Block{"input=yes length=3 room=512000 zero=1", 0}));
}

TEST_F(PluginsE2E, UnknownHandlesAnswerEmpty) {
    EXPECT_EQ(run(7, kOk), "");
    EXPECT_EQ(block(EXECINDLLRUN2, 7, kAbc, "x"), (Block{"", -1}));
    EXPECT_EQ(block(EXECINDLLRUN3, 7, kBlockEcho, "x"), (Block{"", -1}));
    close(7);
    EXPECT_EQ(open(agent.file("textplugin.so")), 1);
}

TEST_F(PluginsE2E, LoadsThatFailAnswerMinusOneAndGiveOutNoHandle) {
    const std::vector<std::string> names = {
        agent.file("missing.so"),
        agent.file("notelf.so"),           // no shared object
        agent.file("othermachine.so"),     // built for another machine
        agent.file("unresolvedplugin.so"), // a symbol no library provides
        agent.file("noentryplugin.so"),    // neither entry point
        agent.folder(),
        "",                                // (the loader's name of the agent itself)
        "plugin." + std::string(256, 'e'), // an extension too long for fixPath
        std::string(32768, 'n') + ".so",   // a base name too long for fixPath
    };
    for (const std::string& name : names)
        EXPECT_EQ(open(name), -1) << name.substr(0, 120);
    // A library without an entry point is unloaded again.
    EXPECT_FALSE(mapped(agent.file("noentryplugin.so")));
    EXPECT_EQ(open(agent.file("textplugin.so")), 1);
}

TEST_F(PluginsE2E, APluginWritingPastItsRoomGetsNoReplyAndTheAgentGoesOn) {
    ASSERT_EQ(open(agent.file("blockplugin.so")), 1);
    expectNoReplyButTheNextIsAnswered(blockRequest(EXECINDLLRUN3, 1, kPastRoom, ""));
    EXPECT_TRUE(
        agent.waitForOutput("tAutoChar::CheckBuffer() ERROR - *** BUFFER OVERRUN *** in file "
                            "agent/lib/hooks/tlibmanager at line 128"))
        << agent.output();
    EXPECT_EQ(block(EXECINDLLRUN3, 1, kBlockEcho, "next"), (Block{"next", 4}));
}

TEST_F(PluginsE2E, SerialProceduresRunThroughTheLibraryBesideTheAgent) {
    const std::string library = agent.file("vxwin32ext.dll");
    // The build puts no stand-in beside the shipped binary.
    EXPECT_FALSE(fs::exists(fs::path(ONDREL_EXECUTABLE).parent_path() / "vxwin32ext.dll"));
    // None yet: an empty list, no error.
    EXPECT_EQ(serial(309, {"COM1:9600;"}), std::vector<std::string>{});

    // The next procedure looks again.
    placeBesideAgent(kPlugins + "/vxwin32ext.dll", "vxwin32ext.dll");
    EXPECT_EQ(serial(310), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(mapped(library));
    // The first block's size - 1 bytes; without a block the library is handed nothing.
    EXPECT_EQ(serial(309, {"COM1:9600;", "ignored"}),
              (std::vector<std::string>{"length=9", "data=COM1:9600", "adds=1"}));
    EXPECT_EQ(serial(309), (std::vector<std::string>{"length=9", "data=COM1:9600", "adds=0"}));
    // A failure while the output is collected keeps the lines before it.
    EXPECT_EQ(serial(311), std::vector<std::string>{"kept"});
    EXPECT_EQ(serial(312), std::vector<std::string>{std::string(1024, 'x')});
    expectNoReplyButTheNextIsAnswered(execInClient(314, {}));
    EXPECT_EQ(serial(368), std::vector<std::string>{"procedure=368"});

    // The terminal's end unloads it.
    quit();
    EXPECT_FALSE(mapped(library));
}

TEST_F(PluginsE2E, ASerialLibraryWithoutAnEntryPointIsUnloadedAndTriedAgain) {
    const std::string library = agent.file("vxwin32ext.dll");
    placeBesideAgent(kPlugins + "/noaddinput/vxwin32ext.dll", "vxwin32ext.dll");
    // ERR0007: no reply; the agent goes on.
    expectNoReplyButTheNextIsAnswered(execInClient(309, {"COM1"}));
    EXPECT_FALSE(mapped(library));
    expectNoReplyButTheNextIsAnswered(execInClient(310, {}));
    EXPECT_FALSE(mapped(library));

    placeBesideAgent(kPlugins + "/vxwin32ext.dll", "vxwin32ext.dll");
    EXPECT_EQ(serial(310), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(mapped(library));
}

} // namespace
