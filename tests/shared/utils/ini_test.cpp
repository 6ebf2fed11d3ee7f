/*
 * Tests the CIniFileA document (loading and saving through streams, case-blind lookups, edits,
 * renames, removals and merging) and the utils::ini::IniFile wrapper that reads typed values and
 * saves to a named file. The helpers saved and roundTrip turn a document into text through
 * operator<< and load text through operator>>, so most expectations compare whole saved texts. The
 * document tests show which of several repeated sections or keys a call reaches, where added lines
 * go, and that line breaks in names or values cannot create new lines. The file tests cover typed
 * parsing, comment and blank lines counted as keys, and how Save replaces the file on disk,
 * including its permission, symbolic-link, full-disk and read-only outcomes.
 */
#include "utils/ini.h"
#include "utils/inifilea.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>
#include <sys/stat.h>

#include "testsupport.h"

namespace {

// Serialises the document exactly as it would be saved.
std::string saved(const CIniFileA& doc) {
    std::ostringstream out;
    out << doc;
    return out.str();
}

// Loads the text into a fresh document and returns its saved form, so any normalisation Load makes
// shows up in the result.
std::string roundTrip(const std::string& text) {
    CIniFileA doc;
    std::istringstream in(text);
    in >> doc;
    return saved(doc);
}

// The name becomes the test name suffix, so it must hold only letters, digits and underscores.
struct DialectCase {
    const char* name;
    std::string input;
    std::string output; // what Save writes after Load
};

class Dialect : public testing::TestWithParam<DialectCase> {};

// The saved text must equal the expected output exactly.
TEST_P(Dialect, LoadThenSave) {
    EXPECT_EQ(roundTrip(GetParam().input), GetParam().output);
}

// Load, save, load, save: the second save gives the bytes of the first.
TEST_P(Dialect, SavedTextIsStable) {
    const std::string once = roundTrip(GetParam().input);
    EXPECT_EQ(roundTrip(once), once);
}

// The rows of bytes outside ASCII; the rest of the table is shared with the wide document
// (inifilew_test.cpp).
INSTANTIATE_TEST_SUITE_P(
    Table, Dialect,
    testing::Values(DialectCase{"ByteOrderMarkHidesFirstHeaderButKeepsIt",
                                "\xEF\xBB\xBF[s]\nk=v\n[t]\nq=1\n",
                                "\xEF\xBB\xBF[s]\nk=v\n[t]\nq=1\n"},
                    DialectCase{"NonAsciiBytesKept", "[R\xE9sum\xE9]\n\xD0\x9F=\xC3\xA9\n",
                                "[R\xE9sum\xE9]\n\xD0\x9F=\xC3\xA9\n"}),
    [](const testing::TestParamInfo<DialectCase>& info) { return info.param.name; });

TEST(IniDocument, LookupIgnoresAsciiCaseAndSurroundingBlanks) {
    CIniFileA doc;
    // The third header uses bytes above 0x7F, so the lookups below can show how case folding
    // treats them.
    std::istringstream in("[Agent]\nExtrasHash=abc\n[\xC9t\xE9]\nk=1\n");
    doc.Load(in);
    EXPECT_EQ(doc.GetKeyValue("AGENT", "extrashash"), "abc");
    EXPECT_EQ(doc.GetKeyValue(" \tagent\t ", "  EXTRASHASH "), "abc");
    // Only the ASCII letters fold: "K" finds "k" inside the non-ASCII section.
    EXPECT_EQ(doc.GetKeyValue("\xC9t\xE9", "K"), "1");
    // 0xC9 and 0xE9 differ only in the bit that ASCII case folding would flip, yet they do not
    // match, so bytes above 0x7F are compared as they are.
    EXPECT_EQ(doc.GetKeyValue("\xE9t\xE9", "k"), ""); // letters outside ASCII match exactly
    EXPECT_EQ(doc.GetKeyValue("agent", "missing"), "");
    EXPECT_EQ(doc.GetKeyValue("missing", "k"), "");
}

TEST(IniDocument, FirstOfRepeatedSectionsAndKeysIsFound) {
    std::istringstream in("[s]\nk=1\nk=2\n[S]\nk=3\nonly=4\n");
    CIniFileA doc;
    doc.Load(in);
    // The first k of the first [s] wins over the later k=2 and over [S].
    EXPECT_EQ(doc.GetKeyValue("s", "k"), "1");
    EXPECT_EQ(doc.GetKeyValue("s", "only"), ""); // the second [S] is never consulted
    // The write goes to the same first k that lookups find; k=2 and the second [S] stay untouched,
    // and the stored key keeps its original lower-case spelling.
    doc.SetKeyValue("S", "K", "x");
    EXPECT_EQ(saved(doc), "[s]\nk=x\nk=2\n[S]\nk=3\nonly=4\n");
}

TEST(IniDocument, CommentedHeaderStartsASection) {
    std::istringstream in("[s]\na=1\n;[old]\nb=2\n");
    CIniFileA doc;
    doc.Load(in);
    // The ";[old]" line ends section s, so b is not found there.
    EXPECT_EQ(doc.GetKeyValue("s", "b"), "");
    ASSERT_EQ(doc.GetSections().size(), 2u);
    EXPECT_EQ(doc.GetSections()[1]->GetSectionName(), ";[old]");
    EXPECT_TRUE(doc.GetSections()[1]->IsComment());
    // The commented header still works as a section name, with its semicolon, for lookups.
    EXPECT_EQ(doc.GetKeyValue(";[old]", "b"), "2");
}

TEST(IniDocument, SetAddsAtTheEnd) {
    std::istringstream in("[a]\nx=1\n\n[b]\ny=2\n");
    CIniFileA doc;
    doc.Load(in);
    // A new key goes after the last line of its section, here after the blank line, not straight
    // after x=1.
    doc.SetKeyValue("a", "new", "n");
    doc.SetKeyValue("c", "k", "v");
    // "Y" replaces y without changing the stored key name, and the blanks inside the value are
    // kept.
    doc.SetKeyValue("b", "Y", " spaced ");
    EXPECT_EQ(saved(doc), "[a]\nx=1\n\nnew=n\n[b]\ny= spaced \n[c]\nk=v\n");
}

TEST(IniDocument, LineBreaksInValuesAndNamesCannotAddLines) {
    CIniFileA doc;
    // Every name and value is cut at its first line break: "value\n[evil]..." keeps only "value",
    // and "a\r\nb=2" keeps only "a".
    doc.SetKeyValue("s", "k", "value\n[evil]\ninjected=1");
    doc.SetKeyValue("s", "cr", "a\r\nb=2");
    doc.SetKeyValue("t\n[evil2]", "key\nx=1", "v");
    doc.AddSection("u\r\nv=1")->AddKey("w\n[x]", false)->SetValue("ok");
    EXPECT_EQ(saved(doc), "[s]\nk=value\ncr=a\n[t]\nkey=v\n[u]\nw=ok\n");
    // Lookups cut the same way, so setting again finds what the first set made.
    doc.SetKeyValue("t\n[evil2]", "key\nx=1", "w");
    // The second set found the sections already made, so no fourth one was added.
    EXPECT_EQ(doc.GetSections().size(), 3u);
    EXPECT_EQ(doc.GetKeyValue("t", "key"), "w");

    CIniFileA back;
    // Reloading the saved text shows that none of the cut-off parts became sections or keys.
    std::istringstream in(saved(doc));
    back.Load(in);
    EXPECT_EQ(back.GetSection("evil"), nullptr);
    EXPECT_EQ(back.GetSection("evil2"), nullptr);
    EXPECT_EQ(back.GetKeyValue("s", "injected"), "");
}

TEST(IniDocument, RenameRules) {
    std::istringstream in("[a]\nx=1\ny=2\n[b]\n");
    CIniFileA doc;
    doc.Load(in);
    // A new name that matches an existing section while ignoring case is refused, even when that
    // section is the one being renamed.
    EXPECT_FALSE(doc.RenameSection("a", "A")); // differs only in case
    EXPECT_FALSE(doc.RenameSection("a", "b"));
    EXPECT_FALSE(doc.RenameSection("missing", "c"));
    // The new name is trimmed to "c"; in the saved text the renamed section, and below the renamed
    // key, come after their siblings.
    EXPECT_TRUE(doc.RenameSection("a", " c "));
    // The key rule is the same: "Y" matches the existing y.
    EXPECT_FALSE(doc.RenameKey("c", "x", "Y"));
    EXPECT_FALSE(doc.RenameKey("c", "missing", "z"));
    EXPECT_FALSE(doc.RenameKey("missing", "x", "z"));
    EXPECT_TRUE(doc.RenameKey("c", "x", "z"));
    EXPECT_EQ(saved(doc), "[b]\n[c]\ny=2\nz=1\n");
}

TEST(IniDocument, RemoveFirstMatches) {
    std::istringstream in("[a]\nk=1\nk=2\n[a]\nk=3\n[b]\n");
    CIniFileA doc;
    doc.Load(in);
    // The key name is trimmed and compared without case, and only the first of the two k lines
    // goes.
    doc.GetSection("a")->RemoveKey(" K ");
    EXPECT_EQ(doc.GetKeyValue("a", "k"), "2");
    // Removing "A" takes away only the first [a], so the lookup reaches the second copy and its
    // k=3.
    doc.RemoveSection("A");
    EXPECT_EQ(doc.GetKeyValue("a", "k"), "3");
    doc.RemoveSection("missing");
    CIniFileA::CIniSectionA* b = doc.GetSection("b");
    // Removal by pointer takes out that exact section.
    doc.RemoveSection(b);
    EXPECT_EQ(saved(doc), "[a]\nk=3\n");
    doc.RemoveAllSections();
    // With no sections left the saved text is empty.
    EXPECT_EQ(saved(doc), "");
}

TEST(IniDocument, MergeAppendsSections) {
    CIniFileA doc;
    std::istringstream first("[a]\nk=1\n");
    first >> doc;
    std::istringstream more("x=kept\n[a]\nk=2\nj=3\n[c]\nq=4\n");
    // Reading into CIniMergeA appends the new text to the existing document instead of replacing
    // it; the repeated [a] is added as a separate section.
    more >> CIniFileA::CIniMergeA(doc);
    EXPECT_EQ(doc.GetKeyValue("a", "j"), ""); // the added copy of [a] is not reached
    EXPECT_EQ(doc.GetKeyValue("c", "q"), "4");
    // A line before the merged text's first header stays where it stood, in no entry.
    EXPECT_EQ(doc.GetKeyValue("a", "x"), "");
    // The saved text keeps every merged line in order, including the second [a].
    EXPECT_EQ(saved(doc), "[a]\nk=1\nx=kept\n[a]\nk=2\nj=3\n[c]\nq=4\n");
    std::istringstream replace("[z]\n");
    // A plain operator>> replaces the whole document.
    replace >> doc;
    EXPECT_EQ(saved(doc), "[z]\n");
}

TEST(IniDocument, TrimFunctions) {
    std::string text = " \tabc\t ";
    // Each function strips only the characters in the given set: LTrim from the left, RTrim from
    // the right, Trim from both ends.
    LTrim(text, " \t");
    EXPECT_EQ(text, "abc\t ");
    RTrim(text, " \t");
    EXPECT_EQ(text, "abc");
    text = "\r\n\r\n";
    Trim(text, "\r\n");
    // A string made only of trimmed characters ends up empty.
    EXPECT_EQ(text, "");
}

class IniFileTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    // Declared after dir so that dir already exists when this initialiser calls dir.file.
    std::string path = dir.file("agent.ini");
};

TEST_F(IniFileTest, TypedReads) {
    testsupport::writeFile(path, "[T]\nspaces=   \ntab=\t7\ntext=  hello world  \n"
                                 "mixed=12abc\nletters=abc\nbig=4294967296\nneg=-5\n"
                                 "wrap=4294967297\nlist=a, b,,c,\none=1\n");
    utils::ini::IniFile ini(path);
    // A value of blanks only counts as missing, so every typed read returns its default.
    EXPECT_EQ(ini.getStringValue("t", "spaces", "dflt"), "dflt");
    EXPECT_EQ(ini.getIntegerValue("t", "spaces", 9), 9);
    EXPECT_EQ(ini.getBooleanValue("t", "spaces", true), true);
    // The spaces around a value are removed but this leading tab survives, while the integer read
    // still parses 7 from it.
    EXPECT_EQ(ini.getStringValue("t", "tab"), "\t7");
    EXPECT_EQ(ini.getIntegerValue("t", "tab", 0), 7);
    EXPECT_EQ(ini.getValue("t", "text"), "hello world");
    EXPECT_EQ(ini.getStringValue("t", "text", "x"), "hello world");
    // Parsing stops at the first non-digit: "12abc" gives 12.
    EXPECT_EQ(ini.getIntegerValue("t", "mixed"), 12);
    // A value that is present but not a number gives 0, not the default 5, and so reads as false.
    EXPECT_EQ(ini.getIntegerValue("t", "letters", 5), 0);
    EXPECT_FALSE(ini.getBooleanValue("t", "letters", true));
    // 4294967296 is 2^32 and 4294967297 is 2^32 + 1; they give 0 and 1, so the value is reduced
    // modulo 2^32.
    EXPECT_EQ(ini.getIntegerValue("t", "big", 5), 0);
    EXPECT_FALSE(ini.getBooleanValue("t", "big", true));
    EXPECT_EQ(ini.getIntegerValue("t", "wrap"), 1);
    EXPECT_EQ(ini.getIntegerValue("t", "neg"), -5);
    EXPECT_TRUE(ini.getBooleanValue("t", "one", false));
    EXPECT_EQ(ini.getIntegerValue("t", "missing"), 0);
    EXPECT_EQ(ini.getIntegerValue("missing", "k", 21021), 21021);
    // The list splits on commas and keeps blanks inside items and an empty item between two
    // commas, but drops the empty item after the trailing comma.
    EXPECT_EQ(ini.getStringListValue("t", "list"), (std::vector<std::string>{"a", " b", "", "c"}));
    EXPECT_TRUE(ini.getStringListValue("t", "spaces").empty());
}

TEST_F(IniFileTest, ExistenceAndListing) {
    // The section holds a comment line and a blank line between two real keys.
    testsupport::writeFile(path, "[PRINTER_MAP_PORT2SPOOL]\nLPT1=HP\n; note\n\nCom2=Epson\n"
                                 ";[old]\n[Update]\nPORT=21030\n");
    utils::ini::IniFile ini(path);
    // Section names are trimmed and compared without case; verifySection follows the same rule.
    EXPECT_TRUE(ini.existSection(" printer_map_port2spool "));
    EXPECT_TRUE(ini.verifySection("UPDATE"));
    EXPECT_FALSE(ini.existSection("none"));
    EXPECT_TRUE(ini.existKey("update", "port"));
    // A comment line counts as a key whose name is the whole line.
    EXPECT_TRUE(ini.existKey("printer_map_port2spool", "; note"));
    EXPECT_FALSE(ini.existKey("update", "none"));
    EXPECT_FALSE(ini.existKey("none", "port"));
    // With true the key names come back lower-cased; the comment line and the blank line (as "")
    // are listed in their places.
    EXPECT_EQ(ini.getKeys("PRINTER_MAP_PORT2SPOOL", true),
              (std::vector<std::string>{"lpt1", "; note", "", "com2"}));
    EXPECT_EQ(ini.getKeys("PRINTER_MAP_PORT2SPOOL", false),
              (std::vector<std::string>{"LPT1", "; note", "", "Com2"}));
    EXPECT_TRUE(ini.getKeys("none", false).empty());
    // Section names keep their case as written, and the commented header appears as a section.
    EXPECT_EQ(ini.getSections(),
              (std::vector<std::string>{"PRINTER_MAP_PORT2SPOOL", ";[old]", "Update"}));
}

TEST_F(IniFileTest, OneShotPortIsRemovedAndSaved) {
    // A comment line before the first header, after one more line of junk, tests that text outside
    // any section survives saving.
    const std::string original = "; settings\n[UPDATE]\nPORT=21030\nOTHER=1\n[AGENT]\n"
                                 "EXTRASHASH=abc\n";
    testsupport::writeFile(path, "junk before\n" + original);
    utils::ini::IniFile ini(path);
    ASSERT_TRUE(ini.existKey("UPDATE", "PORT"));
    EXPECT_EQ(ini.getIntegerValue("UPDATE", "PORT", 0), 21030);
    // Only the PORT line goes; every other line is written back as read.
    ini.removeKey("UPDATE", "PORT");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(testsupport::readFile(path),
              "junk before\n; settings\n[UPDATE]\nOTHER=1\n[AGENT]\nEXTRASHASH=abc\n");
}

// What the profile-write handler does with a user's file: the key is replaced (removed,
// then set) and the file saved; every line it does not understand stays, byte for byte, and
// a second write gives the same file.
TEST_F(IniFileTest, ProfileWriteKeepsLinesItDoesNotUnderstand) {
    // Windows line ends, lines that are neither keys nor headers, and a header followed by extra
    // text.
    const std::string before = "# written by hand\r\n"
                               "[Printer]\r\n"
                               "Model=X1\r\n"
                               "just a word\r\n"
                               "   indented word\r\n"
                               "=orphan value\r\n"
                               "; note\r \r\n"
                               "\r\n"
                               "[Other] trailing\r\n"
                               "Size=4\r\n";
    // The replaced key goes to the end of its section ("[Other] trailing" is no header).
    const std::string after = "# written by hand\n"
                              "[Printer]\n"
                              "just a word\n"
                              "   indented word\n"
                              "=orphan value\n"
                              "; note\r \n"
                              "\n"
                              "[Other] trailing\n"
                              "Size=4\n"
                              "model=X2\n";
    testsupport::writeFile(path, before);
    // Two full load-edit-save rounds must give the same bytes, so saving is stable.
    for (int save = 0; save < 2; ++save) {
        utils::ini::IniFile profile(path);
        const std::string section = "printer", key = "model";
        if (profile.existKey(section, key))
            profile.removeKey(section, key);
        // After the removal the key is new to its section, so it is added at the end with the
        // lower-case name given here.
        profile.SetValue(section, key, "X2");
        ASSERT_TRUE(profile.Save());
        EXPECT_EQ(testsupport::readFile(path), after) << "save " << save + 1;
    }
    utils::ini::IniFile back(path);
    EXPECT_EQ(back.getKeys("printer", false),
              (std::vector<std::string>{"; note\r", "", "Size", "model"}));
}

TEST_F(IniFileTest, MissingFileThenSaveCreatesIt) {
    utils::ini::IniFile ini;
    testing::internal::CaptureStdout();
    // Loading a missing file fails and prints an error line to stdout, captured here to check its
    // exact text.
    EXPECT_FALSE(ini.load(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] Error on load ini file " + path + "\n");
    EXPECT_EQ(ini.getStringValue("a", "b", "d"), "d");
    ini.SetValue("config", "loghttpfuncs", "1");
    ini.setIntegerValue("config", "n", -42);
    // Setting the same key again replaces its value in place instead of adding a line.
    ini.SetValue("config", "loghttpfuncs", "0");
    ASSERT_TRUE(ini.Save());
    // Save creates the file, with keys in the order they were first set and the integer written as
    // -42.
    EXPECT_EQ(testsupport::readFile(path), "[config]\nloghttpfuncs=0\nn=-42\n");
}

TEST_F(IniFileTest, RemovingTheFirstOfTwoKeysRevealsTheSecond) {
    testsupport::writeFile(path, "[s]\nk=1\nk=2\n");
    utils::ini::IniFile ini(path);
    // Names are compared without case, so "S" and "K" reach the first k; the second k becomes
    // visible.
    ini.removeKey("S", "K");
    EXPECT_EQ(ini.getValue("s", "k"), "2");
    // Removals of a missing section or key change nothing.
    ini.removeKey("none", "k");
    ini.removeKey("s", "none");
    EXPECT_EQ(ini.getKeys("s", false), std::vector<std::string>{"k"});
}

TEST_F(IniFileTest, FailedSecondLoadKeepsDocumentButTakesName) {
    testsupport::writeFile(path, "[s]\nk=1\n");
    utils::ini::IniFile ini(path);
    const std::string other = dir.file("other.ini");
    testing::internal::CaptureStdout();
    // The failed load keeps the loaded contents but takes the new name, so the save below writes
    // to other.ini.
    EXPECT_FALSE(ini.load(other));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ini.getValue("s", "k"), "1");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(testsupport::readFile(other), "[s]\nk=1\n");
}

// Lists every entry except "." and ".."; a folder that cannot be opened gives an empty list.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    return names;
}

TEST_F(IniFileTest, SaveReplacesWholeAndKeepsMode) {
    // The old file is far longer than the new content, so a save that only overwrote would leave
    // stale bytes.
    testsupport::writeFile(path, "[s]\nk=" + std::string(10000, 'x') + "\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    utils::ini::IniFile ini(path);
    ini.SetValue("s", "k", "short");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(testsupport::readFile(path), "[s]\nk=short\n");
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Mask 07777 also covers the setuid, setgid and sticky bits, so the full mode must be kept.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The folder holds only the saved file: nothing used during the save remains.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"agent.ini"}); // no leftovers
}

TEST_F(IniFileTest, SaveThroughASymbolicLinkReplacesTheTarget) {
    const std::string real = dir.file("real.ini");
    testsupport::writeFile(real, "[s]\nk=1\n");
    ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
    utils::ini::IniFile ini(path);
    ini.SetValue("s", "k", "2");
    ASSERT_TRUE(ini.Save());
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    // lstat looks at the link itself: it must still be a link, and the new content must be in its
    // target.
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(testsupport::readFile(real), "[s]\nk=2\n");
}

TEST_F(IniFileTest, SaveFailuresAreReported) {
    utils::ini::IniFile unnamed;
    unnamed.SetValue("s", "k", "v");
    // A document never given a file name cannot be saved.
    EXPECT_FALSE(unnamed.Save());

    testing::internal::CaptureStdout();
    // Constructing on a path that cannot be loaded prints an error; capturing stdout keeps it out
    // of the test log.
    utils::ini::IniFile inMissingFolder(dir.file("no/such/folder/x.ini"));
    testing::internal::GetCapturedStdout();
    inMissingFolder.SetValue("s", "k", "v");
    EXPECT_FALSE(inMissingFolder.Save());

    // A folder in the file's place is not replaced.
    const std::string folder = dir.file("folder.ini");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    testing::internal::CaptureStdout();
    utils::ini::IniFile onFolder(folder);
    testing::internal::GetCapturedStdout();
    onFolder.SetValue("s", "k", "v");
    // Save fails when a folder occupies the file's name, and the folder stays a folder below.
    EXPECT_FALSE(onFolder.Save());
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(IniFileTest, FailedWriteLeavesTheOldFileWhole) {
    const std::string original = "[s]\nk=" + std::string(3000, 'o') + "\n; keep me\n";
    testsupport::writeFile(path, original);
    // The child may write files of 100 bytes at most: the new contents cannot be written.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100, 100};
        // The limit is 100 bytes, while the new content is over 2000, so the write cannot
        // complete.
        setrlimit(RLIMIT_FSIZE, &limit);
        utils::ini::IniFile ini(path);
        ini.SetValue("s", "k", std::string(2000, 'n'));
        // The exit code is 0 only when Save reports failure.
        _exit(ini.Save() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "Save reported success";
    // The original 3000-byte file must be intact, with no partial content.
    EXPECT_EQ(testsupport::readFile(path), original);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"agent.ini"});
}

using testsupport::ordinaryGroup;
using testsupport::ordinaryUser;
using testsupport::statusInChild;

// 0 when the profile could be rewritten with k=2, 1 when Save answered false.
int saveTwo(const std::string& file) {
    // Stdout is captured so any load error printed for the file stays out of the test log.
    testing::internal::CaptureStdout();
    utils::ini::IniFile ini(file);
    testing::internal::GetCapturedStdout();
    ini.SetValue("s", "k", "2");
    return ini.Save() ? 0 : 1;
}

// Replacing the file through a new one must not get round the file's own permission: a file
// its user may not write stays as it is, and Save says so.
TEST_F(IniFileTest, SaveLeavesAFileTheUserMayNotWrite) {
    // The temporary folder gets 0755 so the ordinary user can reach files inside it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string box = dir.file("box");
    ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
    // The user owns the folder, so creating a new file beside the profile is possible; only the
    // 0444 on the file forbids the write.
    ASSERT_EQ(chown(box.c_str(), ordinaryUser(), ordinaryGroup()), 0);
    const std::string file = box + "/ro.ini";
    testsupport::writeFile(file, "[s]\nk=1\n");
    ASSERT_EQ(chown(file.c_str(), ordinaryUser(), ordinaryGroup()), 0);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);

    // 1 is saveTwo's answer for a refused Save, and the file and folder must be unchanged.
    EXPECT_EQ(statusInChild([&] { return saveTwo(file); }, true), 1);
    EXPECT_EQ(testsupport::readFile(file), "[s]\nk=1\n");
    EXPECT_EQ(namesIn(box), std::vector<std::string>{"ro.ini"});
}

// A file the user may write in a folder that takes no new file is rewritten in place.
TEST_F(IniFileTest, SaveWritesInPlaceWhenTheFolderTakesNoNewFile) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string box = dir.file("box");
    ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
    const std::string file = box + "/rw.ini";
    testsupport::writeFile(file, "[s]\n; kept\nk=1\n");
    ASSERT_EQ(chown(file.c_str(), ordinaryUser(), ordinaryGroup()), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // The folder becomes 0555 while the user owns the 0640 file, so the file can be written but no
    // new entry can be made beside it.
    ASSERT_EQ(chmod(box.c_str(), 0555), 0);

    const int status = statusInChild([&] { return saveTwo(file); }, true);
    // The folder mode is restored before any expectation can end the test.
    chmod(box.c_str(), 0755);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testsupport::readFile(file), "[s]\n; kept\nk=2\n");
    EXPECT_EQ(namesIn(box), std::vector<std::string>{"rw.ini"});
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Writing in place keeps the file's own mode.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A profile name from the wire may name something that is no file: a FIFO would block the
// load until someone writes to it, a device such as /dev/zero would never end its first line.
// Neither is read; the load fails at once.
TEST_F(IniFileTest, OnlyRegularFilesAreLoaded) {
    const std::string fifo = dir.file("pipe.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int status = statusInChild(
        [&] {
            alarm(5); // a load that blocks ends the child
            testing::internal::CaptureStdout();
            utils::ini::IniFile profile;
            const bool fifoLoaded = profile.load(fifo);
            testing::internal::GetCapturedStdout();
            CIniFileA document;
            document.SetKeyValue("s", "k", "kept");
            // The document already holds s/k; it must survive the failed load of /dev/zero
            // unchanged.
            const bool zeroLoaded = document.Load("/dev/zero", false);
            return !fifoLoaded && !zeroLoaded && document.GetKeyValue("s", "k") == "kept" ? 0 : 1;
        },
        false);
    EXPECT_EQ(status, 0);
}

TEST_F(IniFileTest, LongFileNamesCanBeSaved) {
    // The name is 254 bytes, close to the usual 255-byte limit for one name, so Save cannot rely
    // on a name built by lengthening this one.
    const std::string name = dir.file(std::string(250, 'n') + ".ini");
    testsupport::writeFile(name, "[s]\n");
    utils::ini::IniFile ini(name);
    ini.SetValue("s", "k", "v");
    EXPECT_TRUE(ini.Save());
    EXPECT_EQ(testsupport::readFile(name), "[s]\nk=v\n");
}

TEST_F(IniFileTest, ValueWithLineFeedStaysOneKey) {
    utils::ini::IniFile ini;
    testing::internal::CaptureStdout();
    // The file does not exist yet, so the load fails; its error output is captured.
    ini.load(path);
    testing::internal::GetCapturedStdout();
    // The value is cut at the first line feed, so the saved file has one section and one key.
    ini.SetValue("profile", "name", "Bob\n[UPDATE]\nPORT=1");
    ASSERT_TRUE(ini.Save());
    utils::ini::IniFile back(path);
    EXPECT_EQ(back.getSections(), std::vector<std::string>{"profile"});
    EXPECT_EQ(back.getValue("profile", "name"), "Bob");
}

} // namespace
