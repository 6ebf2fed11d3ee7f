/*
 * Drives TProfileHook directly with profile messages on INI files in a per-test temporary folder.
 * Each helper fills one message, checks that exec returns 1, and hands back the message's answer.
 * The tests cover how writes create or edit a file, how reads fall back to defaults, and how
 * sections are listed. They also check the LogHttpFuncs key that switches a live agent's trace,
 * and which ids canExec takes.
 */
#include "tprofilehook.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "filehooks_fixtures.h"
#include "testsupport.h"

using namespace filehooks;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class ProfileTest : public ::testing::Test {
protected:
    // Returns the found text, or the fallback sent as sDefault when nothing usable is found.
    std::string readString(const std::string& path, const char* section, const char* key,
                           const char* fallback) {
        auto m = make<MESSAGE_VX_GETPROFILESTR>();
        m->sIniFile = path.c_str();
        m->sSection = section;
        m->sEntry = key;
        m->sDefault = fallback;
        EXPECT_EQ(profile.exec(m.get()), 1);
        return str(m->retorno);
    }
    int readInt(const std::string& path, const char* section, const char* key, int fallback) {
        auto m = make<MESSAGE_VX_GETPROFILEINT>();
        m->sIniFile = path.c_str();
        m->sSection = section;
        m->sEntry = key;
        m->nDefault = fallback;
        EXPECT_EQ(profile.exec(m.get()), 1);
        return m->retorno;
    }
    // Lists the file's section names as returned in vSessions.
    std::vector<std::string> sections(const std::string& path) {
        auto m = make<MESSAGE_VX_GETSECTIONSINIFILE>();
        m->sIniFile = path.c_str();
        EXPECT_EQ(profile.exec(m.get()), 1);
        return strings(m->vSessions);
    }
    // Turns the message's numeric retorno into a success flag.
    bool write(const std::string& path, const char* section, const char* key, const char* value) {
        auto m = make<MESSAGE_VX_WRITEPROFILESTR>();
        m->sIniFile = path.c_str();
        m->sSection = section;
        m->sEntry = key;
        m->sValue = value;
        EXPECT_EQ(profile.exec(m.get()), 1);
        return m->retorno != 0;
    }

    filehooks::TempDir dir;
    // Built without an agent, so LogHttpFuncs is an ordinary key here unless a test makes a
    // FakeAgent.
    TProfileHook profile;
};

TEST_F(ProfileTest, WriteMakesANewFileWithLowerCasedNames) {
    const std::string path = dir.file("new.ini");
    EXPECT_TRUE(write(path, "MySection", "MyKey", "Hello World"));
    // Section and key are lower-cased on write, but the value keeps its case. Reading them back in
    // upper case still finds them, so lookups ignore case.
    EXPECT_EQ(readFile(path), "[mysection]\nmykey=Hello World\n");
    EXPECT_EQ(readString(path, "MYSECTION", "MYKEY", "none"), "Hello World");
}

TEST_F(ProfileTest, WriteReplacesAKeyAndKeepsTheRestOfTheFile) {
    const std::string path = dir.file("app.ini");
    // A line before the first header belongs to no section, but stays in the file.
    writeFile(path, "top=kept\n[Main]\n; a comment\nName=old\nOther=1\n\n[Second]\nz=3\n");
    // "main" finds [Main] regardless of case. The old Name line is removed and name=new value is
    // appended after the section's blank line, just before [Second]. The comment and Other stay
    // where they were.
    EXPECT_TRUE(write(path, "main", "NAME", "new value"));
    EXPECT_EQ(readFile(path),
              "top=kept\n[Main]\n; a comment\nOther=1\n\nname=new value\n[Second]\nz=3\n");
    // An unknown section is appended as a new header at the end of the file.
    EXPECT_TRUE(write(path, "third", "k", "v"));
    EXPECT_EQ(readFile(path), "top=kept\n[Main]\n; a comment\nOther=1\n\nname=new "
                              "value\n[Second]\nz=3\n[third]\nk=v\n");
}

TEST_F(ProfileTest, WriteDropsADrivePrefix) {
    // The C: prefix is stripped on write, so the file lands at the plain path.
    EXPECT_TRUE(write("C:" + dir.file("d.ini"), "s", "k", "v"));
    EXPECT_EQ(readFile(dir.file("d.ini")), "[s]\nk=v\n");
}

TEST_F(ProfileTest, WriteThatCannotReachItsFileAnswersFalse) {
    // The write fails and creates none of the missing folders.
    EXPECT_FALSE(write(dir.file("missing/folder/x.ini"), "s", "k", "v"));
    EXPECT_FALSE(exists(dir.file("missing")));
}

// With an agent present, only a value of exactly "1" turns trace on. "yes" and "1 " turn it off,
// and in no case is a file written. The section and key match regardless of case.
TEST_F(ProfileTest, HttpTraceKeySwitchesTheAgentAndWritesNoFile) {
    FakeAgent agent;
    const std::string path = dir.file("trace.ini");
    EXPECT_TRUE(write(path, "CONFIG", "LogHttpFuncs", "1"));
    EXPECT_TRUE(agent.trace);
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(write(path, "config", "loghttpfuncs", "yes"));
    EXPECT_FALSE(agent.trace);
    EXPECT_TRUE(write(path, "config", "loghttpfuncs", "1 "));
    EXPECT_FALSE(agent.trace);
    EXPECT_FALSE(exists(path));
}

TEST_F(ProfileTest, HttpTraceKeyWithoutAnAgentIsAnOrdinaryKey) {
    const std::string path = dir.file("trace.ini");
    EXPECT_TRUE(write(path, "Config", "LogHttpFuncs", "1"));
    EXPECT_EQ(readFile(path), "[config]\nloghttpfuncs=1\n");
}

TEST_F(ProfileTest, ReadsTextsAndIntegersWithTheirDefaults) {
    const std::string path = dir.file("r.ini");
    // Values are trimmed, so "  Ondrel  " reads as Ondrel. An empty value gives the default for
    // both texts and integers. For integers, "12apples" reads its leading digits as 12, "abc"
    // gives 0 rather than the default, and -7 keeps its sign.
    writeFile(path, "[Data]\nname=  Ondrel  \nempty=\ncount=12apples\nword=abc\nneg=-7\n");
    EXPECT_EQ(readString(path, "data", "NAME", "dflt"), "Ondrel");
    EXPECT_EQ(readString(path, "Data", "empty", "dflt"), "dflt");
    EXPECT_EQ(readString(path, "Data", "missing", "dflt"), "dflt");
    EXPECT_EQ(readString(path, "Nope", "name", "dflt"), "dflt");
    EXPECT_EQ(readInt(path, "DATA", "count", 5), 12);
    EXPECT_EQ(readInt(path, "Data", "empty", 5), 5);
    EXPECT_EQ(readInt(path, "Data", "word", 5), 0);
    EXPECT_EQ(readInt(path, "Data", "neg", 5), -7);
    EXPECT_EQ(readInt(path, "Data", "missing", 5), 5);
}

TEST_F(ProfileTest, ReadsUseThePathAsGiven) {
    writeFile(dir.file("p.ini"), "[s]\nk=v\n");
    // Unlike a write, a read keeps the C: prefix, so it misses the file and returns the default.
    EXPECT_EQ(readString("C:" + dir.file("p.ini"), "s", "k", "default"), "default");
    EXPECT_EQ(readString(dir.file("missing.ini"), "s", "k", "default"), "default");
}

TEST_F(ProfileTest, SectionsComeInFileOrder) {
    const std::string path = dir.file("s.ini");
    // Names keep their case and file order, and alpha is listed even though it has no keys. A
    // missing file yields an empty list.
    writeFile(path, "[Zeta]\na=1\n[alpha]\n[Mid]\nb=2\n");
    EXPECT_EQ(sections(path), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
    EXPECT_TRUE(sections(dir.file("missing.ini")).empty());
}

TEST(ProfileCanExec, TakesExactlyTheFourProfileMessages) {
    // These four ids are taken; 117, 33118 and 0 are not. The family's exec answers 0 for a
    // FILEERROR message it does not take.
    for (unsigned short id : {115, 120, 32884, 33081})
        EXPECT_TRUE(TProfileHook::canExec(id)) << id;
    for (unsigned short id : {117, 33118, 0})
        EXPECT_FALSE(TProfileHook::canExec(id)) << id;
    TProfileHook profile;
    auto other = make<MESSAGE_VX_FILEERROR>();
    EXPECT_EQ(families::profile::exec(profile, other.get()), 0);
}

} // namespace
