/*
 * Checks tString, whose buffers (tStrRef) carry a share count, capacity, length and text, with one
 * static empty buffer, nullref, used for empty strings. Tests cover sizes chosen at construction,
 * sharing and copy-on-write across copies, moves, constant strings and threads, growth under the
 * global glbMaxStringSize limit, edits on sole and shared buffers, the reading helpers and their
 * failure texts, and the 256-entry case tables. Failures arrive as thrown tAssertException
 * pointers, which the local failureOf catches, reads and deletes.
 */
#include "stringz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vxbase.h"

namespace {

// The failure text raised by f, or "" when f raised none.
std::string failureOf(const std::function<void()>& f) {
    // Here an empty result means no failure. The exception arrives as a pointer and is deleted
    // once its text is copied.
    try {
        f();
    } catch (tAssertException* e) {
        std::string text = e->message ? e->message : "(null message)";
        delete e;
        return text;
    }
    return "";
}

std::string text(const tString& s) {
    return std::string(s.c_str(), s.Length());
}

int64_t count(const tString& s) {
    // Reads the buffer's atomic share count.
    return s.GetRef()->count.load();
}

bool onNullref(const tString& s) {
    // True when the string uses the static empty buffer rather than one of its own.
    return s.GetRef() == &tStrRef::nullref;
}

// Restores the process-wide size limit a test lowered.
class StringLimit : public ::testing::Test {
protected:
    // saved is read when the fixture is built, before the test body lowers the limit, and TearDown
    // restores it even when an assertion ends the test early.
    void TearDown() override { glbMaxStringSize = saved; }
    int32_t saved = glbMaxStringSize;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TEST(StringConstruct, Table) {
    struct Case {
        const char* name;
        std::function<tString()> make;
        std::string expected;
        int capacity; // 0: on the shared empty buffer
    };
    const char fixed[4] = {'w', 'x', 'y', 'z'}; // a field without a terminator
    // The cases give capacity = length + 2 for a text (abc gives 5), size + 1 when a size is
    // given, and n + 3 for room n (4 gives 7). A size counts the terminator, so size 5 keeps 4
    // characters and fill with size 1 keeps none. Zero or negative sizes and empty texts stay on
    // nullref.
    const std::vector<Case> cases = {
        {"default", [] { return tString(); }, "", 0},
        {"text", [] { return tString("abc"); }, "abc", 5},
        {"null text", [] { return tString((const char*)nullptr); }, "", 0},
        {"counted", [] { return tString("abcdef", (unsigned char)0, 3ul); }, "abc", 5},
        {"count 0 means whole text", [] { return tString("abcdef", (unsigned char)0, 0ul); },
         "abcdef", 8},
        {"counted keeps NUL bytes", [] { return tString("a\0b", (unsigned char)0, 3ul); },
         std::string("a\0b", 3), 5},
        {"size cuts", [] { return tString("abcdefgh", 5); }, "abcd", 6},
        {"size longer than text", [] { return tString("ab", 5); }, "ab", 4},
        {"size exactly text + 1", [] { return tString("abcd", 5); }, "abcd", 6},
        {"size with null text", [] { return tString((const char*)nullptr, 5); }, "", 6},
        {"size 0", [] { return tString("abc", 0); }, "", 0},
        {"size negative", [] { return tString("abc", -2); }, "", 0},
        {"unterminated field", [&] { return tString(fixed, 4); }, "wxy", 5},
        {"room", [] { return tString(4); }, "", 7},
        {"fill", [] { return tString(4, 'x'); }, "xxx", 7},
        {"size 1 fill", [] { return tString(1, 'x'); }, "", 4},
        {"room 0", [] { return tString(0); }, "", 0},
        {"room negative", [] { return tString(-3, 'x'); }, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tString s = c.make();
        EXPECT_EQ(text(s), c.expected);
        // Every string stays NUL-terminated at its length.
        EXPECT_EQ(s.c_str()[s.Length()], 0);
        if (c.capacity == 0) {
            EXPECT_TRUE(onNullref(s));
        } else {
            EXPECT_FALSE(onNullref(s));
            EXPECT_EQ(s.Capacity(), c.capacity);
            EXPECT_EQ(count(s), 1);
        }
        EXPECT_EQ(s.Type(), 0);
        EXPECT_FALSE(s.KeepCase());
    }
}

TEST(StringConstruct, HeapStringsUseTheirOwnOperators) {
    // Heap construction and deletion of a tString have to pair up without fault.
    tString* s = new tString("heap");
    EXPECT_EQ(text(*s), "heap");
    delete s;
}

// ---------------------------------------------------------------------------------------------
// Sharing

TEST(StringShare, ChangingACopyLeavesTheOriginal) {
    tString a("hello");
    tString b(a);
    EXPECT_EQ(a.GetRef(), b.GetRef());
    EXPECT_EQ(count(a), 2);

    // The first change on a shared buffer gives b a private copy; a keeps the original, and both
    // counts drop back to 1.
    b.Concat('!');
    EXPECT_EQ(text(a), "hello");
    EXPECT_EQ(text(b), "hello!");
    EXPECT_NE(a.GetRef(), b.GetRef());
    EXPECT_EQ(count(a), 1);
    EXPECT_EQ(count(b), 1);
}

// A count driven below zero (a fault elsewhere) is reported by the buffer's length: its text
// may be a password or a file's bytes, and the line reaches the console and the local log.
TEST(StringShare, ACountBelowZeroIsReportedWithoutTheText) {
    tString secret("hunter2-secret");
    tString holder(secret);
    secret.GetRef()->count.store(0); // as if a holder had been released twice
    testing::internal::CaptureStdout();
    const tString other("other");
    // Assigning drops holder's share of the zeroed buffer, which pushes its count below zero and
    // prints the report.
    holder = other;
    const std::string line = testing::internal::GetCapturedStdout();
    // Setting the count to 1 lets secret's own release at the end of the scope bring it to zero.
    secret.GetRef()->count.store(1);
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_NE(line.find("(14 bytes)"), std::string::npos) << line;
}

TEST(StringShare, AssignmentSharesAndReleases) {
    tString a("one");
    tString b("two");
    tString c(b);
    EXPECT_EQ(count(b), 2);
    c = a; // c leaves b's buffer for a's
    EXPECT_EQ(count(a), 2);
    EXPECT_EQ(count(b), 1);
    EXPECT_EQ(text(c), "one");
    // Self-assignment leaves the count as it was.
    c = c;
    EXPECT_EQ(count(a), 2);
    {
        tString d(a);
        EXPECT_EQ(count(a), 3);
    }
    EXPECT_EQ(count(a), 2);
}

TEST(StringShare, MoveTakesTheBufferAndEmptiesTheSource) {
    tString a("moved");
    tStrRef* r = a.GetRef();
    // The buffer changes hands without any count change, and the source is left on nullref.
    tString b(std::move(a));
    EXPECT_EQ(b.GetRef(), r);
    EXPECT_EQ(count(b), 1);
    EXPECT_TRUE(onNullref(a));
    tString c("x");
    c = std::move(b);
    EXPECT_EQ(c.GetRef(), r);
    EXPECT_TRUE(onNullref(b));
    EXPECT_EQ(text(c), "moved");
}

TEST(StringShare, EmptyStringsNeverTouchTheSharedEmptyBuffer) {
    {
        std::vector<tString> many(100);
        tString a("abc");
        // Each way of emptying a string returns it to nullref: assigning empty or null text,
        // removing from 0 to the end, and mpCleanUp.
        a = "";
        EXPECT_TRUE(onNullref(a));
        a = "abc";
        a = (const char*)nullptr;
        EXPECT_TRUE(onNullref(a));
        a = "abc";
        a.Remove(0, 0);
        EXPECT_TRUE(onNullref(a));
        a = "abc";
        a.mpCleanUp();
        EXPECT_TRUE(onNullref(a));
        for (auto& s : many) {
            // Copying and assigning empty strings must not count references on nullref.
            tString copy(s);
            s = copy;
            EXPECT_TRUE(onNullref(s));
        }
    }
    // After all of that, nullref still has count 0, capacity 1 and a NUL as its only byte.
    EXPECT_EQ(tStrRef::nullref.count.load(), 0);
    EXPECT_EQ(tStrRef::nullref.capacity, 1);
    EXPECT_EQ(tStrRef::nullref.length, 0);
    EXPECT_EQ(tStrRef::nullref.text[0], 0);
}

TEST(StringShare, UnlinkSharesAnotherBuffer) {
    tString a("shared");
    tString b("mine");
    // Unlink with a buffer makes the string share it and drop its own.
    b.Unlink(*a.GetRef());
    EXPECT_EQ(b.GetRef(), a.GetRef());
    EXPECT_EQ(count(a), 2);
    b.Unlink(*b.GetRef()); // its own buffer: nothing changes
    EXPECT_EQ(count(a), 2);
    // Unlinking onto nullref gives up b's share of a's buffer.
    b.Unlink(tStrRef::nullref);
    EXPECT_EQ(count(a), 1);
    EXPECT_TRUE(onNullref(b));
}

TEST(StringShare, CopiesOnManyThreadsKeepTheCountExact) {
    tString shared("across threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // Each iteration raises and lowers the shared count twice. A lost update would leave it
        // away from 1 once all threads have joined.
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; i++) {
                tString copy(shared);
                tString other;
                other = copy;
                if (i % 100 == 0) {
                    other.Concat('x'); // a private copy made while others share
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(count(shared), 1);
    EXPECT_EQ(text(shared), "across threads");
}

TEST(StringShare, ABufferCarryingALockIsLockedAroundEachStep) {
    // The system never gives a buffer a lock; one that has it must still work and be freed.
    tString a("locked");
    a.GetRef()->lock = new WebApp::CS__Lock_t;
    {
        tString b(a);
        b.Concat('!'); // copy-on-write step under the lock
        EXPECT_EQ(text(b), "locked!");
        tString c(a);
        c = b; // assignment drops a's reference under the lock
    }
    EXPECT_EQ(count(a), 1);
    a.Concat(std::string(100, 'x').c_str()); // grows in place; the lock moves with the block
    ASSERT_NE(a.GetRef()->lock, nullptr);
    // The lock's count is back to 0 once every step has ended.
    EXPECT_EQ(a.GetRef()->lock->count(), 0);
    // 6 + 100 characters.
    EXPECT_EQ(a.Length(), 106);
}

TEST(StringShare, ConstantStringHoldsNoReference) {
    // A buffer kept alive by another string stands in for a caller's own buffer.
    tString keeper("constant");
    tStrRef* r = keeper.GetRef();
    {
        tString c;
        // assign(r) points c at r without taking a share, so r's count stays at keeper's 1.
        c.assign(r);
        EXPECT_TRUE(c.IsConstant());
        EXPECT_EQ(c.GetRef(), r);
        EXPECT_EQ(r->count.load(), 1);

        tString copy(c); // a copy of a constant string is private
        EXPECT_NE(copy.GetRef(), r);
        EXPECT_EQ(text(copy), "constant");
        tString assigned;
        assigned = c;
        EXPECT_NE(assigned.GetRef(), r);
        EXPECT_EQ(text(assigned), "constant");

        c.Concat('!'); // the first change leaves the constant buffer
        EXPECT_FALSE(c.IsConstant());
        EXPECT_NE(c.GetRef(), r);
        EXPECT_EQ(text(c), "constant!");
        EXPECT_EQ(text(keeper), "constant");

        tString d;
        // d ends its scope still on r; having taken no share, it releases none, so the count stays
        // 1.
        d.assign(r);
    }
    EXPECT_EQ(r->count.load(), 1);
    // Assigning from a null buffer pointer raises a failure instead.
    EXPECT_EQ(failureOf([] {
                  tString s;
                  s.assign((tStrRef*)nullptr);
              }),
              "Cannot assign from NULL tStrRef*");
}

// ---------------------------------------------------------------------------------------------
// Growth

TEST(StringGrowth, BuffersGrowToExactlyTheRequest) {
    tString s("abcd");
    // Length 4 + 2.
    ASSERT_EQ(s.Capacity(), 6);
    tStrRef* before = s.GetRef();
    // Five characters plus the terminator fit in 6 bytes, so the buffer stays in place.
    s.Concat('e');
    EXPECT_EQ(s.GetRef(), before);
    EXPECT_EQ(s.Capacity(), 6);
    s.Concat('f');
    // Six characters need 7 bytes; the new capacity of 8 follows the same length + 2 rule.
    EXPECT_EQ(s.Capacity(), 8);
    EXPECT_EQ(text(s), "abcdef");
}

TEST(StringGrowth, UnlinkTable) {
    struct Case {
        const char* name;
        bool share;
        int n;
        int capacity;
        std::string textAfter;
    };
    // Unlink(n) leaves s the sole owner of a buffer for n characters. A sole buffer of at least n
    // bytes is kept (6 for n = 6); otherwise a new one of n + 1 is made (21 for 20). On a shared
    // buffer the private copy keeps at most n characters, so n = 3 cuts abcd to abc.
    const std::vector<Case> cases = {
        {"sole, enough room", false, 6, 6, "abcd"},
        {"sole, grows", false, 20, 21, "abcd"},
        {"shared, cuts to n", true, 3, 4, "abc"},
        {"shared, larger", true, 10, 11, "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tString s("abcd"); // capacity 6
        tString other;
        if (c.share) {
            other = s;
        }
        s.Unlink(c.n);
        EXPECT_EQ(s.Capacity(), c.capacity);
        EXPECT_EQ(text(s), c.textAfter);
        EXPECT_EQ(count(s), 1);
        if (c.share) {
            EXPECT_EQ(text(other), "abcd");
            EXPECT_EQ(count(other), 1);
        }
    }
    tString empty;
    // Unlinking an empty string moves it off nullref onto a buffer of n + 1 = 6.
    empty.Unlink(5);
    EXPECT_FALSE(onNullref(empty));
    EXPECT_EQ(empty.Capacity(), 6);
    EXPECT_EQ(text(empty), "");
}

TEST_F(StringLimit, OverflowLeavesTheTextUnchanged) {
    // Each change needs more than 16 bytes: 19 characters, 3 + 20 fill characters, or Unlink(16),
    // which needs 17.
    glbMaxStringSize = 16;
    struct Case {
        const char* name;
        std::function<void(tString&)> change;
    };
    const std::vector<Case> cases = {
        {"concat", [](tString& s) { s.Concat("0123456789abcdef"); }},
        {"insert", [](tString& s) { s.Insert(1, "0123456789abcdef"); }},
        {"fill", [](tString& s) { s.FillWith_S('x', 20); }},
        {"replace", [](tString& s) { s.Replace("b", "0123456789abcdef"); }},
        {"assign", [](tString& s) { s = "0123456789abcdef"; }},
        {"sprintf", [](tString& s) { s.sprintf("%s", "0123456789abcdef"); }},
        {"unlink", [](tString& s) { s.Unlink(16); }},
    };
    for (const auto& c : cases) {
        for (bool shared : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shared ? " shared" : " sole"));
            tString s("abc");
            tString other;
            if (shared) {
                other = s;
            }
            tStrRef* before = s.GetRef();
            // The failure comes before anything changes: same text, same buffer, same share count.
            EXPECT_EQ(failureOf([&] { c.change(s); }), "String size overflow!");
            EXPECT_EQ(text(s), "abc");
            EXPECT_EQ(s.GetRef(), before);
            EXPECT_EQ(count(s), shared ? 2 : 1);
        }
    }
    tString fits;
    fits.Unlink(15); // capacity 16 is the limit itself
    EXPECT_EQ(fits.Capacity(), 16);
    // 17 characters need more than the limit allows.
    EXPECT_EQ(failureOf([] { tString s("0123456789abcdefg"); }), "String size overflow!");
}

TEST_F(StringLimit, SizeNearTheIntegerLimitFailsCleanly) {
    glbMaxStringSize = INT32_MAX;
    tString s("abc");
    // n + 1 at INT32_MAX exceeds the int range, and the call raises the overflow text instead.
    EXPECT_EQ(failureOf([&] { s.Unlink(INT32_MAX); }), "String size overflow!");
    EXPECT_EQ(failureOf([&] { s.FillWith_S('x', INT32_MAX); }), "String size overflow!");
    EXPECT_EQ(text(s), "abc");
}

// ---------------------------------------------------------------------------------------------
// Changes

TEST(StringChange, EditTable) {
    struct Case {
        const char* name;
        std::string start;
        std::function<void(tString&)> change;
        std::string expected;
    };
    // Positions outside 0..length change nothing, and Remove with count 0 removes to the end. Move
    // overwrites in place only up to the current length. FillChar replaces the text, while
    // FillWith_S appends. assign of a double gives the same text as printf's %g.
    const std::vector<Case> cases = {
        {"concat string", "ab", [](tString& s) { s.Concat(tString("cd")); }, "abcd"},
        {"concat empty string", "ab", [](tString& s) { s.Concat(tString()); }, "ab"},
        {"concat text", "ab", [](tString& s) { s.Concat("cdef"); }, "abcdef"},
        {"concat counted", "ab", [](tString& s) { s.Concat("cdef", 2); }, "abcd"},
        {"concat null", "ab", [](tString& s) { s.Concat((const char*)nullptr); }, "ab"},
        {"concat negative count", "ab", [](tString& s) { s.Concat("cd", -1); }, "ab"},
        {"concat NUL char", "ab", [](tString& s) { s.Concat('\0'); }, std::string("ab\0", 3)},
        {"concat onto empty", "", [](tString& s) { s.Concat("x"); }, "x"},
        {"insert front", "cd", [](tString& s) { s.Insert(0, "ab"); }, "abcd"},
        {"insert middle", "ad", [](tString& s) { s.Insert(1, tString("bc")); }, "abcd"},
        {"insert at length appends", "ab", [](tString& s) { s.Insert(2, "cd"); }, "abcd"},
        {"insert past length", "ab", [](tString& s) { s.Insert(3, "cd"); }, "ab"},
        {"insert negative", "ab", [](tString& s) { s.Insert(-1, "cd"); }, "ab"},
        {"insert counted", "ad", [](tString& s) { s.Insert(1, "bcxx", 2); }, "abcd"},
        {"insert null", "ab", [](tString& s) { s.Insert(1, (const char*)nullptr); }, "ab"},
        {"insert empty", "ab", [](tString& s) { s.Insert(1, ""); }, "ab"},
        {"remove middle", "abcdef", [](tString& s) { s.Remove(1, 2); }, "adef"},
        {"remove to end", "abcdef", [](tString& s) { s.Remove(2, 0); }, "ab"},
        {"remove past end", "abcdef", [](tString& s) { s.Remove(4, 10); }, "abcd"},
        {"remove at length", "abc", [](tString& s) { s.Remove(3, 1); }, "abc"},
        {"remove negative pos", "abc", [](tString& s) { s.Remove(-1, 1); }, "abc"},
        {"replace char", "banana", [](tString& s) { s.Replace('a', 'o'); }, "bonono"},
        {"replace first", "a-b-c", [](tString& s) { s.ReplaceFirst("-", "+="); }, "a+=b-c"},
        {"replace first at start", "abc",
         [](tString& s) { s.ReplaceFirst(tString("abc"), tString("x")); }, "x"},
        {"replace first missing", "abc", [](tString& s) { s.ReplaceFirst("z", "x"); }, "abc"},
        {"replace first empty pattern", "abc", [](tString& s) { s.ReplaceFirst("", "x"); }, "abc"},
        {"replace first on empty", "", [](tString& s) { s.ReplaceFirst("a", "x"); }, ""},
        {"rtrim", "  ab  ", [](tString& s) { s.RTrim(); }, "  ab"},
        {"ltrim", "  ab  ", [](tString& s) { s.LTrim(); }, "ab  "},
        {"trim only blanks", "   ", [](tString& s) { s.RTrim(); }, ""},
        {"ltrim keeps tabs", "\tab", [](tString& s) { s.LTrim(); }, "\tab"},
        {"upper", "abz\xe9-1", [](tString& s) { s.ToUpper(); }, "ABZ\xe9-1"},
        {"lower", "ABZ\xc9-1", [](tString& s) { s.ToLower(); }, "abz\xc9-1"},
        {"assign int", "x", [](tString& s) { s.assign(-42); }, "-42"},
        {"assign 1.5", "x", [](tString& s) { s.assign(1.5); }, "1.5"},
        {"assign 100", "x", [](tString& s) { s.assign(100.0); }, "100"},
        {"assign 1e20", "x", [](tString& s) { s.assign(1e20); }, "1e+20"},
        {"assign -0.25", "x", [](tString& s) { s.assign(-0.25); }, "-0.25"},
        {"sprintf", "x", [](tString& s) { s.sprintf("%s=%d", "n", 7); }, "n=7"},
        {"sprintf_s", "x", [](tString& s) { s.sprintf_s("%05.1f", 2.25); }, "002.2"},
        {"sprintf empty", "x", [](tString& s) { s.sprintf("%s", ""); }, ""},
        {"fillchar", "ab", [](tString& s) { s.FillChar('z', 3); }, "zzz"},
        {"fillwith_s", "ab", [](tString& s) { s.FillWith_S('z', 3); }, "abzzz"},
        {"fillwith_s none", "ab", [](tString& s) { s.FillWith_S('z', 0); }, "ab"},
        {"move inside", "abcdef", [](tString& s) { s.Move(1, "XY"); }, "aXYdef"},
        {"move past length", "abc", [](tString& s) { s.Move(2, "XYZ"); }, "abX"},
        {"move negative", "abc", [](tString& s) { s.Move(-1, "XY"); }, "abc"},
        {"move null", "abc", [](tString& s) { s.Move(0, nullptr); }, "abc"},
        {"move counted", "abcdef", [](tString& s) { s.Move(0, "XYZ", 2); }, "XYcdef"},
    };
    for (const auto& c : cases) {
        for (bool shared : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shared ? " shared" : " sole"));
            // Counted construction keeps any embedded NULs in start. Since count 0 means the whole
            // text, an empty start is reassigned below so that the edit begins on nullref.
            tString s(c.start.c_str(), (unsigned char)0, (unsigned long)c.start.size());
            if (c.start.empty()) {
                s = "";
            }
            tString other;
            if (shared) {
                other = s;
            }
            c.change(s);
            EXPECT_EQ(text(s), c.expected);
            EXPECT_EQ(s.c_str()[s.Length()], 0);
            // Every result leaves room for its terminator.
            EXPECT_LT(s.Length(), s.Capacity());
            if (shared) {
                EXPECT_EQ(text(other), c.start); // the sharer never sees the change
            }
        }
    }
}

TEST(StringChange, ReplaceTable) {
    struct Case {
        std::string start, from, to, expected;
    };
    // Matches are replaced left to right without overlap, so "aaaa" with aa→a gives aa. A
    // replacement that contains the pattern, abc→abcabc, is not replaced again.
    const std::vector<Case> cases = {
        {"banana", "a", "aa", "baanaanaa"},
        {"xaaa", "aa", "ba", "xbaa"}, // the search goes on behind the inserted text
        {"banana", "an", "", "ba"},
        {"banana", "ana", "o", "bona"},
        {"banana", "x", "y", "banana"},
        {"aaaa", "aa", "a", "aa"},
        {"abc", "abc", "abcabc", "abcabc"},
        {"a.b.c", ".", "::", "a::b::c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start + " " + c.from + "->" + c.to);
        tString s(c.start.c_str());
        s.Replace(c.from.c_str(), c.to.c_str());
        EXPECT_EQ(text(s), c.expected);
        tString t(c.start.c_str());
        // The tString overload has to agree with the char* one.
        t.Replace(tString(c.from.c_str()), tString(c.to.c_str()));
        EXPECT_EQ(text(t), c.expected);
    }
}

TEST(StringChange, ReplaceThatChangesNothingKeepsTheBufferShared) {
    tString a("banana");
    tString b(a);
    b.Replace("x", "y");
    b.Replace("", "y");
    b.Replace((const char*)nullptr, "y");
    b.Replace("a", nullptr);
    // A Replace that matches nothing, or has an empty or null pattern or a null replacement, never
    // makes a private copy.
    EXPECT_EQ(a.GetRef(), b.GetRef());
}

TEST(StringChange, ReplaceStopsAtTheFirstNul) {
    tString s("a\0a", (unsigned char)0, 3ul);
    // The search follows C-string rules, so the a after the embedded NUL is never reached.
    s.Replace("a", "b");
    EXPECT_EQ(text(s), std::string("b\0a", 3));
}

TEST(StringChange, ReplaceGrowsByTheCountTimesTheDifference) {
    tString s("banana"); // capacity 8
    // The three matches each add one byte, and 9 characters + 2 gives capacity 11.
    s.Replace("a", "aa");
    // Room for 6 + 3 * 1 characters, through the same growth step as every change.
    EXPECT_EQ(s.Capacity(), 11);
    tString t("banana");
    t.Replace("an", "");
    EXPECT_EQ(t.Capacity(), 8); // shrinking text keeps its buffer
}

TEST(StringChange, FillCharTable) {
    tString s(10); // capacity 13
    // Without a count, FillChar fills capacity - 1 bytes: 12 for capacity 13.
    s.FillChar('x');
    EXPECT_EQ(text(s), std::string(12, 'x'));
    EXPECT_EQ(s.Capacity(), 13);

    // Filling with NUL writes the five bytes but leaves a length of 0.
    s.FillChar('\0', 5);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Capacity(), 13);
    EXPECT_EQ(std::string(s.c_str(), 5), std::string(5, '\0'));

    tString t("ab"); // capacity 4: three copies need one more byte for the terminator
    // Four copies plus the terminator exceed capacity 4, so the buffer grows.
    t.FillChar('y', 4);
    EXPECT_EQ(text(t), "yyyy");
    EXPECT_GE(t.Capacity(), 5);

    tString e;
    e.FillChar('y'); // capacity 1: nothing to fill
    EXPECT_TRUE(onNullref(e));
    e.FillChar('y', -1);
    EXPECT_TRUE(onNullref(e));
}

TEST(StringChange, FillWithSGrowsByTheCountWhenShort) {
    tString s("abcd"); // capacity 6, room 2
    // Length 4 plus 2 plus the terminator needs 7 bytes, more than 6, so the buffer grows to 9.
    s.FillWith_S('z', 2);
    EXPECT_EQ(s.Capacity(), 9);
    EXPECT_EQ(text(s), "abcdzz");
    tString t(10); // capacity 13, room 13
    // Three characters fit in capacity 13 with room to spare.
    t.FillWith_S('z', 3);
    EXPECT_EQ(t.Capacity(), 13);
}

TEST(StringChange, FillWithNeverWritesPastTheBuffer) {
    tString s("abcd"); // capacity 6: one character of room
    // Only one byte is free before the terminator's slot, so one z of the ten is appended.
    s.FillWith('z', 10);
    EXPECT_EQ(text(s), "abcdz");
    tString e;
    e.FillWith('z', 3); // never into the shared empty buffer
    EXPECT_TRUE(onNullref(e));
    EXPECT_EQ(tStrRef::nullref.text[0], 0);
}

TEST(StringChange, MoveKeepsTheTerminatorAndCutsAtTheCapacity) {
    tString s(6); // capacity 9, empty
    // The copy fills bytes 1 to 7, while byte 0, at the length, stays the terminator, so Length()
    // still reads 0.
    s.Move(0, "abcdefghijkl");
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.c_str()[0], 0);
    EXPECT_EQ(std::string(s.c_str() + 1, 7), "bcdefgh");
    s.Move(9, "x"); // at the capacity: nothing
}

TEST(StringChange, SourcesInsideTheOwnBufferStayValid) {
    // Large enough that growing moves the block.
    std::string base(200, 'q');
    struct Case {
        const char* name;
        std::function<void(tString&)> change;
        std::function<std::string(const std::string&)> expected;
    };
    // Each source points into s's own buffer, which the change may free or move while it runs. The
    // expected results come from std::string operations on the same start.
    const std::vector<Case> cases = {
        {"concat self", [](tString& s) { s.Concat(s); }, [](auto& b) { return b + b; }},
        {"concat own text", [](tString& s) { s.Concat(s.c_str() + 1); },
         [](auto& b) { return b + b.substr(1); }},
        {"insert own text", [](tString& s) { s.Insert(0, s.c_str()); },
         [](auto& b) { return b + b; }},
        {"insert self", [](tString& s) { s.Insert(1, s); },
         [](auto& b) { return b.substr(0, 1) + b + b.substr(1); }},
        {"assign own tail", [](tString& s) { s = s.c_str() + 2; },
         [](auto& b) { return b.substr(2); }},
        {"assign own text", [](tString& s) { s = s.c_str(); }, [](auto& b) { return b; }},
        {"substring of self", [](tString& s) { s.GetSubStr(s, 3, 5); },
         [](auto& b) { return b.substr(3, 5); }},
        {"replace with own text", [](tString& s) { s.Replace(s.c_str() + 198, s.c_str()); },
         [](auto& b) { return b.substr(0, 198) + b; }},
        {"move own text", [](tString& s) { s.Move(1, s.c_str(), 3); },
         [](auto& b) { return b.substr(0, 1) + b.substr(0, 3) + b.substr(4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string start = base;
        // Distinct first and last bytes expose any offset slip in the source.
        start[0] = 'A';
        start[199] = 'Z';
        start[198] = 'Y';
        tString s(start.c_str());
        c.change(s);
        EXPECT_EQ(text(s), c.expected(start));
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(StringRead, CopyAndSubstring) {
    tString s("abcdef");
    EXPECT_EQ(text(s.Copy(2)), "cdef");
    // Copy(pos) takes from pos to the end; at the length that is empty and lands on nullref.
    EXPECT_EQ(text(s.Copy(6)), "");
    EXPECT_TRUE(onNullref(s.Copy(6)));
    EXPECT_EQ(text(s.Copy(1, 3)), "bcd");
    // Copy(pos, n) clamps n to what is left, giving ef.
    EXPECT_EQ(text(s.Copy(4, 10)), "ef");
    EXPECT_EQ(text(s.Copy(6, 1)), "");
    tString c = s.Copy(0);
    // Even a full copy gets a buffer of its own.
    EXPECT_NE(c.GetRef(), s.GetRef());

    tString sub("old");
    // GetSubStr replaces the target's text with the substring and clamps a count that runs past
    // the end.
    sub.GetSubStr(s, 1, 2);
    EXPECT_EQ(text(sub), "bc");
    sub.GetSubStr(s, 4, 99);
    EXPECT_EQ(text(sub), "ef");
    sub.GetSubStr(s, 6, 1);
    EXPECT_TRUE(onNullref(sub));
}

TEST(StringRead, FailureTexts) {
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* expected;
    };
    tString s("abcdef");
    tString target("unchanged");
    // Negative positions and counts, and positions past the length, raise these texts. A position
    // equal to the length is allowed for Copy and GetSubStr, as the earlier test shows, but not
    // for indexing.
    const std::vector<Case> cases = {
        {"remove negative count", [&] { target.Remove(0, -1); },
         "Invalid String Size on tString::Remove()"},
        {"substring negative pos", [&] { target.GetSubStr(s, -1, 1); },
         "invalid pos on tString::GetSubStr()"},
        {"substring pos past length", [&] { target.GetSubStr(s, 7, 1); },
         "invalid len on tString::GetSubStr()"},
        {"substring negative count", [&] { target.GetSubStr(s, 0, -1); },
         "invalid len on tString::GetSubStr()"},
        {"copy negative pos", [&] { s.Copy(-1); }, "invalid apos on tString::Copy()"},
        {"copy pos past length", [&] { s.Copy(7); }, "invalid nb on tString::Copy()"},
        {"copy2 negative pos", [&] { s.Copy(-1, 1); }, "invalid apos on tString::Copy()"},
        {"copy2 pos past length", [&] { s.Copy(7, 1); }, "invalid len on tString::Copy()"},
        {"copy2 negative count", [&] { s.Copy(0, -1); }, "invalid len on tString::Copy()"},
        {"index at length", [&] { (void)s[6]; }, "string index out of bounds"},
        {"index negative", [&] { (void)s[-1]; }, "string index out of bounds"},
        {"index of empty", [&] { (void)tString()[0]; }, "string index out of bounds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no failure raised";
        } catch (tAssertException* e) {
            EXPECT_STREQ(e->message, c.expected);
            ASSERT_NE(e->file, nullptr);
            // Each failure carries the source file and a line number.
            EXPECT_NE(std::strstr(e->file, "stringz.cpp"), nullptr);
            EXPECT_GT(e->line, 0u);
            delete e;
        }
        // Failed calls leave both strings as they were.
        EXPECT_EQ(text(target), "unchanged");
        EXPECT_EQ(text(s), "abcdef");
    }
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s[5], 'f');
}

TEST(StringRead, SprintfLimit) {
    tString s("before");
    // 10239 characters is accepted, while 10240 fails and leaves the text unchanged. The sprintf_s
    // call formats 10239 + 1 characters and fails the same way.
    s.sprintf("%s", std::string(10239, 'x').c_str());
    EXPECT_EQ(s.Length(), 10239);

    tString t("before");
    EXPECT_EQ(failureOf([&] { t.sprintf("%s", std::string(10240, 'x').c_str()); }),
              "Insufficient Buffer on tString::sprintf()");
    EXPECT_EQ(text(t), "before");
    EXPECT_EQ(failureOf([&] { t.sprintf_s("%s%d", std::string(10239, 'x').c_str(), 1); }),
              "Insufficient Buffer on tString::sprintf()");
}

TEST(StringRead, NumbersAndBlanks) {
    struct Case {
        const char* text;
        long integer;
        double real;
        int blank;
    };
    // atoi and atod read the leading number after spaces; atoi stops at a dot or an e, and atod
    // does not. IsEmptyString is 1 only for empty or space-only text, so a tab counts as not
    // blank.
    const std::vector<Case> cases = {
        {"", 0, 0, 1},        {"   ", 0, 0, 1}, {" 42abc", 42, 42, 0}, {"-7", -7, -7, 0},
        {"3.75", 3, 3.75, 0}, {"x1", 0, 0, 0},  {"\t", 0, 0, 0},       {"1e3", 1, 1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        tString s(c.text);
        EXPECT_EQ(s.atoi(), c.integer);
        EXPECT_DOUBLE_EQ(s.atod(), c.real);
        EXPECT_EQ(s.IsEmptyString(), c.blank);
    }
}

TEST(StringRead, CompareBuildString) {
    struct Case {
        const char* mine;
        const char* other;
        int expected;
    };
    // Dot-separated components are compared as numbers, so 7.10 is above 7.9. Missing components
    // count as 0, only the first four take part, and a null other makes this string the larger.
    const std::vector<Case> cases = {
        {"7.10", "7.9", 1},
        {"7.9", "7.10", -1},
        {"1.2", "1.2.0.0", 0},
        {"1.2.3.4.9", "1.2.3.4.1", 0}, // a fifth component is not compared
        {"7.00.210324", "7.00.210401", -1},
        {"2", "1.9.9", 1},
        {"", "0.0", 0},
        {"1.2.3", "1.2.4", -1},
        {"1.2", nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mine) + " vs " + (c.other ? c.other : "null"));
        tString s(c.mine);
        EXPECT_EQ(s.CompareBuildString(c.other), c.expected);
        // Comparing never changes the text.
        EXPECT_EQ(text(s), c.mine);
    }
}

TEST(StringRead, Equality) {
    tString a("abc");
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE("abc" == a);
    EXPECT_FALSE(a == "abcd");
    EXPECT_TRUE(a == tString("abc"));
    EXPECT_TRUE(a != tString("abd"));
    EXPECT_TRUE(tString() == (const char*)nullptr);
    // Equality uses the stored length, so an embedded NUL keeps "a\0b" apart from "a".
    EXPECT_FALSE(tString("a\0b", (unsigned char)0, 3ul) == "a");
}

TEST(StringRead, KeepCaseTravelsWithCopies) {
    tString s("x");
    EXPECT_FALSE(s.KeepCase());
    // Copy carries KeepCase along; it is off in both here.
    EXPECT_FALSE(s.Copy(0).KeepCase());
}

// ---------------------------------------------------------------------------------------------
// Case tables

TEST(StringCaseTables, Samples) {
    struct Case {
        const unsigned char* table;
        int from;
        int to;
    };
    // Each table is indexed by a byte value and gives its case counterpart; bytes without one map
    // to themselves.
    const std::vector<Case> cases = {
        {tString::_toUpperASCII, 'a', 'A'},   {tString::_toUpperASCII, 'z', 'Z'},
        {tString::_toUpperASCII, 0xE9, 0xE9}, {tString::_toUpperASCII, '{', '{'},
        {tString::_toLowerASCII, 'A', 'a'},   {tString::_toLowerASCII, 0xC9, 0xC9},
        {tString::_toUpper1252, 'q', 'Q'},    {tString::_toUpper1252, 0xE0, 0xC0},
        {tString::_toUpper1252, 0xFE, 0xDE},  {tString::_toUpper1252, 0xF7, 0xF7},
        {tString::_toUpper1252, 0xDF, 0xDF},  {tString::_toUpper1252, 0x9A, 0x8A},
        {tString::_toUpper1252, 0x9C, 0x8C},  {tString::_toUpper1252, 0x9E, 0x8E},
        {tString::_toUpper1252, 0xFF, 0x9F},  {tString::_toLower1252, 0xC0, 0xE0},
        {tString::_toLower1252, 0xD7, 0xD7},  {tString::_toLower1252, 0x9F, 0xFF},
        {tString::_toLower1252, 0x8A, 0x9A},  {tString::_toUpper1251, 0xE0, 0xC0},
        {tString::_toUpper1251, 0xFF, 0xDF},  {tString::_toUpper1251, 0x90, 0x80},
        {tString::_toUpper1251, 0x83, 0x81},  {tString::_toUpper1251, 0xB4, 0xA5},
        {tString::_toUpper1251, 0xBC, 0xA3},  {tString::_toUpper1251, 0xBF, 0xAF},
        {tString::_toUpper1251, 'm', 'M'},    {tString::_toLower1251, 0xDF, 0xFF},
        {tString::_toLower1251, 0xA5, 0xB4},  {tString::_toLower1251, 0xA3, 0xBC},
        {tString::_toLower1251, 0xBD, 0xBE},  {tString::_toLower1251, 0x80, 0x90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(c.table[c.from], c.to);
    }
}

TEST(StringCaseTables, EachPairRoundTrips) {
    struct Pair {
        const char* name;
        const unsigned char* upper;
        const unsigned char* lower;
        int changed; // bytes the upper table changes
    };
    const std::vector<Pair> pairs = {
        {"ascii", tString::_toUpperASCII, tString::_toLowerASCII, 26},
        {"1252", tString::_toUpper1252, tString::_toLower1252, 26 + 30 + 4},
        {"1251", tString::_toUpper1251, tString::_toLower1251, 26 + 32 + 15},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.name);
        // For every byte the upper table changes, the lower table maps the result back, and the
        // same holds the other way round. The upper tables change 26, 60 and 73 bytes.
        int changed = 0;
        for (int c = 0; c < 256; c++) {
            if (p.upper[c] != c) {
                changed++;
                EXPECT_EQ(p.lower[p.upper[c]], c) << c;
            }
            if (p.lower[c] != c) {
                EXPECT_EQ(p.upper[p.lower[c]], c) << c;
            }
        }
        EXPECT_EQ(changed, p.changed);
    }
}

// ---------------------------------------------------------------------------------------------
// Free functions

TEST(StringFunctions, NumberTexts) {
    // The extreme values of each width are written in full.
    EXPECT_EQ(text(itostrz(-2147483647 - 1)), "-2147483648");
    EXPECT_EQ(text(itostrz(0)), "0");
    EXPECT_EQ(text(uitostrz(4294967295u)), "4294967295");
    EXPECT_EQ(text(itostrz64(-9223372036854775807L - 1)), "-9223372036854775808");
    EXPECT_EQ(text(uitostrz64(18446744073709551615UL)), "18446744073709551615");
}

TEST(StringFunctions, Stricmp) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const std::vector<Case> cases = {
        {"abc", "ABC", 0}, {"abc", "abd", -1}, {"b", "A", 1},     {"", "", 0},
        {"ab", "abc", -1}, {"abc", "ab", 1},   {"\xe9", "a", -1}, // bytes taken as signed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + "|" + c.b);
        int r = _stricmp(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    // The result is the difference of the lowered bytes, not just a sign: 'a' - 'b' is -1.
    EXPECT_EQ(_stricmp("a", "B"), 'a' - 'b');
}

TEST(StringFunctions, Strtok) {
    char line[] = "a,b;;c";
    char* state = nullptr;
    std::vector<std::string> parts;
    // vxstrtok keeps its place in state rather than in hidden storage, and empty pieces such as
    // the one between ;; are skipped.
    for (char* p = vxstrtok(line, ",;", &state); p; p = vxstrtok(nullptr, ",;", &state)) {
        parts.push_back(p);
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c"}));
    // The test passes only if this call returns without raising.
    _strfatal("Cannot update a constant string", __FILE__, __LINE__);
}
