// The local actions over the wire against the real binary: what the machine and its user are,
// method calls, programs and shell commands, ExecInClient functions, printer ports and
// graphic printing. The clipboard, which needs a desktop, is in clipboard_e2e_test.cpp.
#include "agentprocess.h"
#include "agentsupport.h"
#include "utils/os.h"
#include "utils/printer.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using agenttest::AgentProcess;
using agenttest::readTexts;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::writeFile;
using testsupport::WsClient;
using wireframes::Frame;
using wireframes::hex;
using wireframes::Reply;

namespace {

// Message ids of the requests these tests send.

// Method numbers of the method calls.
constexpr int kSaveAsBmp = 33398;
constexpr int kXmlViewerSet = 1133;
constexpr int kRequestRemoteDir = 32951;
constexpr int kRequestRemoteFiles2 = 41511;
constexpr int kListDrives = 33911;

// A variant parameter: a text, or a number when `number` is set.
struct Param {
    std::string text;
    bool number = false;
};

// Writes the count as a u32, then each parameter as a tag letter and its value. A number parameter
// is always sent as 1.0 and its text is ignored, so {"", true} stands for the number 1 wherever it
// appears below.
Frame& variants(Frame& frame, const std::vector<Param>& params) {
    frame.u32(static_cast<std::uint32_t>(params.size()));
    for (const Param& param : params) {
        if (param.number)
            frame.u8('N').f64(1);
        else
            frame.u8('C').text(param.text);
    }
    return frame;
}

// A reply's variant list, each value as text: 'C' as it is, 'N' as "N:<whole number>".
std::vector<std::string> readVariants(Reply& reply) {
    std::vector<std::string> values;
    // The loop also stops once the reply has been read past its end, so a truncated reply gives
    // fewer values. A number is cut toward zero, so 3.9 becomes "N:3". An unknown tag such as 'L'
    // becomes "?L", and its value is not read.
    const std::int32_t count = reply.i32();
    for (std::int32_t i = 0; i < count && !reply.overrun(); ++i) {
        const char letter = static_cast<char>(reply.u8());
        if (letter == 'C')
            values.push_back(reply.text());
        else if (letter == 'N')
            values.push_back("N:" + std::to_string(static_cast<long long>(reply.f64())));
        else
            values.push_back(std::string("?") + letter);
    }
    return values;
}

// The triples (name, size, time) of a listing, as a set: a folder lists in its own order.
using Triples = std::set<std::tuple<std::string, std::string, std::string>>;
Triples triples(const std::vector<std::string>& values) {
    Triples set;
    // Values are grouped three at a time and a trailing partial group is dropped, so seven values
    // give two triples. Equal triples collapse into one entry of the set.
    for (std::size_t i = 0; i + 2 < values.size(); i += 3)
        set.emplace(values[i], values[i + 1], values[i + 2]);
    return set;
}

struct stat statOf(const std::string& path) {
    // If stat fails, the zero-initialised struct comes back unchanged, with size and time 0.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info;
}

// A script that writes each of its arguments on a line of `record`, then its working folder.
void makeRecorder(const std::string& script, const std::string& record) {
    // The lines go to record.tmp and are then renamed onto record. A rename within one folder
    // replaces the file in one step, so recorded() never reads a half-written record.
    writeFile(script, "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                      "printf 'pwd=%s\\n' \"$PWD\"; } > '" +
                          record + ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
}

// The file's content once it is there (programs started in the background), "" after ten
// seconds.
std::string recorded(const std::string& path) {
    // Polls 1000 times at 10 ms, about ten seconds in all. It reads the file as soon as it exists,
    // which depends on writers creating it by rename.
    for (int i = 0; i < 1000; ++i) {
        if (::access(path.c_str(), F_OK) == 0)
            return readFile(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

// Children of the process that have ended and were not collected.
int zombiesOf(pid_t parent) {
    int zombies = 0;
    std::error_code ec;
    // The error_code keeps a failing /proc walk from throwing. Entries that are not processes have
    // no stat file, fail getline and are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        // The command name sits in parentheses and may itself contain ')' or spaces, so fields are
        // read from after the last ')'. The +2 skips ") ", which leaves the state letter first and
        // the parent pid second.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        zombies += ppid == parent && state == "Z" ? 1 : 0;
    }
    return zombies;
}

// One agent in console mode with its local log on, and one connected client.
class LocalActionsE2E : public agenttest::AgentClientTest {
protected:
    // prepare() runs before the agent starts, so environment variables and files that subclasses
    // set up are already in place when the agent launches. A failed ASSERT here ends the test
    // before its body runs.
    void SetUp() override {
        prepare();
        ASSERT_TRUE(agent.startConsole(true)) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    }
    // What the agent's environment and folder need before it starts.
    virtual void prepare() {}

    // The reply must be read through exactly (complete) after its variant list. On failure the raw
    // bytes are printed in hex.
    std::vector<std::string> methodCall2(int method, const std::vector<Param>& params) {
        Frame request = wireframes::message(METHODCALL2).i32(method);
        Reply reply = send(variants(request, params), METHODCALL2);
        std::vector<std::string> values = readVariants(reply);
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
        return values;
    }
    // Only checks that the reply was fully consumed. The reply carries no values that the tests
    // inspect.
    void methodCall(int method, const std::vector<Param>& params) {
        Frame request = wireframes::message(METHODCALL).i32(method);
        Reply reply = send(variants(request, params), METHODCALL);
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
    }
    Frame execInClient(int code, const std::vector<std::string>& blocks) {
        return agenttest::execInClientRequest(code, blocks);
    }
    std::vector<std::string> sendExecInClient(int code, const std::vector<std::string>& blocks) {
        Reply reply = send(execInClient(code, blocks), EXECINCLIENT);
        std::vector<std::string> texts = readTexts(reply);
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
        return texts;
    }
    void expectNoReplyButTheNextIsAnswered(const Frame& request) {
        agenttest::expectNoReplyButTheNextIsAnswered(client, request);
    }
    // Sends the command line followed by the number 1 and returns the agent's integer answer.
    // Tests below expect 0 when the program started and 2 when it could not be found.
    std::int32_t winExec(const std::string& commandLine) {
        return sendInt(wireframes::message(WINEXEC).text(commandLine).i32(1), WINEXEC);
    }
    std::int32_t shellExecute(const std::string& file, const std::string& params,
                              const std::string& dir) {
        return sendInt(
            wireframes::message(SHELLEXECUTE).text("open").text(file).text(params).text(dir).i32(1),
            SHELLEXECUTE);
    }
    // Ends in a slash to match the text that GETCLIENTDIR answers.
    std::string folder() const { return agent.folder() + "/"; }
};

// GETTEMPPATH reads TMP, then TEMP, never TMPDIR; each case is an agent of its own.
struct TempPathCase {
    const char* tmp;
    const char* temp;
    const char* expected; // "" for the agent's own folder
};

// Each instance sets or clears TMP and TEMP in the test process before the agent starts. The
// ScopedEnv objects are held for the fixture's lifetime, so the values stay in force while the
// agent runs.
class TempPathE2E : public LocalActionsE2E, public ::testing::WithParamInterface<TempPathCase> {
protected:
    void prepare() override {
        const TempPathCase& c = GetParam();
        tmp =
            c.tmp ? std::make_unique<ScopedEnv>("TMP", c.tmp) : std::make_unique<ScopedEnv>("TMP");
        temp = c.temp ? std::make_unique<ScopedEnv>("TEMP", c.temp)
                      : std::make_unique<ScopedEnv>("TEMP");
    }
    std::unique_ptr<ScopedEnv> tmp, temp;
};

TEST_P(TempPathE2E, FirstOfTmpAndTempEndingWithASlash) {
    // The agent runs with TMPDIR set to its own folder.
    EXPECT_EQ(sendText(wireframes::message(GETTEMPPATH), GETTEMPPATH), GetParam().expected);
}

// Tracing the cases: with neither variable set the answer is "/tmp/". An empty TMP falls through
// to TEMP "/srv/t/". TEMP "/srv/t" gains its missing slash. When both are set, TMP "/a" wins.
INSTANTIATE_TEST_SUITE_P(LocalActions, TempPathE2E,
                         ::testing::Values(TempPathCase{nullptr, nullptr, "/tmp/"},
                                           TempPathCase{"/var/tmp", nullptr, "/var/tmp/"},
                                           TempPathCase{"", "/srv/t/", "/srv/t/"},
                                           TempPathCase{nullptr, "/srv/t", "/srv/t/"},
                                           TempPathCase{"/a", "/b", "/a/"}));

TEST_F(LocalActionsE2E, MachineAndUser) {
    EXPECT_EQ(sendText(wireframes::message(GETCLIENTDIR), GETCLIENTDIR), folder());
    EXPECT_EQ(sendText(wireframes::message(COMPUTERNAME), COMPUTERNAME), utils::os::hostname());
    EXPECT_EQ(sendText(wireframes::message(USERLOGED), USERLOGED), utils::os::username());
    EXPECT_EQ(sendText(wireframes::message(USERCLSID), USERCLSID), utils::os::sid());
    // The fixture's agent answers true to ISRMT64, and it reports no client IP, so the IP text is
    // empty.
    EXPECT_TRUE(sendBool(wireframes::message(ISRMT64), ISRMT64));
    EXPECT_EQ(sendText(wireframes::message(GETCLIENTIP), GETCLIENTIP), "");

    for (std::uint16_t id : {GETUSERFROMSID, GETUSERFROMSIDFULLDOMAIN}) {
        // Both SID lookups get the same SID text. After the 9-byte header that every reply in this
        // file carries, the body must be exactly nine zero bytes.
        Reply reply = send(wireframes::message(id).text("S-1-5-21-1004"), id);
        EXPECT_EQ(reply.bytes().substr(9), std::string("\0\0\0\0\0\0\0\0\0", 9)) << id;
    }
    EXPECT_FALSE(sendBool(
        wireframes::message(ADUSERVALID).text("CORP").text("alice").text("pa55-w0rd-never-logged"),
        ADUSERVALID));
    // Two empty lists, exactly.
    Reply drives = send(wireframes::message(LISTDRIVES), LISTDRIVES);
    // Two empty lists means two zero u32 counts, 8 bytes in all.
    EXPECT_EQ(drives.bytes().substr(9), std::string(8, '\0'));
    Reply calculator = send(wireframes::message(CALCULATOR), CALCULATOR);
    EXPECT_TRUE(calculator.complete());

    // Waits until the log contains "SND", so that the two searches below look at a log that has
    // been written past the requests.
    ASSERT_TRUE(agent.waitForLog("SND"));
    // The password text sent with ADUSERVALID must appear in neither the local log nor the agent's
    // output.
    EXPECT_EQ(agent.log().find("pa55-w0rd-never-logged"), std::string::npos);
    EXPECT_EQ(agent.output().find("pa55-w0rd-never-logged"), std::string::npos);
}

// The 13 texts as this test reads the system files itself.
std::vector<std::string> expectedRemoteInfo(const std::string& folder) {
    // Upper-casing both system texts makes the key lookups below case-insensitive.
    const auto upper = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    const auto trim = [](const std::string& text) {
        const auto first = text.find_first_not_of(" \t\r");
        return first == std::string::npos
                   ? std::string()
                   : text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
    };
    // Takes the first occurrence of the key, then the text after the next colon up to the end of
    // that line, trimmed. When no newline follows, substr simply takes the rest of the text.
    const auto valueOf = [&](const std::string& text, const std::string& key) {
        const auto at = text.find(key);
        if (at == std::string::npos)
            return std::string();
        const auto colon = text.find(':', at);
        return trim(text.substr(colon + 1, text.find('\n', colon) - colon - 1));
    };
    std::vector<std::string> texts(13);
    texts[0] = utils::os::hostname();
    texts[1] = "Linux";
    const std::string osRelease = readFile("/etc/os-release");
    // 13 is the length of `PRETTY_NAME="`, so the name runs from there to the next quote. The
    // kernel release from uname is appended in parentheses.
    const auto pretty = osRelease.find("PRETTY_NAME=\"") + 13;
    texts[2] = osRelease.substr(pretty, osRelease.find('"', pretty) - pretty);
    struct utsname system {};
    ::uname(&system);
    texts[2] += std::string(" (") + system.release + ")";
    const std::string meminfo = upper(readFile("/proc/meminfo"));
    // MemTotal is in kB and is divided by 1000. "16314532 kB" reads as 16314532 and gives "16314".
    texts[3] = std::to_string(std::stoll(valueOf(meminfo, "MEMTOTAL")) / 1000);
    const std::string cpuinfo = upper(readFile("/proc/cpuinfo"));
    int count = 0;
    // Counts the "CPU MHZ" lines, one per listed processor, as the processor count. The frequency
    // text is taken from the first such line and suffixed " Mhz".
    for (auto at = cpuinfo.find("CPU MHZ", 1); at != std::string::npos;
         at = cpuinfo.find("CPU MHZ", at + 1))
        ++count;
    texts[4] = std::to_string(count);
    texts[5] = count > 0 ? valueOf(cpuinfo, "CPU MHZ") + " Mhz" : "";
    texts[6] = valueOf(cpuinfo, "MODEL NAME");
    // This matches the LC_CTYPE that RemoteInfoE2E sets for the agent. Entries 8 and 9 stay empty.
    texts[7] = "pt_BR.ISO-8859-1";
    texts[10] = "x86_64";
    texts[11] = "Static";
    texts[12] = folder;
    return texts;
}

class RemoteInfoE2E : public LocalActionsE2E {
protected:
    // The locale is set before the agent starts, so the agent reports it as the seventh text.
    void prepare() override { ctype = std::make_unique<ScopedEnv>("LC_CTYPE", "pt_BR.ISO-8859-1"); }
    std::unique_ptr<ScopedEnv> ctype;
};

TEST_F(RemoteInfoE2E, ThirteenTextsFromProcAndOsRelease) {
    Reply reply = send(wireframes::message(GETRMTINFO), GETRMTINFO);
    EXPECT_EQ(readTexts(reply), expectedRemoteInfo(folder()));
    EXPECT_TRUE(reply.complete());
}

TEST_F(LocalActionsE2E, SaveAsBmpIntoAMissingNestedFolderWritesWhatBase64Decodes) {
    // 70001 random bytes: the file goes through the system base64 tool, the encoded text is sent,
    // and the written file is compared both with base64 -d of that same text and with the original
    // bytes.
    const std::string original = agent.file("picture.bin");
    writeFile(original, testsupport::randomBytes(70001, 16));
    std::string encoded;
    ASSERT_EQ(testsupport::run("base64 -w0 '" + original + "'", encoded), 0);
    // None of new/nested/folder exists beforehand, so the call must create the whole chain.
    const std::string target = agent.file("new/nested/folder/picture.bmp");
    methodCall(kSaveAsBmp, {{target}, {encoded}});
    writeFile(agent.file("encoded"), encoded);
    ASSERT_EQ(testsupport::run("base64 -d '" + agent.file("encoded") + "' > '" +
                               agent.file("decoded") + "'"),
              0);
    EXPECT_TRUE(readFile(target) == readFile(agent.file("decoded")));
    EXPECT_TRUE(readFile(target) == readFile(original));

    // Too short a list, or another method number: nothing is written.
    const std::string untouched = agent.file("other/never.bmp");
    // A single-parameter list and the next method number both leave the "other" folder uncreated.
    methodCall(kSaveAsBmp, {{untouched}});
    methodCall(kSaveAsBmp + 1, {{untouched}, {encoded}});
    EXPECT_FALSE(std::filesystem::exists(agent.file("other")));
}

TEST_F(LocalActionsE2E, XmlTextEndsAtItsFirstNul) {
    // 15 bytes: the text, a NUL and "<b/>". \xe9 is é in ISO-8859-1 and must come back as the
    // UTF-8 pair C3 A9, with everything from the NUL on dropped.
    writeFile(agent.file("doc.xml"), std::string("<a>caf\xe9</a>\0<b/>", 15));
    // The file's bytes are a text in the terminal's charset: they arrive in UTF-8.
    EXPECT_EQ(methodCall2(kXmlViewerSet, {{agent.file("doc.xml")}}),
              std::vector<std::string>{"<a>caf\xc3\xa9</a>"});
    // A missing file still gives one value, the empty text, while an empty parameter list gives no
    // values at all.
    EXPECT_EQ(methodCall2(kXmlViewerSet, {{agent.file("missing.xml")}}),
              std::vector<std::string>{""});
    EXPECT_EQ(methodCall2(kXmlViewerSet, {}), std::vector<std::string>{});
}

TEST_F(LocalActionsE2E, ListingsAreSetsWithoutDotEntries) {
    const std::string dir = agent.file("listing");
    for (const char* sub : {"sub1", "sub2"})
        std::filesystem::create_directories(dir + "/" + sub);
    writeFile(dir + "/a.txt", "a");
    writeFile(dir + "/bb.txt", "bb");
    writeFile(dir + "/ccc.dat", "ccc");

    Triples folders;
    for (const char* sub : {"sub1", "sub2"}) {
        const struct stat info = statOf(dir + "/" + sub);
        folders.emplace(sub, "N:" + std::to_string(static_cast<unsigned>(info.st_size)),
                        "N:" + std::to_string(static_cast<std::int32_t>(info.st_mtime)));
    }
    // The folder listing takes eight parameters with the pattern in the sixth. Its triples hold
    // the size as an unsigned st_size and the time as 32-bit epoch seconds.
    const auto listedFolders =
        methodCall2(kRequestRemoteDir, {{}, {}, {}, {}, {}, {dir + "/*"}, {}, {}});
    // Two subfolders at three values each make 6. Neither the files nor "." and ".." appear.
    EXPECT_EQ(listedFolders.size(), 6u);
    EXPECT_EQ(triples(listedFolders), folders);

    Triples files;
    for (const auto& [name, size] :
         std::vector<std::pair<std::string, int>>{{"a.txt", 1}, {"bb.txt", 2}, {"ccc.dat", 3}}) {
        // File times are local time formatted "YYYYmmdd HH:MM:SS", so 5 March 2024 14:07:09 reads
        // "20240305 14:07:09". Sizes are numbers.
        const time_t modified = statOf(dir + "/" + name).st_mtime;
        std::tm local{};
        ::localtime_r(&modified, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d %H:%M:%S", &local);
        files.emplace(name, "N:" + std::to_string(size), stamp);
    }
    // The file listing takes four parameters, the folder second and the pattern fourth. Three
    // files at three values make 9, and subfolders are left out.
    const auto listedFiles = methodCall2(kRequestRemoteFiles2, {{}, {dir + "/"}, {}, {"*"}});
    EXPECT_EQ(listedFiles.size(), 9u);
    EXPECT_EQ(triples(listedFiles), files);

    // A short list lists nothing; a parameter that is no text counts as the empty text.
    EXPECT_EQ(methodCall2(kRequestRemoteFiles2, {{}, {dir + "/*"}, {}}),
              std::vector<std::string>{});
    EXPECT_EQ(triples(methodCall2(kRequestRemoteFiles2, {{}, {dir + "/*"}, {}, {"", true}})),
              files);
    // A number as the folder gives no listing, and the same holds for a number as the
    // folder-listing pattern in the next call.
    EXPECT_EQ(methodCall2(kRequestRemoteFiles2, {{}, {"", true}, {}, {"", true}}),
              std::vector<std::string>{});
    EXPECT_EQ(methodCall2(kRequestRemoteDir, {{}, {}, {}, {}, {}, {dir + "/*", true}, {}, {}}),
              std::vector<std::string>{});
}

TEST_F(LocalActionsE2E, DriveListBytes) {
    Frame request = wireframes::message(METHODCALL2).i32(kListDrives);
    // The parameters play no part: the answer is always the same three texts.
    Reply reply = send(variants(request, {{"ignored"}, {"", true}}), METHODCALL2);
    // Exact bytes after the header: count 3, then three 'C' texts "", "[LOCAL]" and "3".
    EXPECT_EQ(
        hex(reply.bytes().substr(9)),
        hex(Frame().u32(3).u8('C').text("").u8('C').text("[LOCAL]").u8('C').text("3").bytes()));
    // An unknown method number answers an empty variant list rather than no reply.
    EXPECT_EQ(methodCall2(12345, {{"x"}}), std::vector<std::string>{});
}

class ProgramsE2E : public LocalActionsE2E {
protected:
    void prepare() override {
        // The recorder is written before the agent starts. The printer script answers --retversion
        // with two lines and otherwise hands all its arguments to the recorder.
        makeRecorder(recorder, record);
        // The agent's printer program, beside the binary: its version, or a record.
        writeFile(agent.file("printer"),
                  "#!/bin/sh\nif [ \"$1\" = --retversion ]; then echo 'Printer tool 1.0'; "
                  "printf '0010203\\n'; exit 0; fi\nexec '" +
                      recorder + "' \"$@\"\n");
        ASSERT_EQ(::chmod(agent.file("printer").c_str(), 0755), 0);
    }
    // Both paths are set when the fixture is built, before SetUp calls prepare().
    std::string recorder = agent.file("rec.sh");
    std::string record = agent.file("record");
};

TEST_F(ProgramsE2E, CommandLinesKeepTheirQuotesAndLoseTheLDrive) {
    // "L:\spool\job.prn" must arrive as "/spool/job.prn": the drive is removed and backslashes
    // become slashes. Double and single quotes each group a word, and the inner double space is
    // kept.
    EXPECT_EQ(winExec(recorder + " L:\\spool\\job.prn \"a b\" 'c  d' e"), 0);
    // The agent's working folder is the test's.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(recorded(record), "/spool/job.prn\na b\nc  d\ne\npwd=" + std::string(cwd) + "\n");

    std::filesystem::remove(record);
    // The bare name finds the printer script beside the agent. The answer 10203 is the number on
    // the tool's second output line without its leading zeros.
    EXPECT_EQ(winExec("printer --retversion"), 10203);
    EXPECT_EQ(winExec("./printer L:\\out\\x.txt"), 0);
    EXPECT_EQ(recorded(record).substr(0, 11), "/out/x.txt\n");

    // A missing program answers 2, and so does a Windows-style path.
    EXPECT_EQ(winExec(agent.file("missing-program")), 2);
    EXPECT_EQ(winExec("C:\\tools\\x.exe"), 2);
}

TEST_F(ProgramsE2E, ShellExecuteQuotesFolderAndProgram) {
    // The folder name holds a space, a quote and $(...), and the program name holds a ';'. Each
    // must be passed as one literal name.
    const std::string dir = agent.file("a b'c$(touch pwned)");
    std::filesystem::create_directories(dir);
    const std::string odd = agent.file("x;touch pwned");
    makeRecorder(odd, record);
    // The parameters are split the way a shell splits words, so 'two three' arrives as one
    // argument. The record's pwd line shows the agent ran the program in the requested folder.
    EXPECT_EQ(shellExecute(odd, "one 'two three'", dir), 0);
    EXPECT_EQ(recorded(record), "one\ntwo three\npwd=" + dir + "\n");

    // The parameters are the command's own: a redirection redirects, in the folder (the
    // name appears once the text is written).
    EXPECT_EQ(shellExecute("echo", "hello > out.part && mv out.part out.txt", dir), 0);
    // The file is created only through the rename, so recorded() sees the finished text. Its
    // location proves the redirection ran in dir.
    EXPECT_EQ(recorded(dir + "/out.txt"), "hello\n");

    // Both records are there: a command injected through the folder's name would have run
    // before either program, and one cut from the program's name would have left the first
    // record unwritten.
    EXPECT_FALSE(std::filesystem::exists(agent.file("pwned")));
    EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));

    // A missing script answers 2, a URL answers 2, and a known command with empty parameters
    // answers 0.
    EXPECT_EQ(shellExecute(agent.file("none.sh"), "x", dir), 2);
    EXPECT_EQ(shellExecute("http://example.com", "", dir), 2);
    EXPECT_EQ(shellExecute("echo", "", dir), 0);
}

TEST_F(ProgramsE2E, ManyStartsLeaveNoZombieAndProgramsHoldNoAgentSocket) {
    // 80 background starts plus one ExecInClient 500 run. The zombie count must then reach 0
    // within 500 polls of 10 ms.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(winExec("true"), 0);
        EXPECT_EQ(shellExecute("true", "x", "/"), 0);
    }
    EXPECT_EQ(sendExecInClient(500, {"true"}), std::vector<std::string>{"0"});
    int zombies = -1;
    for (int i = 0; i < 500 && zombies != 0; ++i) {
        zombies = zombiesOf(agent.processId());
        if (zombies != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(zombies, 0);

    // The sleep's argument is used to find this exact process among those running.
    const std::string seconds = testsupport::uniqueSleep("1004.5");
    EXPECT_EQ(winExec("sleep " + seconds), 0);
    const pid_t sleeper = testsupport::findProcess({"sleep", seconds});
    ASSERT_GT(sleeper, 0);
    const std::set<std::string> standard{"0", "1", "2"};
    // The sleeper may hold only descriptors 0, 1 and 2, so no agent socket or other descriptor is
    // inherited.
    EXPECT_EQ(testsupport::settledDescriptorsOf(sleeper, standard), standard);
    ::kill(sleeper, SIGTERM);
}

// The value of a "SigIgn:" or "SigBlk:" line of a /proc/<pid>/status text; -1 without it.
long long signalSet(const std::string& status, const std::string& name) {
    const std::size_t at = status.find("\n" + name + ":\t");
    // Skips name.size() + 3 characters ("\n", ":" and the tab) and reads the hex mask up to the
    // line end. "SigIgn:\t0000000000001000" gives 4096, and a missing line gives -1.
    return at == std::string::npos ? -1 : std::stoll(status.substr(at + name.size() + 3), nullptr, 16);
}

// Programs the web application starts have every signal at its default action and none
// blocked, whatever the agent ignores (SIGPIPE, for its sockets): the program, grep, reports
// its own status.
TEST_F(ProgramsE2E, BackgroundProgramsStartWithDefaultSignals) {
    const std::string viaWinExec = agent.file("winexec");
    // grep reports its own /proc/self/status. Writing to .part and renaming lets recorded() wait
    // for the finished text.
    EXPECT_EQ(winExec("grep ^Sig /proc/self/status > '" + viaWinExec + ".part' && mv '" +
                      viaWinExec + ".part' '" + viaWinExec + "'"),
              0);
    EXPECT_EQ(shellExecute("grep", "^Sig /proc/self/status > shell.part && mv shell.part shell",
                           agent.folder()),
              0);
    // Both start paths must give masks of exactly 0 for ignored and for blocked signals.
    for (const std::string& file : {viaWinExec, agent.file("shell")}) {
        const std::string status = recorded(file);
        EXPECT_EQ(signalSet(status, "SigIgn"), 0) << file << ":\n" << status;
        EXPECT_EQ(signalSet(status, "SigBlk"), 0) << file << ":\n" << status;
    }
}

class ExecInClientE2E : public LocalActionsE2E {
protected:
    void prepare() override {
        // PRINTER is the name expected last in the agent's printer list. Both variables are set
        // before the agent starts.
        printer = std::make_unique<ScopedEnv>("PRINTER", "Office_Laser");
        lpdest = std::make_unique<ScopedEnv>("LPDEST", "Desk");
    }
    std::unique_ptr<ScopedEnv> printer, lpdest;
};

TEST_F(ExecInClientE2E, FunctionsAndTheirFailures) {
    // Code 202 answers nothing and writes each block to the agent's output with its index. The
    // second block stops at its NUL, so only "sec" is printed.
    EXPECT_EQ(sendExecInClient(202, {"first", std::string("sec\0ond", 7)}),
              std::vector<std::string>{});
    // The later line is waited for first. The earlier line must already be in the output by then.
    EXPECT_TRUE(agent.waitForOutput("ShowAbout  - 1 -  sec\n"));
    EXPECT_NE(agent.output().find("ShowAbout  - 0 -  first\n"), std::string::npos);

    // PRINTER comes last of the machine's printers (on a machine without printcap files, alone).
    std::vector<std::string> printers;
    // The library call runs in this test process, which has the same PRINTER setting, so it must
    // produce the same list as the agent.
    utils::printer::getPrinterList(printers);
    const std::vector<std::string> listed = sendExecInClient(203, {});
    EXPECT_EQ(listed, printers);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back(), "Office_Laser");

    // The ports of /dev, serial before parallel, each in the order the folder lists them.
    std::vector<std::string> serial, parallel;
    if (DIR* dev = ::opendir("/dev")) {
        while (dirent* entry = ::readdir(dev)) {
            const std::string name = entry->d_name;
            // rfind(prefix, 0) == 0 tests for a prefix. The number after it, plus one, names the
            // port, so ttyS0 becomes "COM1:" and lp1 becomes "LPT2:".
            if (name.rfind("ttyS", 0) == 0)
                serial.push_back("COM" + std::to_string(std::atoi(name.c_str() + 4) + 1) + ":");
            else if (name.rfind("lp", 0) == 0)
                parallel.push_back("LPT" + std::to_string(std::atoi(name.c_str() + 2) + 1) + ":");
        }
        ::closedir(dev);
    }
    serial.insert(serial.end(), parallel.begin(), parallel.end());
    EXPECT_EQ(sendExecInClient(204, {}), serial);

    // Code 400 with no block answers an empty list. With a block it sends no reply at all, yet the
    // connection keeps answering.
    EXPECT_EQ(sendExecInClient(400, {}), std::vector<std::string>{});
    expectNoReplyButTheNextIsAnswered(execInClient(400, {"link"}));

    EXPECT_EQ(sendExecInClient(500, {"true"}), std::vector<std::string>{"0"});
    // The answer is the raw wait status: exit code 3 gives 3 × 256 = 768. Blocks after the first
    // are ignored.
    EXPECT_EQ(sendExecInClient(500, {"sh -c 'exit 3'", "ignored"}),
              std::vector<std::string>{"768"});
    expectNoReplyButTheNextIsAnswered(execInClient(500, {}));

    // An unknown code answers an empty list, while 502 with no blocks sends no reply.
    EXPECT_EQ(sendExecInClient(999, {"x"}), std::vector<std::string>{});
    expectNoReplyButTheNextIsAnswered(execInClient(502, {}));
    // Without the serial-support library beside the agent, serial-port procedures answer nothing.
    EXPECT_EQ(sendExecInClient(309, {"COM1:9600"}), std::vector<std::string>{});
}

class NoPrinterVariablesE2E : public LocalActionsE2E {
protected:
    void prepare() override {
        // Both variables are cleared before the agent starts, so only the machine's own printers
        // remain.
        printer = std::make_unique<ScopedEnv>("PRINTER");
        lpdest = std::make_unique<ScopedEnv>("LPDEST");
    }
    std::unique_ptr<ScopedEnv> printer, lpdest;
};

TEST_F(NoPrinterVariablesE2E, PrinterListIsTheMachinesOwn) {
    std::vector<std::string> printers;
    utils::printer::getPrinterList(printers);
    EXPECT_EQ(sendExecInClient(203, {}), printers);
    // On a machine with neither printcap nor a CUPS folder, the list must be empty.
    if (!std::filesystem::exists("/etc/printcap") && !std::filesystem::exists("/etc/cups")) {
        EXPECT_TRUE(printers.empty());
    }
}

// Whether this process can open the device as the agent's probe does.
bool probeOpens(const std::string& device) {
    // Opens the device read-write without blocking and without taking it as a controlling
    // terminal. The result counts only if a shared non-blocking flock also succeeds.
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

class PrintersE2E : public LocalActionsE2E {
protected:
    void prepare() override {
        // The settings file maps port lpt1 to spool Office_Laser, and it is written before the
        // agent reads it.
        writeFile(agent.settingsPath(), "[PRINTER_MAP_PORT2SPOOL]\nlpt1=Office_Laser\n");
    }
    bool isPrinter(const std::string& port) {
        return sendBool(wireframes::message(ISPRINTER).text(port), ISPRINTER);
    }
};

TEST_F(PrintersE2E, PortChecks) {
    // "LPT1" matches the mapped "lpt1" regardless of case and succeeds without any device being
    // opened.
    EXPECT_TRUE(isPrinter("LPT1"));
    EXPECT_TRUE(agent.waitForLog("VX_ISPRINTER - Found Port in ondrel.ini (lpt1)\n"));
    // An unmapped LPTn is tried as /dev/lp(n-1), so lpt2 becomes /dev/lp1. The log line is checked
    // whatever the result.
    EXPECT_EQ(isPrinter("lpt2"), probeOpens("/dev/lp1"));
    EXPECT_TRUE(agent.waitForLog("VX_ISPRINTER - Could not open port (/dev/lp1)\n"));
    // Names that are neither LPTn nor COMn, including "lpt" without a number, are tried by name as
    // they stand and fail.
    EXPECT_FALSE(isPrinter("usb1"));
    EXPECT_TRUE(agent.waitForLog("VX_ISPRINTER - Could not open port (usb1)\n"));
    EXPECT_FALSE(isPrinter("lpt"));
    EXPECT_TRUE(agent.waitForLog("VX_ISPRINTER - Could not open port (lpt)\n"));
    // COMn is tried as /dev/ttyS(n-1). The expected answer and log line follow what this process's
    // own probe finds.
    const bool opens = probeOpens("/dev/ttyS0");
    EXPECT_EQ(isPrinter("com1"), opens);
    EXPECT_TRUE(agent.waitForLog(opens ? "VX_ISPRINTER - Port openned sucessfully (/dev/ttyS0)\n"
                                       : "VX_ISPRINTER - Could not open port (/dev/ttyS0)\n"));
}

TEST_F(PrintersE2E, GraphicPrintingPrintsNothingAndAnswersZero) {
    // The reply body after the header is 33 zero bytes, 1 + 8 × 4.
    Reply init = send(wireframes::message(INITGRAPHICPRINT).text("Office_Laser").u8(1).i32(9),
                      INITGRAPHICPRINT);
    EXPECT_EQ(init.bytes().substr(9), std::string(1 + 8 * 4, '\0'));
    // Every graphic-printing request answers false, 0 or an empty complete reply, whatever its
    // parameters.
    EXPECT_FALSE(
        sendBool(wireframes::message(ISPRINTERACTIVE).text("Office_Laser"), ISPRINTERACTIVE));
    EXPECT_EQ(sendInt(wireframes::message(TXTWIDTHGRAPHICPRINT)
                          .text("Arial")
                          .i32(12)
                          .u8(1)
                          .u8(0)
                          .u8(0)
                          .text("width"),
                      TXTWIDTHGRAPHICPRINT),
              0);
    EXPECT_EQ(
        sendInt(wireframes::message(FONTWIDTHSGRAPHICPRINT).text("Arial").i32(12).u8(0).u8(0).u8(0),
                FONTWIDTHSGRAPHICPRINT),
        0);
    Reply page = send(wireframes::message(PRINTGRAPHICPRINT).text("page bytes"), PRINTGRAPHICPRINT);
    EXPECT_TRUE(page.complete());
}

} // namespace
