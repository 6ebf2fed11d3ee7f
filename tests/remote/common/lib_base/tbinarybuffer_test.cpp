/*
 * Tests reference-counted binary buffers, where a tBinaryBuffer holds at most one tBinaryRef
 * handle, counts itself on it, and the handle is deleted once the last holder lets go. CountedRef
 * copies bytes into a malloc'd block and bumps a global counter in its destructor, so each test
 * reads deletions from deletedRefs, which the fixture resets before every test. The library
 * reports refusals by throwing heap-allocated tAssertException pointers, which failureOf catches,
 * records and deletes. Further cases cover Create's zeroed blocks, refusal of null handles and
 * negative sizes, tBinaryList freeing its buffers, and the plain TBinaryBuffer layout.
 */
#include "tbinarybuffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

struct Failure {
    bool raised = false;
    std::string message; // "(null)" when the failure had none
};

// Runs f and catches only tAssertException*, which it deletes after copying the message; any other
// exception leaves the test, and a normal return gives raised false.
template <class F> Failure failureOf(F f) {
    Failure failure;
    try {
        f();
    } catch (tAssertException* e) {
        failure.raised = true;
        // A null message becomes "(null)" so tests can compare it as a std::string.
        failure.message = e->message ? e->message : "(null)";
        delete e;
    }
    return failure;
}

// A block handle that counts its deletions.
int deletedRefs = 0;
struct CountedRef : tBinaryRef {
    CountedRef(const char* bytes, int n) : tBinaryRef(copyOf(bytes, n), n) {}
    ~CountedRef() override { ++deletedRefs; }
    static void* copyOf(const char* bytes, int n) {
        // An empty copy still allocates one byte so the block pointer is never null; memcpy of
        // zero bytes then copies nothing.
        void* block = std::malloc(n > 0 ? n : 1);
        std::memcpy(block, bytes, n);
        return block;
    }
};

class BinaryBuffer : public ::testing::Test {
protected:
    // deletedRefs is shared by every test in this binary, so it must start from zero each time.
    void SetUp() override { deletedRefs = 0; }
};

TEST_F(BinaryBuffer, StartsEmpty) {
    tBinaryBuffer buffer;
    EXPECT_EQ(buffer.GetRef(), nullptr);
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 0);
    buffer.Release();
    EXPECT_EQ(buffer.GetRef(), nullptr);
}

TEST_F(BinaryBuffer, HoldingAHandleCountsIt) {
    auto* ref = new CountedRef("abc", 3);
    // Creating a handle does not count it; only holding buffers do.
    EXPECT_EQ(ref->GetRefCount(), 0);
    {
        tBinaryBuffer buffer;
        // The buffer takes one count here, and its destructor at the closing brace drops it to
        // zero, which deletes the handle (deletedRefs becomes 1).
        buffer = ref;
        EXPECT_EQ(ref->GetRefCount(), 1);
        EXPECT_EQ(buffer.GetSize(), 3);
        EXPECT_EQ(std::memcmp(buffer.GetData(), "abc", 3), 0);
    }
    EXPECT_EQ(deletedRefs, 1);
}

TEST_F(BinaryBuffer, TwoBuffersSharingAHandleFreeItWithTheLast) {
    auto* first = new tBinaryBuffer;
    *first = new CountedRef("xyz", 3);
    // Copy construction shares the handle instead of copying bytes: both report the same GetRef
    // and the count becomes 2.
    auto* second = new tBinaryBuffer(*first);
    EXPECT_EQ(second->GetRef(), first->GetRef());
    EXPECT_EQ(second->GetRef()->GetRefCount(), 2);

    // Count 2 goes to 1, so nothing is deleted and the bytes stay readable through second.
    delete first;
    EXPECT_EQ(deletedRefs, 0);
    EXPECT_EQ(std::memcmp(second->GetData(), "xyz", 3), 0);
    EXPECT_EQ(second->GetRef()->GetRefCount(), 1);
    delete second;
    EXPECT_EQ(deletedRefs, 1);
}

TEST_F(BinaryBuffer, GivingTheHeldHandleAgainKeepsIt) {
    tBinaryBuffer buffer;
    auto* ref = new CountedRef("a", 1);
    buffer = ref;
    // The same handle again must not be released first: that would drop the count 1 to 0 and
    // delete it before re-taking it.
    buffer = ref;
    EXPECT_EQ(deletedRefs, 0);
    EXPECT_EQ(ref->GetRefCount(), 1);
    EXPECT_EQ(buffer.GetData()[0], 'a');
}

TEST_F(BinaryBuffer, AnotherHandleReleasesTheFirst) {
    tBinaryBuffer buffer;
    buffer = new CountedRef("a", 1);
    auto* second = new CountedRef("bb", 2);
    // The old handle had only this holder, so replacing it deletes it while the new one is counted
    // once.
    buffer = second;
    EXPECT_EQ(deletedRefs, 1);
    EXPECT_EQ(buffer.GetRef(), second);
    EXPECT_EQ(second->GetRefCount(), 1);
}

TEST_F(BinaryBuffer, ANullHandleIsRefused) {
    tBinaryBuffer buffer;
    buffer = new CountedRef("a", 1);
    // The cast selects the handle overload rather than assignment from a buffer; the refusal
    // carries no message and the held one-byte handle survives.
    Failure f = failureOf([&] { buffer = static_cast<tBinaryRef*>(nullptr); });
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.message, "(null)");
    EXPECT_EQ(buffer.GetSize(), 1);
}

TEST_F(BinaryBuffer, CopyAssignmentShares) {
    tBinaryBuffer a, b, empty;
    a = new CountedRef("a", 1);
    b = new CountedRef("b", 1);
    // b's old handle falls from 1 to 0 and is deleted; a's handle is now counted twice.
    b = a;
    EXPECT_EQ(deletedRefs, 1);
    EXPECT_EQ(b.GetRef(), a.GetRef());
    EXPECT_EQ(a.GetRef()->GetRefCount(), 2);
    b = b;
    EXPECT_EQ(a.GetRef()->GetRefCount(), 2);
    // An empty buffer on the right drops b's reference: count 2 becomes 1.
    b = empty;
    EXPECT_EQ(b.GetRef(), nullptr);
    EXPECT_EQ(a.GetRef()->GetRefCount(), 1);
    a.Release();
    EXPECT_EQ(deletedRefs, 2);
    EXPECT_EQ(a.GetSize(), 0);
}

TEST_F(BinaryBuffer, CreateGivesZeroedBlocks) {
    tBinaryBuffer buffer;
    buffer = tBinaryRef::Create(1000);
    ASSERT_EQ(buffer.GetSize(), 1000);
    ASSERT_NE(buffer.GetData(), nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(buffer.GetData()[i], 0) << i;
    EXPECT_EQ(buffer.GetRef()->GetRefCount(), 1);

    tBinaryBuffer none;
    // A zero-size Create yields size 0 and no data pointer.
    none = tBinaryRef::Create(0);
    EXPECT_EQ(none.GetSize(), 0);
    EXPECT_EQ(none.GetData(), nullptr);
}

TEST_F(BinaryBuffer, NegativeSizesAreRefused) {
    Failure create = failureOf([] { delete tBinaryRef::Create(-1); });
    EXPECT_TRUE(create.raised);
    EXPECT_EQ(create.message, "Invalid binary buffer");

    void* block = std::malloc(4);
    // The refusal happens in the constructor, so no object takes block.
    Failure made = failureOf([&] { delete new tBinaryRef(block, -4); });
    EXPECT_TRUE(made.raised);
    EXPECT_EQ(made.message, "Invalid binary buffer");
    std::free(block); // still the caller's
}

TEST_F(BinaryBuffer, ListReleasesItsBuffersHandles) {
    auto* shared = new CountedRef("s", 1);
    tBinaryBuffer outside;
    outside = shared;
    {
        tBinaryList list;
        // Three list entries plus outside hold the shared handle (count 4); one buffer with its
        // own handle and one empty buffer are added too.
        for (int i = 0; i < 3; ++i) {
            auto* buffer = new tBinaryBuffer;
            *buffer = shared;
            list.Add(buffer);
        }
        auto* own = new tBinaryBuffer;
        *own = new CountedRef("own", 3);
        list.Add(own);
        list.Add(new tBinaryBuffer);
        EXPECT_EQ(shared->GetRefCount(), 4);
    }
    // Destroying the list deletes its buffers: the own handle is freed (1 deletion) and the shared
    // count falls from 4 to 1.
    EXPECT_EQ(deletedRefs, 1);
    EXPECT_EQ(shared->GetRefCount(), 1);
    outside.Release();
    EXPECT_EQ(deletedRefs, 2);
}

TEST(PlainBinaryBuffer, IsAPointerAndALength) {
    TBinaryBuffer field;
    EXPECT_EQ(field.data, nullptr);
    EXPECT_EQ(field.length, 0);
    // Checks TBinaryBuffer is an aggregate with an int length laid out after data.
    static_assert(std::is_aggregate_v<TBinaryBuffer>);
    static_assert(std::is_same_v<decltype(field.length), int>);
    static_assert(offsetof(TBinaryBuffer, data) < offsetof(TBinaryBuffer, length));
    field.data = std::calloc(4, 1);
    field.length = 3;
    std::free(field.data);
}

} // namespace
