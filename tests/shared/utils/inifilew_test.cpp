/*
 * Runs the byte document CIniFileA and the wide document CIniFileW through one typed suite.
 * Kind<Document> gives each one's text, stream and merge types, plus conversions between the ASCII
 * test strings and that text. saved and loadText send a document through its stream operators. The
 * shared dialect table is checked both as Load-then-Save output and as unchanged by a second round
 * trip. Further typed tests cover lookups, edits, renames, removals, merging and files, and the
 * last two, for the wide document alone, switch the process locale to show when multibyte file
 * text converts.
 */
#include "utils/inifilea.h"
#include "utils/inifilew.h"

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "testsupport.h"

namespace {

// What a test needs to drive either document with the same texts (ASCII in the tables).
template <class Document> struct Kind;

// Byte document: the test strings already are its text, so both conversions return their argument.
template <> struct Kind<CIniFileA> {
    using Text = std::string;
    using In = std::istringstream;
    using Out = std::ostringstream;
    using Merge = CIniFileA::CIniMergeA;
    static Text text(std::string const& s) { return s; }
    static std::string bytes(Text const& t) { return t; }
};

template <> struct Kind<CIniFileW> {
    using Text = std::wstring;
    using In = std::wistringstream;
    using Out = std::wostringstream;
    using Merge = CIniFileW::CIniMergeW;
    // Widens each char to one wchar_t, which keeps the character only for ASCII; every string
    // these tests pass through here is ASCII.
    static Text text(std::string const& s) { return Text(s.begin(), s.end()); }
    // Goes back through wstr_to_str, whose result depends on the process locale (see Conversions);
    // for the ASCII texts used here it gives the same bytes.
    static std::string bytes(Text const& t) { return wstr_to_str(t); }
};

// Streams the document through operator<< and returns bytes, so every assertion compares
// std::string whichever document is tested.
template <class Document> std::string saved(Document const& doc) {
    typename Kind<Document>::Out out;
    out << doc;
    return Kind<Document>::bytes(out.str());
}

// Reads the text through operator>>; tests reuse one document across several calls because a plain
// load drops what was there before.
template <class Document> void loadText(Document& doc, std::string const& text) {
    typename Kind<Document>::In in(Kind<Document>::text(text));
    in >> doc;
}

// Typed fixture whose helpers t and b turn test strings into the document's text and back, so one
// test body serves both kinds.
template <class Document> class IniDocuments : public testing::Test {
protected:
    using K = Kind<Document>;
    static typename K::Text t(std::string const& s) { return K::text(s); }
    static std::string b(typename K::Text const& s) { return K::bytes(s); }
};

using Documents = testing::Types<CIniFileA, CIniFileW>;
// Every TYPED_TEST below runs once with each of the two documents.
TYPED_TEST_SUITE(IniDocuments, Documents);

// One table for both documents: what Save writes after Load. Nothing of a file is lost: every
// line either document does not understand comes back as read, in its place. Rows with bytes
// outside ASCII are the byte document's own (ini_test.cpp).
struct DialectCase {
    // Streamed after a failing expectation so the row that failed can be found.
    char const* name;
    std::string input;
    std::string output;
};

// Built once on first use and shared by LoadThenSaveTable and SavedTextIsStable.
const std::vector<DialectCase>& dialectCases() {
    // The rows pin these rules: a key line loses blanks around the key and before the '=', but its
    // value keeps its own ("  key  =  value \t" gives "key=  value \t"). Headers are trimmed
    // inside and out. A carriage return right before a line feed is dropped, and a missing final
    // line feed is added. Everything else comes back byte for byte.
    static const std::vector<DialectCase> cases = {
        {"CanonicalIsByteExact", "[A]\nk=v\n; note\n\nx= spaced value \n[B]\n;[old]\nq=1\n",
         "[A]\nk=v\n; note\n\nx= spaced value \n[B]\n;[old]\nq=1\n"},
        {"BlanksAroundEquals", "[s]\n  key  =  value \t\n", "[s]\nkey=  value \t\n"},
        {"HeaderTrimmed", "  [ Sec One ]  \n", "[Sec One]\n"},
        {"EmptyHeader", "[]\na=1\n", "[]\na=1\n"},
        {"LinesBeforeFirstHeaderKept", "k=v\n; c\n\n[s]\na=b\n", "k=v\n; c\n\n[s]\na=b\n"},
        {"CommentedHeaderFirstIsKept", ";[off]\nk=v\n; c\n[s]\n", ";[off]\nk=v\n; c\n[s]\n"},
        {"CommentedHeaderAfterASection", "[s]\n;[old]\nq=1\n", "[s]\n;[old]\nq=1\n"},
        {"CommentedHeaderWithBlanksKept", "[s]\n  ; [ off ]  \nk=v\n", "[s]\n  ; [ off ]  \nk=v\n"},
        {"CommentKeptAsRead", "[s]\n;note \t\n\t; indented\n", "[s]\n;note \t\n\t; indented\n"},
        {"CommentEndingInCarriageReturnAndBlank", "[s]\n; note\r \nk=v\n", "[s]\n; note\r \nk=v\n"},
        {"LineStartingWithEqualsKept", "[s]\n=v\n  =w\nk=\n", "[s]\n=v\n  =w\nk=\n"},
        {"EmptyValue", "[s]\nk=\n", "[s]\nk=\n"},
        {"SeveralEquals", "[s]\nk=a=b=c\n", "[s]\nk=a=b=c\n"},
        {"LineWithoutEqualsKept", "[s]\njunk\nk=v\n", "[s]\njunk\nk=v\n"},
        {"IndentedWordKept", "[s]\n   word\t\nk=v\n", "[s]\n   word\t\nk=v\n"},
        {"BlankLineOfBlanksKept", "[s]\n \t \nk=v\n", "[s]\n \t \nk=v\n"},
        {"HeaderWithCommentIsNoHeaderButKept", "[a]\nx=1\n[b] ; note\ny=2\n",
         "[a]\nx=1\n[b] ; note\ny=2\n"},
        {"HeaderWithCommentHoldingEquals", "[a]\n[b] ; n=1\n", "[a]\n[b] ; n=1\n"},
        {"CarriageReturnsGo", "[s]\r\nk=v\r\n\r\n", "[s]\nk=v\n\n"},
        {"CrlfFileKeepsEveryLine",
         "; top\r\n[s]\r\nk = v\r\n  junk\r\n=x\r\n; c \r\n\r\n;[off]\r\n",
         "; top\n[s]\nk= v\n  junk\n=x\n; c \n\n;[off]\n"},
        {"LastLineWithoutLineFeed", "[s]\nk=v", "[s]\nk=v\n"},
        {"RepeatedSectionsAndKeysStay", "[s]\nk=1\nk=2\n[S]\nk=3\n", "[s]\nk=1\nk=2\n[S]\nk=3\n"},
        {"BlankLinesKept", "[s]\n\n\nk=v\n\n[t]\n", "[s]\n\n\nk=v\n\n[t]\n"},
        {"TabsIndentation", "\t[s]\n\tk\t=\tv\n", "[s]\nk=\tv\n"},
        {"EmptyInput", "", ""},
    };
    return cases;
}

// Each row loads into a fresh document, so no row sees another's content.
TYPED_TEST(IniDocuments, LoadThenSaveTable) {
    for (DialectCase const& c : dialectCases()) {
        TypeParam doc;
        loadText(doc, c.input);
        EXPECT_EQ(saved(doc), c.output) << c.name;
    }
}

// Load, save, load, save: the second save gives the bytes of the first.
TYPED_TEST(IniDocuments, SavedTextIsStable) {
    // Checks that Save output stays as it is on a second round trip: "k = v" becomes "k= v" once
    // and then stays so.
    for (DialectCase const& c : dialectCases()) {
        TypeParam first;
        loadText(first, c.input);
        const std::string once = saved(first);
        TypeParam second;
        loadText(second, once);
        EXPECT_EQ(saved(second), once) << c.name;
    }
}

// Lines kept as read are no entries: lookups, listings and removals pass them by, and a
// rename or removal of the entries around them leaves them in place.
TYPED_TEST(IniDocuments, KeptLinesAreNoEntries) {
    TypeParam doc;
    // "top" comes before any header, so only [s] is a section. Inside it, "junk", "=junk" and "
    // word" are kept lines ahead of the one real key k.
    loadText(doc, "top\n[s]\njunk\n=junk\n  word\nk=v\n");
    EXPECT_EQ(doc.GetSections().size(), 1u);
    auto* section = doc.GetSection(this->t("s"));
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->GetKey(this->t("junk")), nullptr);
    EXPECT_EQ(section->GetKey(this->t("")), nullptr);
    EXPECT_EQ(section->GetKey(this->t("word")), nullptr);
    // Kept lines still take slots in GetKeys, in file order: [0] "junk", [1] "=junk", [2] "
    // word", [3] k=v.
    EXPECT_TRUE(section->GetKeys()[0]->IsUnknown());
    EXPECT_FALSE(section->GetKeys()[3]->IsUnknown());
    // Removal by pointer can drop a kept line; here "=junk" goes.
    section->RemoveKey(section->GetKeys()[1].get());
    // No key named junk exists, so this appends a new entry after k=v and leaves the kept line
    // "junk" alone.
    doc.SetKeyValue(this->t("s"), this->t("junk"), this->t("now a key"));
    EXPECT_EQ(saved(doc), "top\n[s]\njunk\n  word\nk=v\njunk=now a key\n");
    // A renamed commented-out header is written under its new name, no longer as read.
    loadText(doc, "[a]\n  ;[old]\nq=1\n");
    // Loading replaced everything. The lookup of ";[old]" matches the line with its two leading
    // blanks, since names are compared after trimming, and the renamed line is written without
    // them.
    EXPECT_TRUE(doc.RenameSection(this->t(";[old]"), this->t(";[new]")));
    EXPECT_EQ(saved(doc), "[a]\n;[new]\nq=1\n");
    // With every section gone nothing is written, not even a line feed.
    doc.RemoveAllSections();
    EXPECT_EQ(saved(doc), "");
}

TYPED_TEST(IniDocuments, Lookups) {
    TypeParam doc;
    // Names match regardless of case and of surrounding blanks and tabs. With duplicates the first
    // match wins, so s/k gives 1, and "only", which sits in the later [S], is not reached through
    // "s".
    loadText(doc, "[Agent]\nExtrasHash=abc\n[s]\nk=1\nk=2\n[S]\nk=3\nonly=4\n");
    EXPECT_EQ(this->b(doc.GetKeyValue(this->t("AGENT"), this->t("extrashash"))), "abc");
    EXPECT_EQ(this->b(doc.GetKeyValue(this->t(" \tagent\t "), this->t("  EXTRASHASH "))), "abc");
    // A missing key or section gives empty text, the same as a key with an empty value.
    EXPECT_EQ(this->b(doc.GetKeyValue(this->t("agent"), this->t("missing"))), "");
    EXPECT_EQ(this->b(doc.GetKeyValue(this->t("missing"), this->t("k"))), "");
    EXPECT_EQ(this->b(doc.GetKeyValue(this->t("s"), this->t("k"))), "1");
    EXPECT_EQ(this->b(doc.GetKeyValue(this->t("s"), this->t("only"))), ""); // first [s] only
    EXPECT_EQ(doc.GetSection(this->t("missing")), nullptr);
    ASSERT_NE(doc.GetSection(this->t("s")), nullptr);
    EXPECT_EQ(doc.GetSection(this->t("s"))->GetKey(this->t("missing")), nullptr);
    // [s] and [S] stay separate entries, three sections in all.
    EXPECT_EQ(doc.GetSections().size(), 3u);
}

TYPED_TEST(IniDocuments, SettingAndAdding) {
    TypeParam doc;
    loadText(doc, "[a]\nx=1\n[b]\ny=2\n");
    // A new key goes to the end of its section and a missing section to the end of the document.
    // An existing key, found without regard to case, gets the new value but keeps its written name
    // y.
    doc.SetKeyValue(this->t("a"), this->t("new"), this->t("n"));
    doc.SetKeyValue(this->t("c"), this->t("k"), this->t("v"));
    doc.SetKeyValue(this->t("b"), this->t("Y"), this->t(" spaced "));
    // AddSection trims its name, so " d " is written as [d]. With true the line is kept as given
    // and written without brackets or '=', as "; remark" and ";[off]" show.
    doc.AddSection(this->t(" d "))->AddKey(this->t("; remark"), true);
    doc.AddSection(this->t(";[off]"), true);
    EXPECT_EQ(saved(doc), "[a]\nx=1\nnew=n\n[b]\ny= spaced \n[c]\nk=v\n[d]\n; remark\n;[off]\n");
}

TYPED_TEST(IniDocuments, LineBreaksCannotAddLines) {
    TypeParam doc;
    // Each name and value is cut at its first carriage return or line feed, so only "value" is
    // stored and no extra header or key reaches the saved text.
    doc.SetKeyValue(this->t("s"), this->t("k"), this->t("value\n[evil]\ninjected=1"));
    doc.SetKeyValue(this->t("t\n[evil2]"), this->t("key\nx=1"), this->t("v"));
    doc.AddSection(this->t("u\r\nv=1"))->AddKey(this->t("w\n[x]"), false)->SetValue(this->t("ok"));
    EXPECT_EQ(saved(doc), "[s]\nk=value\n[t]\nkey=v\n[u]\nw=ok\n");
}

TYPED_TEST(IniDocuments, RenameRules) {
    TypeParam doc;
    loadText(doc, "[a]\nx=1\ny=2\n[b]\n");
    // A rename fails if the new name, compared without case, already names a section, including
    // the same one ("a" to "A"), or if the old name is missing.
    EXPECT_FALSE(doc.RenameSection(this->t("a"), this->t("A")));
    EXPECT_FALSE(doc.RenameSection(this->t("a"), this->t("b")));
    EXPECT_FALSE(doc.RenameSection(this->t("missing"), this->t("c")));
    // The new name is trimmed, so " c " becomes c.
    EXPECT_TRUE(doc.RenameSection(this->t("a"), this->t(" c ")));
    EXPECT_FALSE(doc.RenameKey(this->t("c"), this->t("x"), this->t("Y")));
    EXPECT_FALSE(doc.RenameKey(this->t("c"), this->t("missing"), this->t("z")));
    EXPECT_FALSE(doc.RenameKey(this->t("missing"), this->t("x"), this->t("z")));
    // Keys follow the same rules within their section.
    EXPECT_TRUE(doc.RenameKey(this->t("c"), this->t("x"), this->t("z")));
    // Renamed entries end up last: [c] now follows [b], and z=1 follows y=2.
    EXPECT_EQ(saved(doc), "[b]\n[c]\ny=2\nz=1\n");
}

TYPED_TEST(IniDocuments, RemoveFirstMatches) {
    TypeParam doc;
    loadText(doc, "[a]\nk=1\nk=2\n[a]\nk=3\n[b]\n");
    // Removal by name trims and ignores case, and takes only the first match: k=1 goes, so k=2 is
    // now the answer.
    doc.GetSection(this->t("a"))->RemoveKey(this->t(" K "));
    EXPECT_EQ(this->b(doc.GetKeyValue(this->t("a"), this->t("k"))), "2");
    // Only the first [a] goes, so lookups now reach the second one, which holds k=3.
    doc.RemoveSection(this->t("A"));
    EXPECT_EQ(this->b(doc.GetKeyValue(this->t("a"), this->t("k"))), "3");
    // A name that matches nothing changes nothing.
    doc.RemoveSection(this->t("missing"));
    doc.RemoveSection(doc.GetSection(this->t("b")));
    EXPECT_EQ(saved(doc), "[a]\nk=3\n");
    doc.GetSection(this->t("a"))->RemoveAllKeys();
    EXPECT_EQ(saved(doc), "[a]\n");
    doc.RemoveAllSections();
    EXPECT_EQ(saved(doc), "");
}

TYPED_TEST(IniDocuments, MergeAppendsSections) {
    TypeParam doc;
    loadText(doc, "[a]\nk=1\n");
    typename Kind<TypeParam>::In more(this->t("x=before\n[a]\nk=2\nj=3\n[c]\nq=4\n"));
    // The merged sections are appended, so a second [a] appears rather than being combined with
    // the first. Lookups stop at the first [a], which has no j.
    more >> typename Kind<TypeParam>::Merge(doc);
    EXPECT_EQ(this->b(doc.GetKeyValue(this->t("a"), this->t("j"))), "");
    EXPECT_EQ(this->b(doc.GetKeyValue(this->t("c"), this->t("q"))), "4");
    EXPECT_EQ(this->b(doc.GetKeyValue(this->t("a"), this->t("x"))), "");
    // A line before the merged text's first header stays where it stood, in no entry.
    EXPECT_EQ(saved(doc), "[a]\nk=1\nx=before\n[a]\nk=2\nj=3\n[c]\nq=4\n");
    // A plain load afterwards replaces the merged content as well.
    loadText(doc, "[z]\n");
    EXPECT_EQ(saved(doc), "[z]\n");
}

TYPED_TEST(IniDocuments, TrimFunctions) {
    auto text = this->t(" \tabc\t ");
    // The second argument is a set of characters: any run of spaces and tabs at that end goes.
    LTrim(text, this->t(" \t"));
    EXPECT_EQ(this->b(text), "abc\t ");
    RTrim(text, this->t(" \t"));
    EXPECT_EQ(this->b(text), "abc");
    // A text made only of characters to strip ends up empty.
    text = this->t("\r\n\r\n");
    Trim(text, this->t("\r\n"));
    EXPECT_EQ(this->b(text), "");
}

TYPED_TEST(IniDocuments, Files) {
    testsupport::TempDir dir;
    std::string path = dir.file("doc.ini");
    // Mixed line ends and no final line feed on disk; Save writes line feeds only and ends with
    // one.
    testsupport::writeFile(path, "; top\n[s]\r\nk = v\r\n; note\n[t]\nx=1");
    TypeParam doc;
    ASSERT_TRUE(doc.Load(this->t(path)));
    EXPECT_EQ(this->b(doc.GetKeyValue(this->t("t"), this->t("x"))), "1");
    doc.SetKeyValue(this->t("t"), this->t("y"), this->t("2"));
    ASSERT_TRUE(doc.Save(this->t(path)));
    EXPECT_EQ(testsupport::readFile(path), "; top\n[s]\nk= v\n; note\n[t]\nx=1\ny=2\n");

    // A file that cannot be read leaves the document as it was, merge or not.
    EXPECT_FALSE(doc.Load(this->t(dir.file("missing.ini"))));
    // A directory and a FIFO with no writer must fail as well; the FIFO case can only finish if
    // Load refuses it without waiting for a writer.
    EXPECT_FALSE(doc.Load(this->t(dir.path())));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(doc.Load(this->t(dir.file("fifo"))));
    EXPECT_EQ(saved(doc), "; top\n[s]\nk= v\n; note\n[t]\nx=1\ny=2\n");
    // Save reports false when the target folder does not exist.
    EXPECT_FALSE(doc.Save(this->t(dir.file("no/such/folder.ini"))));
}

// ---------------------------------------------------------------------------------------------
// The wide document alone

// Sets the locale of the process for the life of the object.
class ScopedLocale {
public:
    // The string setlocale returns may be overwritten by a later call, so it is copied into
    // previous before the new locale is set.
    explicit ScopedLocale(char const* name) : previous(std::setlocale(LC_ALL, nullptr)) {
        // ok tells whether the locale exists on this machine; tests assert it before relying on
        // it.
        ok = std::setlocale(LC_ALL, name) != nullptr;
    }
    // Puts the saved locale back even when ok is false.
    ~ScopedLocale() { std::setlocale(LC_ALL, previous.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool ok = false;

private:
    std::string previous;
};

TEST(IniWide, Conversions) {
    EXPECT_EQ(wstr_to_str(L"plain"), "plain");
    EXPECT_EQ(str_to_wstr("plain"), L"plain");
    EXPECT_EQ(wstr_to_str(L""), "");
    // In the "C" locale a character outside ASCII ends the conversion.
    EXPECT_EQ(wstr_to_str(L"ab\u00E9c"), "ab");
    // The literal is split so that c is not read as more hex digits of the \xE9 escape.
    EXPECT_EQ(str_to_wstr("ab\xE9"
                          "c"),
              L"ab");
    {
        // Scoped so the "C" locale returns before the test ends.
        ScopedLocale utf8("C.UTF-8");
        ASSERT_TRUE(utf8.ok);
        // Every character converted whole: no byte cut, no zeros behind.
        EXPECT_EQ(wstr_to_str(L"ab\u00E9c\u20AC"), "ab\xC3\xA9"
                                                   "c\xE2\x82\xAC");
        EXPECT_EQ(str_to_wstr("ab\xC3\xA9"
                              "c\xE2\x82\xAC"),
                  L"ab\u00E9c\u20AC");
    }
}

TEST(IniWide, FilesThatDoNotConvert) {
    testsupport::TempDir dir;
    std::string path = dir.file("wide.ini");
    // The non-ASCII bytes in the value are what the wide document cannot convert in the "C"
    // locale.
    testsupport::writeFile(path, "[s]\nk=caf\xC3\xA9\n[t]\nx=1\n");
    CIniFileW doc;
    // Known content, to show that the failed Load leaves it as it was.
    loadText(doc, "[keep]\n");
    // Refused whole in the "C" locale, not read up to the byte that does not convert.
    EXPECT_FALSE(doc.Load(std::wstring(path.begin(), path.end())));
    EXPECT_EQ(saved(doc), "[keep]\n");

    doc.SetKeyValue(L"s", L"k", L"caf\u00E9");
    // Save also fails when a character cannot be converted, and the file keeps its earlier bytes.
    EXPECT_FALSE(doc.Save(std::wstring(path.begin(), path.end())));
    EXPECT_EQ(testsupport::readFile(path), "[s]\nk=caf\xC3\xA9\n[t]\nx=1\n"); // untouched

    // From here to the end of the test the process runs in C.UTF-8, where the same file loads and
    // a non-ASCII value saves.
    ScopedLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok);
    ASSERT_TRUE(doc.Load(std::wstring(path.begin(), path.end())));
    EXPECT_EQ(doc.GetKeyValue(L"s", L"k"), L"caf\u00E9");
    doc.SetKeyValue(L"t", L"x", L"\u20AC");
    ASSERT_TRUE(doc.Save(std::wstring(path.begin(), path.end())));
    EXPECT_EQ(testsupport::readFile(path), "[s]\nk=caf\xC3\xA9\n[t]\nx=\xE2\x82\xAC\n");
}

} // namespace
