/*
 * Tests the container classes: tArray holds pointers without owning them, grows by the rule in
 * NextCapacity and raises a heap-allocated tAssertException on a bad index or capacity; tAutoArray
 * deletes what it holds, last first, on Destroy or destruction. tStringList keeps its own copies
 * of texts, remembers a position for reads by index, and is run under concurrent appends and cross
 * assignment. failureOf turns a raised assertion into a Failure value so each test can check
 * whether and where one was raised.
 */
#include "list.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a DoAssert failure carried; message is empty when it had none.
struct Failure {
    bool raised = false;
    bool hasMessage = false;
    std::string message;
    unsigned int line = 0;
};

// The exception is thrown by pointer, so it is deleted here after its fields are copied;
// exceptions of any other type pass through.
template <class F> Failure failureOf(F f) {
    Failure failure;
    try {
        f();
    } catch (tAssertException* e) {
        failure.raised = true;
        // The flag is kept apart from message so "no message" can be told from an empty one.
        failure.hasMessage = e->message != nullptr;
        failure.message = e->message ? e->message : "";
        failure.line = e->line;
        delete e;
    }
    return failure;
}

// An item that notes, in a shared log, the order in which items are deleted.
struct Tracked {
    // Default-constructed items have no log and record nothing when deleted until log is set, as
    // the array test does.
    Tracked(std::vector<int>& log, int id) : log(&log), id(id) {}
    Tracked() = default;
    virtual ~Tracked() {
        if (log)
            log->push_back(id);
    }
    std::vector<int>* log = nullptr;
    int id = 0;
};

// Only the addresses are stored in arrays; the values are never read.
int dummy[4];

// --- tArray growth -------------------------------------------------------------------

struct GrowthCase {
    // Items appended and the capacity expected afterwards.
    int added;
    int capacity;
};

class ArrayGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(ArrayGrowth, CapacityAfterAppending) {
    tArray<int> array;
    for (int i = 0; i < GetParam().added; ++i)
        array.Add(&dummy[0]);
    EXPECT_EQ(array.GetCount(), GetParam().added);
    EXPECT_EQ(array.GetCapacity(), GetParam().capacity);
}

// Each row follows the table from empty: 0, 2, 4, 6, 8, 10, 26, 42, 58, 74, 92, 115; for example
// 59 items need the step from 58 to 74.
INSTANTIATE_TEST_SUITE_P(Steps, ArrayGrowth,
                         ::testing::Values(GrowthCase{1, 2}, GrowthCase{2, 2}, GrowthCase{3, 4},
                                           GrowthCase{8, 8}, GrowthCase{9, 10}, GrowthCase{11, 26},
                                           GrowthCase{26, 26}, GrowthCase{27, 42},
                                           GrowthCase{59, 74}, GrowthCase{75, 92},
                                           GrowthCase{93, 115}));

TEST(ArrayGrowthRule, NextCapacityByRange) {
    struct Case {
        int from, to;
    };
    // The expected values fit one rule: add 2 up to 8, then the larger of 16 and a quarter up to
    // 131072, then a tenth; 9 gives 9 + 16 = 25, 131072 gives 131072 + 32768, and 131073 gives
    // 131073 + 13107.
    const std::vector<Case> cases = {
        {0, 2},
        {7, 9},
        {8, 10},
        {9, 25},
        {64, 80},
        {65, 81},
        {131072, 163840},
        {131073, 144180},
        {1000000, 1100000},
        {1952257860, 2147483646},
        {1952257861, INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tArray<int>::NextCapacity(c.from), c.to) << c.from;
}

TEST(ArrayGrowthRule, OverflowingTheCountFails) {
    // 1952257862 plus a tenth, 195225786, would be 2147483648, one past INT_MAX, so the step
    // raises, and without a message.
    Failure f = failureOf([] { tArray<int>::NextCapacity(1952257862); });
    EXPECT_TRUE(f.raised);
    EXPECT_FALSE(f.hasMessage);
    f = failureOf([] { tArray<int>::NextCapacity(INT_MAX); });
    EXPECT_TRUE(f.raised);
}

// --- tArray access and capacity -------------------------------------------------------

TEST(Array, KeepsItemsInOrderIncludingNull) {
    tArray<int> array;
    EXPECT_EQ(array.Add(&dummy[0]), 0);
    EXPECT_EQ(array.Add(nullptr), 1);
    EXPECT_EQ(array.Add(&dummy[2]), 2);
    EXPECT_EQ(array[0], &dummy[0]);
    EXPECT_EQ(array[1], nullptr);
    EXPECT_EQ(array[2], &dummy[2]);
}

TEST(Array, IndexFailuresComeFromThreeDifferentLines) {
    tArray<int> never;
    tArray<int> filled;
    filled.Add(&dummy[0]);
    filled.Add(&dummy[1]);

    // The results are discarded; only the index check matters, and each case fails on a different
    // check.
    Failure noTable = failureOf([&] { never[0]; });
    Failure negative = failureOf([&] { filled[-1]; });
    Failure atCount = failureOf([&] { filled[2]; });
    for (const Failure* f : {&noTable, &negative, &atCount}) {
        EXPECT_TRUE(f->raised);
        EXPECT_FALSE(f->hasMessage);
    }
    // Distinct lines are what tell apart a missing table, a negative index and an index at the
    // count.
    EXPECT_NE(noTable.line, negative.line);
    EXPECT_NE(negative.line, atCount.line);
    EXPECT_NE(noTable.line, atCount.line);

    // The const operator[] does the same checks.
    const tArray<int>& view = filled;
    EXPECT_TRUE(failureOf([&] { view[2]; }).raised);
    EXPECT_EQ(view[1], &dummy[1]);
}

TEST(Array, SetCapacity) {
    tArray<int> array;
    array.SetCapacity(5);
    EXPECT_EQ(array.GetCapacity(), 5);
    for (int i = 0; i < 3; ++i)
        array.Add(&dummy[i]);

    // A capacity below the count of 3 raises and leaves the capacity at 5.
    Failure below = failureOf([&] { array.SetCapacity(2); });
    EXPECT_TRUE(below.raised);
    EXPECT_FALSE(below.hasMessage);
    EXPECT_EQ(array.GetCapacity(), 5);

    array.SetCapacity(5);
    EXPECT_EQ(array.GetCapacity(), 5);
    array.SetCapacity(40);
    EXPECT_EQ(array.GetCapacity(), 40);
    EXPECT_EQ(array[2], &dummy[2]);
    // Shrinking down to exactly the count is allowed and keeps the items.
    array.SetCapacity(3);
    EXPECT_EQ(array.GetCapacity(), 3);
    EXPECT_EQ(array[0], &dummy[0]);
    // Full again: the next item grows the table by the growth rule.
    array.Add(&dummy[3]);
    // With 3 of 3 in use, the add steps 3 to 5 by the growth rule.
    EXPECT_EQ(array.GetCapacity(), 5);

    tArray<int> empty;
    empty.SetCapacity(4);
    // Capacity 0 drops the table, so indexing then fails as having no table, and a negative
    // capacity raises.
    empty.SetCapacity(0);
    EXPECT_EQ(empty.GetCapacity(), 0);
    EXPECT_TRUE(failureOf([&] { empty[0]; }).raised);
    EXPECT_TRUE(failureOf([&] { empty.SetCapacity(-1); }).raised);
}

TEST(Array, RemoveMovesTheRestUpAndKeepsTheItem) {
    tArray<int> array;
    for (int i = 0; i < 4; ++i)
        array.Add(&dummy[i]);
    // Remove returns the pointer it took out, and the later items each move up one place.
    EXPECT_EQ(array.Remove(1), &dummy[1]);
    ASSERT_EQ(array.GetCount(), 3);
    EXPECT_EQ(array[0], &dummy[0]);
    EXPECT_EQ(array[1], &dummy[2]);
    EXPECT_EQ(array[2], &dummy[3]);
    EXPECT_EQ(array.Remove(2), &dummy[3]);
    EXPECT_EQ(array.Remove(0), &dummy[0]);
    ASSERT_EQ(array.GetCount(), 1);
    EXPECT_EQ(array[0], &dummy[2]);
    // After the removals only index 0 is valid.
    EXPECT_TRUE(failureOf([&] { array.Remove(1); }).raised);
    EXPECT_TRUE(failureOf([&] { array.Remove(-1); }).raised);
}

// Destroy and the destructor free only the table: a log entry would mean a stack object was
// deleted.
TEST(Array, DestroyLeavesTheItemsAlone) {
    std::vector<int> log;
    Tracked a(log, 1), b(log, 2);
    {
        tArray<Tracked> array;
        array.Add(&a);
        array.Add(&b);
        array.Destroy();
        EXPECT_EQ(array.GetCount(), 0);
        EXPECT_EQ(array.GetCapacity(), 0);
        array.Add(&a);
    }
    EXPECT_TRUE(log.empty());
}

// --- tAutoArray ------------------------------------------------------------------------

TEST(AutoArray, DestroyDeletesLastFirstAndOnlyOnce) {
    // A null item is skipped; Destroy leaves count 0, so the destructor deletes nothing a second
    // time and the log stays at 3 entries.
    std::vector<int> log;
    {
        tAutoArray<Tracked> array;
        array.Add(new Tracked(log, 1));
        array.Add(nullptr);
        array.Add(new Tracked(log, 2));
        array.Add(new Tracked(log, 3));
        array.Destroy();
        EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
        EXPECT_EQ(array.GetCount(), 0);
        EXPECT_EQ(array.GetCapacity(), 0);
    }
    EXPECT_EQ(log.size(), 3u);
}

TEST(AutoArray, DestructorDeletesLastFirst) {
    std::vector<int> log;
    {
        tAutoArray<Tracked> array;
        for (int i = 1; i <= 12; ++i)
            array.Add(new Tracked(log, i));
    }
    EXPECT_EQ(log, (std::vector<int>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(AutoArray, ItemsMadeAsArraysAreReleasedAsArrays) {
    std::vector<int> log;
    {
        // Built with 1, the array releases each item as an array, so all elements of "first" are
        // destroyed, not just the one its pointer names.
        tAutoArray<Tracked> array(1);
        Tracked* first = new Tracked[2];
        Tracked* second = new Tracked[1];
        for (Tracked* t : {&first[0], &first[1], &second[0]})
            t->log = &log;
        first[0].id = 10;
        first[1].id = 11;
        second[0].id = 20;
        array.Add(first);
        array.Add(second);
    }
    // The last item first; inside an item its elements last first.
    EXPECT_EQ(log, (std::vector<int>{20, 11, 10}));
}

// Remove hands ownership to the caller: the array deletes only the item still in it, and the
// caller deletes the rest.
TEST(AutoArray, RemovedItemBelongsToTheCaller) {
    std::vector<int> log;
    Tracked* kept = nullptr;
    {
        tAutoArray<Tracked> array;
        array.Add(new Tracked(log, 1));
        array.Add(new Tracked(log, 2));
        kept = array.Remove(0);
    }
    EXPECT_EQ(log, (std::vector<int>{2}));
    delete kept;
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
}

// --- tStringList -----------------------------------------------------------------------

std::vector<std::string> textsOf(const tStringList& list) {
    // Reads by index in order, which walks the list's remembered position forward.
    std::vector<std::string> texts;
    for (int i = 0; i < list.GetCount(); ++i)
        texts.emplace_back(list.GetString(i));
    return texts;
}

// Returned by value, so the copying or moving of tStringList is used by every test that calls
// this.
tStringList listOf(const std::vector<std::string>& texts) {
    tStringList list;
    for (const std::string& t : texts)
        list.AddString(t.c_str());
    return list;
}

TEST(StringList, AddStringCopiesTheText) {
    tStringList list;
    char text[] = "abc";
    // AddString returns 1 and stores its own copy, so changing text afterwards leaves "abc"; null
    // is refused with 0 and "" is accepted.
    EXPECT_EQ(list.AddString(text), 1);
    text[0] = 'X';
    EXPECT_EQ(list.AddString(""), 1);
    EXPECT_EQ(list.AddString(nullptr), 0);
    EXPECT_EQ(textsOf(list), (std::vector<std::string>{"abc", ""}));
}

TEST(StringList, GetStringByIndexOutsideTheListIsNull) {
    tStringList empty;
    // An index outside the list, even on an empty one, gives nullptr rather than raising.
    EXPECT_EQ(empty.GetString(0), nullptr);
    tStringList list = listOf({"a", "b"});
    EXPECT_EQ(list.GetString(-1), nullptr);
    EXPECT_EQ(list.GetString(2), nullptr);
    EXPECT_STREQ(list.GetString(1), "b");
    // Random order after reading in order still finds the right nodes.
    EXPECT_STREQ(list.GetString(0), "a");
    EXPECT_STREQ(list.GetString(1), "b");
}

TEST(StringList, FindExistsAndPatternSearch) {
    tStringList list = listOf({"one", "xxabyy", "two", "one"});
    struct Case {
        const char* text;
        int index;
    };
    for (const Case& c : std::vector<Case>{
             {"one", 0}, {"two", 2}, {"xxabyy", 1}, {"on", -1}, {"", -1}, {nullptr, -1}}) {
        EXPECT_EQ(list.Find(c.text), c.index) << (c.text ? c.text : "(null)");
        EXPECT_EQ(list.Exists(c.text), c.index >= 0 ? 1 : 0);
    }

    int offset = -1;
    // The pattern form returns the first text, in list order, containing the pattern, and stores
    // where it starts in the text.
    EXPECT_STREQ(list.GetString("ab", &offset), "xxabyy");
    EXPECT_EQ(offset, 2);
    EXPECT_STREQ(list.GetString("o", &offset), "one");
    EXPECT_EQ(offset, 0);
    EXPECT_STREQ(list.GetString("wo", nullptr), "two");
    offset = 7;
    // On a miss it returns null and leaves the offset as it was.
    EXPECT_EQ(list.GetString("zz", &offset), nullptr);
    EXPECT_EQ(offset, 7);
    EXPECT_EQ(list.GetString(nullptr, &offset), nullptr);
    tStringList empty;
    EXPECT_EQ(empty.Find("a"), -1);
    EXPECT_EQ(empty.GetString("a", nullptr), nullptr);
}

TEST(StringList, DeleteStringAtEveryPosition) {
    struct Case {
        int index;
        int result;
        std::vector<std::string> left;
    };
    // Deleting first, middle and last returns 1; 4 and -1 are outside the list, return 0 and
    // change nothing.
    const std::vector<Case> cases = {
        {0, 1, {"b", "c", "d"}},      {1, 1, {"a", "c", "d"}},       {3, 1, {"a", "b", "c"}},
        {4, 0, {"a", "b", "c", "d"}}, {-1, 0, {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        tStringList list = listOf({"a", "b", "c", "d"});
        EXPECT_STREQ(list.GetString(2), "c"); // leaves a remembered position behind
        // Deletion must keep the remembered position at index 2 usable, even when that node is the
        // one removed or a node before it.
        EXPECT_EQ(list.DeleteString(c.index), c.result) << c.index;
        EXPECT_EQ(textsOf(list), c.left) << c.index;
        // The ends of the chain are still right: appending goes behind the last text.
        list.AddString("e");
        std::vector<std::string> expected = c.left;
        expected.push_back("e");
        EXPECT_EQ(textsOf(list), expected) << c.index;
    }
    tStringList empty;
    EXPECT_EQ(empty.DeleteString(0), 0);
}

TEST(StringList, DeletingEverythingThenAddingAgain) {
    tStringList list = listOf({"a", "b"});
    // Deleting the last and then the only item must reset both ends of the chain, so the later add
    // starts a new one.
    EXPECT_EQ(list.DeleteString(1), 1);
    EXPECT_EQ(list.DeleteString(0), 1);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetString(0), nullptr);
    list.AddString("c");
    EXPECT_EQ(textsOf(list), (std::vector<std::string>{"c"}));
}

TEST(StringList, ClearList) {
    tStringList list = listOf({"a", "b"});
    // ClearList returns 1 even on an empty list.
    EXPECT_EQ(list.ClearList(), 1);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetString(0), nullptr);
    list.AddString("x");
    EXPECT_EQ(textsOf(list), (std::vector<std::string>{"x"}));
    tStringList empty;
    EXPECT_EQ(empty.ClearList(), 1);
}

TEST(StringList, CopiesAreIndependent) {
    tStringList source = listOf({"a", "b", "c"});
    tStringList copy(source);
    EXPECT_EQ(textsOf(copy), textsOf(source));
    // Different pointers show the copy holds its own texts.
    EXPECT_NE(copy.GetString(0), source.GetString(0));
    source.DeleteString(0);
    EXPECT_EQ(textsOf(copy), (std::vector<std::string>{"a", "b", "c"}));

    tStringList target = listOf({"x"});
    // Assignment replaces the old "x" and is a full copy, so later appends to the source do not
    // reach it.
    target = source;
    EXPECT_EQ(textsOf(target), (std::vector<std::string>{"b", "c"}));
    source.AddString("d");
    EXPECT_EQ(target.GetCount(), 2);
}

TEST(StringList, AssigningToItselfChangesNothing) {
    tStringList list = listOf({"a", "b"});
    const char* first = list.GetString(0);
    tStringList& same = list;
    list = same;
    EXPECT_EQ(textsOf(list), (std::vector<std::string>{"a", "b"}));
    // Self-assignment keeps the same storage: the text pointer does not change.
    EXPECT_EQ(list.GetString(0), first);
}

TEST(StringList, LongListsAreReadInOrder) {
    tStringList list;
    for (int i = 0; i < 100000; ++i)
        list.AddString(std::to_string(i).c_str());
    // 100000 texts read back by index in order, then a jump back to 3 after the end.
    ASSERT_EQ(list.GetCount(), 100000);
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(list.GetString(i), std::to_string(i));
    EXPECT_STREQ(list.GetString(99999), "99999");
    EXPECT_STREQ(list.GetString(3), "3");
}

TEST(StringList, ThreadsAddingAtOnceLoseNothing) {
    // 4 threads of 2000 appends each must end at exactly 8000, each thread's last text present.
    tStringList list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&list, t] {
            for (int i = 0; i < 2000; ++i)
                list.AddString((std::to_string(t) + ":" + std::to_string(i)).c_str());
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(list.GetCount(), 8000);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(list.Exists((std::to_string(t) + ":1999").c_str()), 1);
}

// Each thread assigns 500 times in opposite directions; the test passes only if both joins return.
TEST(StringList, TwoListsAssignedToEachOtherAtOnceDoNotDeadlock) {
    tStringList a = listOf({"a1", "a2"});
    tStringList b = listOf({"b1"});
    std::thread one([&] {
        for (int i = 0; i < 500; ++i)
            a = b;
    });
    std::thread two([&] {
        for (int i = 0; i < 500; ++i)
            b = a;
    });
    one.join();
    two.join();
    // Each list holds one whole copy of the other at some moment: never a mix.
    for (tStringList* list : {&a, &b}) {
        std::vector<std::string> texts = textsOf(*list);
        EXPECT_TRUE(texts == (std::vector<std::string>{"a1", "a2"}) ||
                    texts == (std::vector<std::string>{"b1"}));
    }
}

} // namespace
