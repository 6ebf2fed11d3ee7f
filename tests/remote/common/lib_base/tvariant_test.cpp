/*
 * Checks a variant that holds one value at a time, chosen by letter: text as a shared-buffer
 * string, A as a list of variant pointers the variant owns, N, D and L as plain values, and other
 * letters with no value. ValueType releases the previous value before creating the empty value of
 * the new letter. Reading the value of another letter fails through DoAssert with a null message.
 * Lists delete their variants from last to first, and TrackedVariant records that order in a
 * vector the test owns.
 */
#include "tvariant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs f and tells whether it failed through DoAssert without a message.
template <class F> bool failsWithoutMessage(F f) {
    // DoAssert throws a heap pointer, so the handler deletes it. Any other exception type passes
    // through, and a call that does not throw gives false.
    try {
        f();
    } catch (tAssertException* e) {
        bool plain = e->message == nullptr;
        delete e;
        return plain;
    }
    return false;
}

// A variant that notes its deletion in a shared log.
struct TrackedVariant : tVariant {
    // log is a reference, so the vector must outlive every TrackedVariant added to a list.
    TrackedVariant(std::vector<int>& log, int id) : log(log), id(id) {}
    ~TrackedVariant() override { log.push_back(id); }
    std::vector<int>& log;
    int id;
};

TEST(Variant, StartsUndefined) {
    tVariant v;
    EXPECT_EQ(v.GetType(), 'U');
}

struct TypeCase {
    char letter;
    char stored;
};

class VariantValueType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(VariantValueType, GivesTheLettersEmptyValue) {
    const TypeCase& c = GetParam();
    // Start from a variant holding something, so that the old value must go.
    tVariant v;
    v.ValueType('C');
    v.AsString() = "old";
    v.ValueType(c.letter);
    EXPECT_EQ(v.GetType(), c.stored);
    switch (c.stored) {
    case 'C':
        EXPECT_EQ(v.AsString().Length(), 0);
        break;
    case 'A':
        EXPECT_EQ(v.AsList().GetCount(), 0);
        break;
    case 'N':
        EXPECT_EQ(v.AsNumber(), 0.0);
        break;
    case 'D':
        EXPECT_EQ(v.AsDate(), 0.0L);
        break;
    case 'L':
        EXPECT_EQ(v.AsLogical(), 0);
        break;
    default:
        // For these letters, reading text must fail rather than return the earlier "old".
        EXPECT_TRUE(failsWithoutMessage([&] { v.AsString(); }));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Letters, VariantValueType,
                         ::testing::Values(TypeCase{'C', 'C'}, TypeCase{'I', 'C'},
                                           TypeCase{'A', 'A'}, TypeCase{'N', 'N'},
                                           TypeCase{'D', 'D'}, TypeCase{'L', 'L'},
                                           TypeCase{'U', 'U'}, TypeCase{'X', 'X'},
                                           TypeCase{'c', 'c'}, TypeCase{'\0', '\0'}));

TEST(Variant, ValuesOfEachLetterAreKept) {
    tVariant text, number, date, logical;
    text.ValueType('C');
    text.AsString() = "hello";
    number.ValueType('N');
    number.AsNumber() = 2.5;
    date.ValueType('D');
    date.AsDate() = 45000.5L;
    logical.ValueType('L');
    logical.AsLogical() = 1;

    // Reading through const references checks that the const overloads return the same values.
    const tVariant& t = text;
    EXPECT_STREQ(t.AsString().c_str(), "hello");
    EXPECT_EQ(static_cast<const tVariant&>(number).AsNumber(), 2.5);
    EXPECT_EQ(static_cast<const tVariant&>(date).AsDate(), 45000.5L);
    EXPECT_EQ(static_cast<const tVariant&>(logical).AsLogical(), 1);
}

TEST(Variant, ReadingAnotherLettersValueFails) {
    tVariant v;
    v.ValueType('N');
    EXPECT_TRUE(failsWithoutMessage([&] { v.AsString(); }));
    EXPECT_TRUE(failsWithoutMessage([&] { v.AsDate(); }));
    EXPECT_TRUE(failsWithoutMessage([&] { v.AsLogical(); }));
    EXPECT_TRUE(failsWithoutMessage([&] { v.AsList(); }));
    // The const AsList overload fails in the same way as the non-const one.
    const tVariant& view = v;
    EXPECT_TRUE(failsWithoutMessage([&] { view.AsList(); }));
    v.ValueType('C');
    EXPECT_TRUE(failsWithoutMessage([&] { v.AsNumber(); }));
}

// Variants added as 1, 2 and 3 are deleted as 3, 2 and 1 when ValueType switches to N.
TEST(Variant, ChangingAListToANumberDeletesTheListAndItsVariants) {
    std::vector<int> log;
    tVariant v;
    v.ValueType('A');
    v.AsList().Add(new TrackedVariant(log, 1));
    v.AsList().Add(new TrackedVariant(log, 2));
    v.AsList().Add(new TrackedVariant(log, 3));
    v.ValueType('N');
    EXPECT_EQ(v.GetType(), 'N');
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
}

// The outer list holds 1 and then inner, itself a list holding 11. Deleting last first destroys
// inner: its destructor body logs 10 before the base destructor releases its list and logs 11, and
// then 1 goes.
TEST(Variant, NestedListsAreDeletedWithTheVariant) {
    std::vector<int> log;
    {
        tVariant v;
        v.ValueType('A');
        auto* inner = new TrackedVariant(log, 10);
        inner->ValueType('A');
        inner->AsList().Add(new TrackedVariant(log, 11));
        v.AsList().Add(new TrackedVariant(log, 1));
        v.AsList().Add(inner);
    }
    EXPECT_EQ(log, (std::vector<int>{10, 11, 1}));
}

TEST(Variant, SetNilReleasesTheValue) {
    std::vector<int> log;
    tVariant v;
    v.ValueType('A');
    v.AsList().Add(new TrackedVariant(log, 1));
    v.setNil();
    EXPECT_EQ(v.GetType(), 'U');
    EXPECT_EQ(log, (std::vector<int>{1}));
}

// Assigning the string shares its reference-counted buffer. When the variant is destroyed the
// count drops back to 1 and the outside text is intact.
TEST(Variant, TextSharesItsBufferWithCopiesOutside) {
    tString outside("shared");
    {
        tVariant v;
        v.ValueType('C');
        v.AsString() = outside;
        EXPECT_EQ(v.AsString().GetRef(), outside.GetRef());
    }
    EXPECT_STREQ(outside.c_str(), "shared");
    EXPECT_EQ(outside.GetRef()->count.load(), 1);
}

// A null entry is accepted and adds nothing to the log. Destroy deletes in the same order as the
// destructor and also leaves count and capacity at 0.
TEST(VariantList, DeletesItsVariantsLastFirst) {
    std::vector<int> log;
    {
        tVariantList list;
        for (int i = 1; i <= 4; ++i)
            list.Add(new TrackedVariant(log, i));
        list.Add(nullptr);
    }
    EXPECT_EQ(log, (std::vector<int>{4, 3, 2, 1}));

    log.clear();
    tVariantList list;
    list.Add(new TrackedVariant(log, 1));
    list.Add(new TrackedVariant(log, 2));
    list.Destroy();
    EXPECT_EQ(log, (std::vector<int>{2, 1}));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCapacity(), 0);
}

} // namespace
