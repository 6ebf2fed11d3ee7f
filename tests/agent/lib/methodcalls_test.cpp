/*
 * Exercises methodcalls::methodCall and methodCall2 by building tVariantList parameters, mostly
 * texts, and flattening the answers into strings. The tests cover decoding base64 into a file
 * whose folders get created, reading an XML file back as one text, listing the folders and files
 * of a path and mask, the fixed drive entry, and numbers that answer nothing. Listings come back
 * in the folder's own order, so triples() compares them as sets. File work happens in a TempDir
 * per test, and one test changes the global glbMaxStringSize and restores it after the call.
 */
#include "methodcalls.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "stringz.h"
#include "testsupport.h"
#include "tvariant.h"
#include "utils/base64.h"

namespace {

using Result = std::vector<std::string>; // each value as text: 'C' as is, 'N' as "N:<value>"

void addText(tVariantList& list, const std::string& text) {
    auto* value = new tVariant;
    value->ValueType('C');
    value->AsString() = text.c_str();
    list.Add(value);
}

void addNumber(tVariantList& list, double number) {
    auto* value = new tVariant;
    value->ValueType('N');
    value->AsNumber() = number;
    list.Add(value);
}

void fill(tVariantList& list, const std::vector<std::string>& values) {
    for (const std::string& value : values)
        addText(list, value);
}

Result flatten(const tVariantList& list) {
    Result out;
    for (int i = 0; i < list.GetCount(); ++i) {
        const tVariant& value = *list[i];
        // Numbers are cut to whole values through long long, so 1.5 would read N:1. Any other type
        // shows as ? and its letter, so a wrong type fails in the comparison.
        if (value.GetType() == 'C')
            out.push_back(value.AsString().c_str());
        else if (value.GetType() == 'N')
            out.push_back("N:" + std::to_string(static_cast<long long>(value.AsNumber())));
        else
            out.push_back(std::string("?") + value.GetType());
    }
    return out;
}

Result call2(int method, const std::vector<std::string>& params) {
    tVariantList list;
    fill(list, params);
    tVariantList result;
    methodcalls::methodCall2(method, list, result);
    return flatten(result);
}

// Result triples as a set: a listing comes in the folder's own order.
std::set<std::tuple<std::string, std::string, std::string>> triples(const Result& result) {
    std::set<std::tuple<std::string, std::string, std::string>> set;
    // Because of i + 2 < size, a trailing group of one or two values is dropped here; the listing
    // tests check result.size() separately.
    for (size_t i = 0; i + 2 < result.size(); i += 3)
        set.emplace(result[i], result[i + 1], result[i + 2]);
    return set;
}

TEST(MethodCalls, SaveAsBmpMakesTheFoldersAndWritesTheDecodedBytes) {
    testsupport::TempDir dir;
    const std::string bytes = testsupport::randomBytes(1000, 7);
    const std::string base64 = utils::base64::encode(bytes);
    const std::string target = dir.file("new/nested/folder/image.bmp");
    tVariantList params;
    fill(params, {target, base64});
    // None of the target's three parent folders exists yet, so the call has to create them.
    methodcalls::methodCall(methodcalls::kSaveAsBmp, params);
    // The reference decoder reads the same text.
    testsupport::writeFile(dir.file("image.b64"), base64);
    // The system base64 -d gives an independent decoding of the same text to compare against.
    ASSERT_EQ(testsupport::run("base64 -d '" + dir.file("image.b64") + "' > '" +
                               dir.file("reference") + "'"),
              0);
    EXPECT_EQ(testsupport::readFile(target), testsupport::readFile(dir.file("reference")));
    EXPECT_EQ(testsupport::readFile(target), bytes);

    // An existing file is replaced; decoding stops at the padding.
    tVariantList again;
    // Decoding stops at the =, so ZGVm is ignored, and the 1000-byte file from before is replaced
    // by three bytes.
    fill(again, {target, "YWJj=ZGVm"});
    methodcalls::methodCall(methodcalls::kSaveAsBmp, again);
    EXPECT_EQ(testsupport::readFile(target), "abc");
}

TEST(MethodCalls, SaveAsBmpIgnoresShortListsOtherNumbersAndNonTexts) {
    testsupport::TempDir dir;
    const std::string target = dir.file("x.bmp");
    tVariantList shortList;
    fill(shortList, {target});
    methodcalls::methodCall(methodcalls::kSaveAsBmp, shortList);
    tVariantList other;
    fill(other, {target, "YWJj"});
    methodcalls::methodCall(methodcalls::kSaveAsBmp + 1, other);
    // Neither the one-parameter list nor the other method number creates the file.
    EXPECT_NE(access(target.c_str(), F_OK), 0);

    tVariantList numberData;
    addText(numberData, target);
    addNumber(numberData, 12);
    // With a number as the data the file is still created, but it stays empty.
    methodcalls::methodCall(methodcalls::kSaveAsBmp, numberData);
    EXPECT_EQ(testsupport::readFile(target), ""); // no text: nothing decoded

    tVariantList numberPath;
    addNumber(numberPath, 1);
    addText(numberPath, "YWJj");
    // With a number as the path there is no file name; the test only checks that the call returns.
    methodcalls::methodCall(methodcalls::kSaveAsBmp, numberPath); // no path: nothing written
}

TEST(MethodCalls, LoadXmlFileAnswersOneText) {
    testsupport::TempDir dir;
    // The 13 bytes include a NUL after </a>, and the answer ends at that NUL.
    testsupport::writeFile(dir.file("doc.xml"), std::string("<a>x</a>\0<b/>", 13));
    testsupport::writeFile(dir.file("empty.xml"), "");
    testsupport::writeFile(dir.file("plain.xml"), "<root attr='1'>text</root>\n");
    // A FIFO has no size to read; the answer is expected at once as an empty text.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, Result>> cases = {
        {dir.file("doc.xml"), {"<a>x</a>"}},
        {dir.file("plain.xml"), {"<root attr='1'>text</root>\n"}},
        {dir.file("empty.xml"), {""}},
        {dir.file("missing.xml"), {""}},
        {dir.path(), {""}},       // a folder
        {dir.file("fifo"), {""}}, // answered at once, no size to read
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(call2(methodcalls::kXmlViewerSet, {name}), expected) << name;
    // With no parameters no value comes back at all, while a missing file still answers one empty
    // text.
    EXPECT_EQ(call2(methodcalls::kXmlViewerSet, {}), Result{});
}

TEST(MethodCalls, LoadXmlFileFoldsTheNameToLowerCase) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("lower.xml"), "lower");
    testsupport::writeFile(dir.file("Mixed.XML"), "mixed");
    // An upper-case name finds the lower-case file, and a mixed-case name that exists as given is
    // found too.
    EXPECT_EQ(call2(methodcalls::kXmlViewerSet, {dir.file("LOWER.XML")}), Result{"lower"});
    EXPECT_EQ(call2(methodcalls::kXmlViewerSet, {dir.file("Mixed.XML")}), Result{"mixed"});
}

TEST(MethodCalls, LoadXmlFileBeyondOneTextAllocatesNothing) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("big.xml"), std::string(64, 'x'));
    const int32_t saved = glbMaxStringSize;
    // With the limit at 64, a 64-byte file no longer fits, and the answer is one empty text.
    glbMaxStringSize = 64;
    const Result result = call2(methodcalls::kXmlViewerSet, {dir.file("big.xml")});
    // Restored right after the call, so later tests run with the usual limit.
    glbMaxStringSize = saved;
    EXPECT_EQ(result, Result{""});
}

class Listing : public testing::Test {
protected:
    void SetUp() override {
        // Two folders and three files of 1, 2 and 3 bytes, so the sizes in a listing tell the
        // files apart.
        for (const char* folder : {"sub1", "sub2"})
            ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
        testsupport::writeFile(dir.file("a.txt"), "a");
        testsupport::writeFile(dir.file("bb.txt"), "bb");
        testsupport::writeFile(dir.file("ccc.dat"), "ccc");
    }

    static std::string number(long long value) { return "N:" + std::to_string(value); }
    // Gives the local modification time as YYYYMMDD HH:MM:SS, the form a file entry carries.
    static std::string zenol(const std::string& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        std::tm local{};
        localtime_r(&info.st_mtime, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &local);
        return text;
    }
    // A folder entry carries its size as an unsigned int and its modification time as a raw int32
    // number rather than as text.
    std::tuple<std::string, std::string, std::string> folder(const std::string& name) {
        struct stat info {};
        stat(dir.file(name).c_str(), &info);
        return {name, number(static_cast<unsigned int>(info.st_size)),
                number(static_cast<int32_t>(info.st_mtime))};
    }
    std::tuple<std::string, std::string, std::string> file(const std::string& name,
                                                           long long size) {
        return {name, number(size), zenol(dir.file(name))};
    }

    testsupport::TempDir dir;
};

TEST_F(Listing, FoldersWithoutDotEntries) {
    const auto expected = std::set{folder("sub1"), folder("sub2")};
    for (int method : {methodcalls::kRequestRemoteDir, methodcalls::kRequestRemoteDir2}) {
        // Eight parameters with the path and mask at index 5; two folders give 6 values, with no .
        // or .. entry.
        const Result result = call2(method, {"", "", "", "", "", dir.path() + "/*", "", ""});
        EXPECT_EQ(result.size(), 6u);
        EXPECT_EQ(triples(result), expected);
        // The mask's suffix, and "*.*", which also matches the dot entries.
        EXPECT_EQ(triples(call2(method, {"", "h", "", "S", "", dir.path() + "/", "", "*.*"})),
                  expected);
    }
    EXPECT_EQ(call2(methodcalls::kRequestRemoteDir, {"", "", "", "", "", dir.path() + "/none*"}),
              Result{}); // a short list
    // z* matches no entry, so even with a full parameter list the answer is empty.
    EXPECT_EQ(
        call2(methodcalls::kRequestRemoteDir, {"", "", "", "", "", dir.path() + "/z*", "", ""}),
        Result{});
}

TEST_F(Listing, FilesWithTheirLocalTimes) {
    const auto expected = std::set{file("a.txt", 1), file("bb.txt", 2), file("ccc.dat", 3)};
    for (int method : {methodcalls::kRequestRemoteFiles, methodcalls::kRequestRemoteFiles2}) {
        // Four parameters with the path and mask at index 1; three files give 9 values.
        const Result result = call2(method, {"", dir.path() + "/*", "", ""});
        EXPECT_EQ(result.size(), 9u);
        EXPECT_EQ(triples(result), expected);
        EXPECT_EQ(triples(call2(method, {"", dir.path() + "/", "", "*.txt"})),
                  (std::set{file("a.txt", 1), file("bb.txt", 2)}));
    }
    // Three parameters are too few, and no value comes back.
    EXPECT_EQ(call2(methodcalls::kRequestRemoteFiles, {"", dir.path() + "/*", ""}), Result{});
}

TEST_F(Listing, ParametersThatAreNoTextCountAsEmpty) {
    tVariantList params;
    addText(params, "");
    // The number at index 1 counts as an empty text, so the mask is empty and nothing is listed.
    addNumber(params, 1);
    addText(params, "");
    addText(params, "");
    tVariantList result;
    methodcalls::methodCall2(methodcalls::kRequestRemoteFiles, params, result);
    EXPECT_EQ(result.GetCount(), 0); // an empty mask lists nothing
}

TEST(MethodCalls, FixedDriveListAndUnknownNumbers) {
    // The drive list is fixed: one triple of an empty text, [LOCAL] and 3, whatever the parameters
    // are.
    EXPECT_EQ(call2(methodcalls::kListDrives, {}), (Result{"", "[LOCAL]", "3"}));
    EXPECT_EQ(call2(methodcalls::kListDrives, {"anything", "at all"}),
              (Result{"", "[LOCAL]", "3"}));
    // An unknown number, and kSaveAsBmp sent through methodCall2, both answer no values.
    EXPECT_EQ(call2(12345, {"x"}), Result{});
    EXPECT_EQ(call2(methodcalls::kSaveAsBmp, {"x", "YWJj"}), Result{});
}

} // namespace
