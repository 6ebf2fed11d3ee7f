/*
 * Exercises the INI code at two levels: the text format, with ParseIniBytes and tIniFile::IniText
 * on bytes in memory, and tIniFile objects bound to real files in a lower-case temporary folder.
 * Each row of the parametrised table is parsed and written, and its written text must also come
 * back unchanged when parsed and written again. The file tests cover lookups with case-blind names
 * and fallbacks, writes that rewrite the file padded with blanks to its former length, an overlay
 * searched before the main file, reloads when the modification time changes, retries against a
 * lock held elsewhere, and the process-wide cache used by objects opened on the default INI name.
 * IniFileTest swaps that default name for a marker in SetUp and restores it in TearDown, so only
 * files named with the marker reach the cache.
 */
#include "inifile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "systexts.h"
#include "testsupport.h"

namespace {

using LowerCaseDir = testsupport::LowerCaseTempDir;

// Only a file whose name holds this becomes the process's default INI file, so that the
// tests of ordinary objects never meet the cache, in whatever order they run.
char const* const kDefaultMarker = "ondrel-default-ini";

// Runs the full round trip in memory: the bytes are parsed into a section list and serialised
// back, with no file involved.
std::string parsedAndWritten(std::string const& text) {
    tIniSectionList sections;
    ParseIniBytes(reinterpret_cast<unsigned char const*>(text.data()), text.size(), sections);
    return tIniFile::IniText(sections).c_str();
}

// Sets access and modification time to the same whole second, so a test decides when a file counts
// as changed; as ASSERT in a void helper it ends only this helper, and the calling test goes on
// marked as failed.
void setTime(std::string const& path, time_t seconds) {
    utimbuf times{seconds, seconds};
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

// Returns what ReadString leaves in value; a null section or key is passed through, which the
// tests use for the default section and for key listings.
std::string read(tIniFile& ini, char const* section, char const* key, char const* fallback) {
    tString value;
    ini.ReadString(section, key, fallback, value);
    return value.c_str();
}

// Counts the opens of one file (inotify), whoever makes them: how a test sees that a writer
// in another thread has met a lock and tries again, without guessing how long that takes.
class OpenWatch {
public:
    // The watch is opened non-blocking; if adding it fails, the descriptor is closed and fd
    // becomes -1, which ok() reports.
    explicit OpenWatch(const std::string& path) : fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd >= 0 && ::inotify_add_watch(fd, path.c_str(), IN_OPEN) < 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~OpenWatch() {
        if (fd >= 0)
            ::close(fd);
    }
    // Copies are deleted because two copies would close the same descriptor.
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool ok() const { return fd >= 0; }
    // Whether count opens in all were seen within timeoutMs.
    bool waitForOpens(int count, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Opens add up across passes and across calls; each pass waits in poll only for the time
        // left before the one deadline, so slow passes cannot stretch the total wait.
        while (opens < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            // poll must report exactly one ready descriptor; a timeout (0), an error (-1) or a
            // spent deadline all end the wait as false.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
                return false;
            // The buffer is aligned so its bytes can be read as inotify_event records, each
            // followed by event->len bytes of name, hence the stride of header size plus len.
            alignas(inotify_event) char buffer[4096];
            // If read fails, got is -1, the loop below does not run, and the outer loop polls
            // again.
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens += (event->mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return true;
    }

private:
    int fd;
    int opens = 0;
};

// Only trailing spaces go; for an all-blank text find_last_not_of gives npos, and npos + 1 wraps
// to 0, so everything is erased.
std::string withoutTrailingBlanks(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// ---------------------------------------------------------------------------------------------
// Text format

struct FormatCase {
    // Suffix of the generated test name, taken by the lambda at the end of the table.
    char const* name;
    std::string input;
    // Exact text expected from parsing input and writing it back.
    std::string written;
};

class IniFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(IniFormat, ParseThenWrite) {
    EXPECT_EQ(parsedAndWritten(GetParam().input), GetParam().written);
}

// What was written, parsed and written again, gives the same text: a file rewritten twice does
// not change the second time.
TEST_P(IniFormat, WrittenTextIsStable) {
    // The once-written text is the input of the second round, so any drift shows up as a
    // difference here.
    const std::string once = parsedAndWritten(GetParam().input);
    EXPECT_EQ(parsedAndWritten(once), once);
}

// Lines are read in pieces of at most 1023 bytes: 2500 'a's come back as 1023 + 1023 + 454, and
// "long=" (5 bytes) plus 1100 'x's gives a first piece of 5 + 1018 = 1023 and a second of 82. A
// bracket pair anywhere on a line opens a section and the text around it is dropped, while a line
// with only one bracket or with ']' before '[' stays raw.
INSTANTIATE_TEST_SUITE_P(
    Table, IniFormat,
    testing::Values(
        FormatCase{"MergesRepeatsKeepsRawLines",
                   "top = one\n[Sec]\n; note\nk = a b \n\n[sec]\nk=c\n",
                   "top=one\n[Sec]\n; note\nk=c\n\n"},
        FormatCase{"CommentsAreRawLines", "# comment\n; comment\n  ; comment\n",
                   "# comment\n; comment\n  ; comment\n"},
        FormatCase{"EqualsFirstIsRaw", "=value\n", "=value\n"},
        FormatCase{"BracketsAnywhereOpenASection", "a=b[c]\nk=v\n", "[c]\nk=v\n"},
        FormatCase{"HeaderWithTextAround", "junk [ a b ] more\nk=v\n", "[a b]\nk=v\n"},
        FormatCase{"UnclosedBracketIsRaw", "[x\n", "[x\n"},
        FormatCase{"CloseBeforeOpenIsRaw", "]a[\n", "]a[\n"},
        FormatCase{"SpacesTrimmedTabsKept", "k\t= v \n\tj = w\t\n", "k\t=v\n\tj=w\t\n"},
        FormatCase{"BlanksOnlyLineIsRaw", "   \n", "   \n"},
        FormatCase{"LastLineOfOneByteIsKept", "[s]\nk=v\nx", "[s]\nk=v\nx\n"},
        FormatCase{"CrLfAndLoneCr", "[s]\r\nk=v\r\n[t]\rj=w\r", "[s]\nk=v\n[t]\nj=w\n"},
        FormatCase{"RepeatedKeyKeepsItsPlace", "[s]\na=1\nb=2\nA=3\n", "[s]\na=3\nb=2\n"},
        FormatCase{"SectionNamesIgnoreCase", "[S]\nK=1\n[s]\nk=2\n", "[S]\nK=2\n"},
        FormatCase{"EmptyHeaderIsTheUnnamedSection", "x=1\n[s]\ny=2\n[ ]\nz=3\n",
                   "x=1\nz=3\n[s]\ny=2\n"},
        FormatCase{"EmptyHeaderAfterASectionKeepsItsKeys", "[a]\nx=1\n[ ]\nk=v\n",
                   "[a]\nx=1\n[]\nk=v\n"},
        FormatCase{"EmptyHeaderFirstNeedsNoHeader", "[]\nk=v\n[a]\nx=1\n", "k=v\n[a]\nx=1\n"},
        FormatCase{"LongLinesComeInPieces", std::string(2500, 'a') + "\n",
                   std::string(1023, 'a') + "\n" + std::string(1023, 'a') + "\n" +
                       std::string(454, 'a') + "\n"},
        // The line end right after a full piece ends that piece: no empty line.
        FormatCase{"LineEndAfterAFullPiece", "[L]\nlong=" + std::string(1100, 'x') + "\n",
                   "[L]\nlong=" + std::string(1018, 'x') + "\n" + std::string(82, 'x') + "\n"},
        FormatCase{"CrLfAfterAFullPiece", std::string(1023, 'a') + "\r\nk=v\r\n",
                   std::string(1023, 'a') + "\nk=v\n"},
        FormatCase{"Empty", "", ""}),
    [](testing::TestParamInfo<FormatCase> const& info) { return info.param.name; });

// "[Sec]" and "[sec]" merge into one section named as first seen; the comment and the empty line
// stay as kRaw entries, and the repeated k keeps its first place with the last value "c".
TEST(IniModel, EntriesAsLoaded) {
    std::string text = "top = one\n[Sec]\n; note\nk = a b \n\n[sec]\nk=c\n";
    tIniSectionList sections;
    ParseIniBytes(reinterpret_cast<unsigned char const*>(text.data()), text.size(), sections);
    ASSERT_EQ(sections.GetCount(), 2);
    EXPECT_STREQ(sections[0]->name.c_str(), "");
    ASSERT_EQ(sections[0]->keys.GetCount(), 1);
    EXPECT_STREQ(sections[0]->keys[0]->key.c_str(), "top");
    EXPECT_STREQ(sections[0]->keys[0]->value.c_str(), "one");
    EXPECT_STREQ(sections[1]->name.c_str(), "Sec");
    ASSERT_EQ(sections[1]->keys.GetCount(), 3);
    EXPECT_EQ(sections[1]->keys[0]->kind, tIniKey::kRaw);
    EXPECT_STREQ(sections[1]->keys[0]->value.c_str(), "; note");
    EXPECT_EQ(sections[1]->keys[1]->kind, tIniKey::kKey);
    EXPECT_STREQ(sections[1]->keys[1]->value.c_str(), "c");
    EXPECT_EQ(sections[1]->keys[2]->kind, tIniKey::kRaw);
    EXPECT_STREQ(sections[1]->keys[2]->value.c_str(), "");
}

// ---------------------------------------------------------------------------------------------
// Real files

class IniFileTest : public testing::Test {
protected:
    // The current default name is saved before the marker replaces it, so TearDown can put back
    // whatever name other suites had.
    void SetUp() override {
        previousIniName = getAPIniName();
        setAPIniName(kDefaultMarker);
    }
    void TearDown() override { setAPIniName(previousIniName.c_str()); }

    // Each test gets its own folder; dir.file() builds paths inside it.
    LowerCaseDir dir;
    std::string previousIniName;
};

// Init's second argument becomes the default section, so a null section in read() means "Sec", and
// "K" finds k because key names ignore case.
TEST_F(IniFileTest, LoadAndWriteBackPaddedToTheOldLength) {
    std::string path = dir.file("example.ini");
    std::string original = "top = one\n[Sec]\n; note\nk = a b \n\n[sec]\nk=c\n";
    testsupport::writeFile(path, original);
    tIniFile ini;
    ini.Init(path.c_str(), "Sec");
    EXPECT_FALSE(ini.IsDefault());
    EXPECT_EQ(read(ini, nullptr, "K", "?"), "c");
    EXPECT_EQ(read(ini, "", "top", "?"), "one");
    ASSERT_TRUE(ini.WriteIni(0));
    std::string expected = "top=one\n[Sec]\n; note\nk=c\n\n";
    // The original text is 43 bytes and the written one 26, so 17 blanks pad the file to its old
    // length.
    EXPECT_EQ(testsupport::readFile(path),
              expected + std::string(original.size() - expected.size(), ' '));

    // Read again, the blank tail is a raw line that stays (and gets its line end).
    tIniFile again;
    again.Init(path.c_str(), nullptr);
    ASSERT_TRUE(again.WriteIni(0));
    // Now the text is 26 + 17 + 1 = 44 bytes, longer than the 43 on disk, so no padding is added
    // this time.
    EXPECT_EQ(testsupport::readFile(path),
              expected + std::string(original.size() - expected.size(), ' ') + "\n");
}

TEST_F(IniFileTest, HundredBytesRewrittenWithSixty) {
    std::string path = dir.file("hundred.ini");
    // 4 bytes of "[s]\n", 2 of "k=", 93 'v's and a line end make exactly 100 bytes.
    testsupport::writeFile(path, "[s]\nk=" + std::string(93, 'v') + "\n");
    ASSERT_EQ(testsupport::readFile(path).size(), 100u);
    tIniFile ini;
    ini.Init(path.c_str(), nullptr);
    // WriteString returns 1 on success and rewrites the file at once: 60 bytes of text, then 40
    // blanks up to the old 100.
    ASSERT_EQ(ini.WriteString("s", "k", std::string(53, 'w').c_str()), 1);
    std::string text = "[s]\nk=" + std::string(53, 'w') + "\n";
    ASSERT_EQ(text.size(), 60u);
    EXPECT_EQ(testsupport::readFile(path), text + std::string(40, ' '));
}

TEST_F(IniFileTest, EmptyAndMissingFilesKeepTheSections) {
    std::string path = dir.file("emptied.ini");
    testsupport::writeFile(path, "[s]\nk=v\n");
    tIniFile ini;
    ini.Init(path.c_str(), nullptr);
    testsupport::writeFile(path, "");
    // A failed load returns false and keeps what was loaded before, as do "", a directory and a
    // missing file; the count of 1 below shows none of them cleared or added sections.
    EXPECT_FALSE(ini.loadini(path.c_str(), 0));
    EXPECT_EQ(read(ini, "s", "k", "?"), "v");
    EXPECT_FALSE(ini.loadini("", 0));
    EXPECT_FALSE(ini.loadini("/", 0));
    EXPECT_FALSE(ini.loadini(dir.file("missing.ini").c_str(), 0));
    EXPECT_EQ(ini.Sections().GetCount(), 1);

    // An object never bound to a file reads the fallback.
    tIniFile never;
    EXPECT_EQ(read(never, "s", "k", "fallback"), "fallback");
}

TEST_F(IniFileTest, LastLineOfOneByteIsKeptOnRewrite) {
    std::string path = dir.file("lastline.ini");
    testsupport::writeFile(path, "[s]\nk=v\nx");
    tIniFile ini;
    ini.Init(path.c_str(), nullptr);
    ASSERT_EQ(ini.WriteString("s", "k", "w"), 1);
    // A last line with no line end, even of one byte, is kept and gains "\n" on rewrite.
    EXPECT_EQ(testsupport::readFile(path), "[s]\nk=w\nx\n");
}

TEST_F(IniFileTest, Reads) {
    std::string path = dir.file("reads.ini");
    testsupport::writeFile(path, "top=1\n[s]\nempty=\nnum= 42x\nneg=-7\nyes=yes\ntwo=2\n; c\n");
    tIniFile ini;
    ini.Init(path.c_str(), "s");
    // An empty value is returned as "", not replaced by the fallback; only a missing key or
    // section takes the fallback, and a null fallback gives "".
    EXPECT_EQ(read(ini, "s", "empty", "default"), "");
    EXPECT_EQ(read(ini, "s", "missing", "default"), "default");
    EXPECT_EQ(read(ini, "s", "missing", nullptr), "");
    EXPECT_EQ(read(ini, "missing", "num", "default"), "default");
    EXPECT_EQ(read(ini, "S", "NUM", nullptr), "42x");
    // A null key lists the key names of the section, each followed by a comma; the null section
    // means the default "s", and the raw "; c" line is left out.
    EXPECT_EQ(read(ini, nullptr, nullptr, "default"), "empty,num,neg,yes,two,");
    EXPECT_EQ(read(ini, "missing", nullptr, "default"), "default");
    // Leading blanks are skipped and digits read until the first other character, so " 42x" gives
    // 42 and "yes" gives 0; only a missing key takes the default.
    EXPECT_EQ(ini.ReadInteger("s", "num", 5), 42);
    EXPECT_EQ(ini.ReadInteger("s", "neg", 5), -7);
    EXPECT_EQ(ini.ReadInteger("s", "yes", 5), 0);
    EXPECT_EQ(ini.ReadInteger("s", "missing", 5), 5);
    // "yes" counts as 0 whatever the default; non-zero numbers, negative ones included, count as
    // 1.
    EXPECT_EQ(ini.ReadBool("s", "yes", 1), 0);
    EXPECT_EQ(ini.ReadBool("s", "two", 0), 1);
    EXPECT_EQ(ini.ReadBool("s", "neg", 0), 1);
    EXPECT_EQ(ini.ReadBool("s", "missing", 1), 1);
    EXPECT_EQ(ini.ReadBool("s", "missing", 0), 0);

    tAutoArray<tString> sections;
    // The unnamed section comes first, as "", even though it holds only "top".
    ini.ReadSections(sections);
    ASSERT_EQ(sections.GetCount(), 2);
    EXPECT_STREQ(sections[0]->c_str(), "");
    EXPECT_STREQ(sections[1]->c_str(), "s");
    tAutoArray<tString> keys;
    // Unlike the comma list above, ReadKeys also returns an entry for the raw "; c" line, with an
    // empty name.
    ini.ReadKeys("S", keys);
    std::vector<std::string> names;
    for (int i = 0; i < keys.GetCount(); ++i)
        names.push_back(keys[i]->c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "num", "neg", "yes", "two", ""}));
}

TEST_F(IniFileTest, InitBindsAndKeeps) {
    std::string path = dir.file("bind.ini");
    testsupport::writeFile(path, "[main]\nk=v\n");
    tIniFile ini;
    // The folder is lower case, so the folded "bind.ini" is the file written above.
    ini.Init((dir.path() + "/BIND.INI").c_str(), "main");
    EXPECT_STREQ(ini.FileName().c_str(), path.c_str()); // names are folded to lower case
    // Null arguments keep the bound file and default section rather than clearing them.
    ini.Init(nullptr, nullptr);
    EXPECT_STREQ(ini.FileName().c_str(), path.c_str());
    EXPECT_STREQ(ini.DefaultSection().c_str(), "main");
    EXPECT_EQ(read(ini, nullptr, "k", "?"), "v");
}

TEST_F(IniFileTest, WritesCreateAndUseTheDefaultSection) {
    std::string path = dir.file("new.ini");
    tIniFile ini;
    ini.Init(path.c_str(), "main");
    // The file does not exist yet; the write creates it with just the new section.
    ASSERT_EQ(ini.WriteString("sec", "key", "value"), 1);
    EXPECT_EQ(testsupport::readFile(path), "[sec]\nkey=value\n");
    // A null section writes to the default section "main", which is appended after "sec"; a null
    // value is written as an empty one.
    ASSERT_EQ(ini.WriteString(nullptr, "k", nullptr), 1);
    ASSERT_EQ(ini.WriteInteger(nullptr, "n", -12), 1);
    ASSERT_EQ(ini.WriteBool("sec", "b", 1), 1);
    EXPECT_EQ(testsupport::readFile(path), "[sec]\nkey=value\nb=1\n[main]\nk=\nn=-12\n");
    EXPECT_EQ(ini.ReadInteger(nullptr, "n", 0), -12);

    // A line break would turn the rest of a name or value into lines of their own.
    ASSERT_EQ(ini.WriteString("sec\n[evil]", "key", "v\nx=1\r\n[evil2]"), 1);
    // Names and values are cut at the first line break: a fresh load finds key = v in sec and no
    // evil or evil2 section.
    tIniFile other;
    other.Init(path.c_str(), nullptr);
    EXPECT_EQ(read(other, "sec", "key", "?"), "v");
    EXPECT_EQ(read(other, "evil", "x", "none"), "none");
    EXPECT_EQ(read(other, "evil2", nullptr, "none"), "none");
    // A null key writes nothing and returns 0.
    EXPECT_EQ(ini.WriteString("sec", nullptr, "v"), 0);
}

TEST_F(IniFileTest, RemovalsRewriteTheFile) {
    std::string path = dir.file("remove.ini");
    testsupport::writeFile(path, "[a]\nk=1\nj=2\n[b]\nx=3\n[A]\nk=4\n");
    tIniFile ini;
    ini.Init(path.c_str(), "b");
    // "[A]" was merged into "[a]" at load, so its k (value 4) is the one k deleted here, matched
    // without regard to case.
    ASSERT_EQ(ini.DeleteKey("a", "K"), 1);
    EXPECT_EQ(withoutTrailingBlanks(testsupport::readFile(path)), "[a]\nj=2\n[b]\nx=3\n");
    // A null section means the default "b".
    ASSERT_EQ(ini.EraseSection(nullptr), 1);
    EXPECT_EQ(withoutTrailingBlanks(testsupport::readFile(path)), "[a]\nj=2\n");
    // The file started as 7 lines of 4 bytes, 28 in all; after both shrinking writes it is still
    // padded to 28.
    EXPECT_EQ(testsupport::readFile(path).size(), 28u);
}

TEST_F(IniFileTest, OverlayIsSearchedFirst) {
    std::string mainPath = dir.file("main.ini");
    std::string customPath = dir.file("custom.ini");
    testsupport::writeFile(mainPath, "[s]\nk=main\nonly=main\n[t]\nx=main\n");
    testsupport::writeFile(customPath, "[s]\nk=custom\n[t]\ny=custom\n");
    tIniFile ini;
    ini.Init(mainPath.c_str(), nullptr);
    // Passing 1 loads the file as the overlay (CustomSections) beside the main sections rather
    // than replacing them.
    ASSERT_TRUE(ini.loadini(customPath.c_str(), 1));
    // The third argument picks where to look: 3 searches the overlay then the main file, 2 only
    // the overlay, 1 only the main file, and 4 finds nothing here.
    EXPECT_STREQ(ini.GetSecKey("s", "k", 3)->value.c_str(), "custom");
    EXPECT_STREQ(ini.GetSecKey("s", "k", 2)->value.c_str(), "custom");
    EXPECT_STREQ(ini.GetSecKey("s", "k", 1)->value.c_str(), "main");
    EXPECT_STREQ(ini.GetSecKey("s", "only", 3)->value.c_str(), "main");
    EXPECT_EQ(ini.GetSecKey("s", "only", 2), nullptr);
    EXPECT_EQ(ini.GetSecKey("t", "y", 1), nullptr);
    EXPECT_STREQ(ini.GetSecKey("t", "x", 3)->value.c_str(), "main");
    EXPECT_EQ(ini.GetSecKey("s", "k", 4), nullptr);
    // DeleteSecKey matches without regard to case and removes the key from both lists, so even the
    // combined search then finds nothing.
    ini.DeleteSecKey("S", "k");
    EXPECT_EQ(ini.GetSecKey("s", "k", 3), nullptr);
    ini.DeleteSec("t");
    // DeleteSec removed "t" from both lists, leaving only "s" in each.
    EXPECT_EQ(ini.CustomSections().GetCount(), 1);
    EXPECT_EQ(ini.Sections().GetCount(), 1);
}

TEST_F(IniFileTest, RewriteByAnotherProcessIsSeen) {
    std::string path = dir.file("changed.ini");
    testsupport::writeFile(path, "[s]\nk=1\n");
    setTime(path, 1000000000);
    tIniFile ini;
    ini.Init(path.c_str(), nullptr);
    EXPECT_EQ(read(ini, "s", "k", "?"), "1");
    // The rewrite comes from a shell process, not through the object, so only the file's new time
    // can tell the object to reload.
    ASSERT_EQ(testsupport::run("printf '[s]\\nk=2\\n' > " + path), 0);
    // The times are set 100 seconds apart so the change is seen even if both writes fall in the
    // same second.
    setTime(path, 1000000100);
    EXPECT_EQ(read(ini, "s", "k", "?"), "2");
    // CurrentTime reports the modification time of the file as last loaded.
    EXPECT_EQ(ini.CurrentTime(), 1000000100);
}

TEST_F(IniFileTest, ExclusiveLockElsewhere) {
    std::string path = dir.file("locked.ini");
    testsupport::writeFile(path, "[s]\nk=before\n");
    tIniFile loaded;
    loaded.Init(path.c_str(), nullptr);

    // The holder keeps an exclusive lock on the file until release().
    testsupport::LockHolder holder(path);
    ASSERT_TRUE(holder.holding());
    // Reads fall back: a new object to the default, a loaded one to what it holds.
    tIniFile fresh;
    fresh.Init(path.c_str(), nullptr);
    EXPECT_EQ(read(fresh, "s", "k", "default"), "default");
    EXPECT_EQ(read(loaded, "s", "k", "default"), "before");

    // A write retries until the lock is gone. Each attempt opens the file; opens seen while
    // the lock is still held are attempts that met it, and only then is it let go.
    OpenWatch watch(path);
    ASSERT_TRUE(watch.ok());
    int result = -1;
    // WriteString blocks while it retries, so it runs on its own thread; result is read only after
    // join.
    std::thread writer([&] { result = loaded.WriteString("s", "k", "after"); });
    // Three opens seen before release() prove at least two attempts met the lock, whether or not
    // the first open came from the writer.
    const bool retried = watch.waitForOpens(3, 10000);
    holder.release();
    writer.join();
    EXPECT_TRUE(retried) << "the writer never met the lock";
    EXPECT_EQ(result, 1);
    // "[s]\nk=before\n" is 13 bytes and "[s]\nk=after\n" 12, so one blank pads the file.
    EXPECT_EQ(testsupport::readFile(path), "[s]\nk=after\n "); // padded to the old length
}

TEST_F(IniFileTest, DefaultObjectsShareTheCache) {
    // One default file per process: its folder lives as long as the process, and goes with it.
    static LowerCaseDir home;
    // The marker in the name makes this the default INI file, so objects bound to it use the
    // shared cache.
    std::string path = home.file(std::string(kDefaultMarker) + ".ini");
    testsupport::writeFile(path, "[s]\nk=1\n");
    setTime(path, 1100000000);
    tIniFile first;
    first.Init(path.c_str(), "s");
    ASSERT_TRUE(first.IsDefault());
    EXPECT_EQ(read(first, nullptr, "k", "?"), "1");

    // Changed behind the cache's back with the same time: the second object does not read it.
    testsupport::writeFile(path, "[s]\nk=2\n");
    // The time is put back to the same second, so the cache sees no change and the second object
    // gets the cached "1".
    setTime(path, 1100000000);
    tIniFile second;
    second.Init(path.c_str(), "s");
    EXPECT_TRUE(second.IsDefault());
    EXPECT_EQ(read(second, nullptr, "k", "?"), "1");

    // A new time: the next read reloads, and the other object takes the cache it left.
    setTime(path, 1100000100);
    // The new time makes this read reload from disk, and the cache now holds "2".
    EXPECT_EQ(read(second, nullptr, "k", "?"), "2");
    testsupport::writeFile(path, "[s]\nk=3\n");
    setTime(path, 1100000100);
    // The file says 3 with the same time, yet first reads "2": it uses the cache that second's
    // reload left.
    EXPECT_EQ(read(first, nullptr, "k", "?"), "2");

    // A write goes to the cache as well.
    ASSERT_EQ(first.WriteString(nullptr, "k", "4"), 1);
    tIniFile third;
    third.Init(path.c_str(), nullptr);
    EXPECT_EQ(read(third, "s", "k", "?"), "4");

    tIniFile ordinary;
    std::string other = dir.file("ordinary.ini");
    testsupport::writeFile(other, "[s]\nk=o\n");
    // A name without the marker is an ordinary file outside the cache.
    ordinary.Init(other.c_str(), nullptr);
    EXPECT_FALSE(ordinary.IsDefault());
}

} // namespace
