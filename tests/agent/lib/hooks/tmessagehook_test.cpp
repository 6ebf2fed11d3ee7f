/*
 * Exercises the TMessageHook tree. A hook built with a parent registers itself with that parent
 * under its handle, and the parent frees its registered children when it is destroyed.
 * findMessageHook answers the hook itself, a child or a grandchild, through a last-found cache and
 * a last-created pointer. Destroying a hook must clear it from both its parent's map and these
 * caches. ProbeHook records its destruction in a journal and counts child searches, so the tests
 * can observe the order of teardown and when a cache spares a search.
 */
#include "tmessagehook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A hook that reports its destruction and counts the child searches made on it.
class ProbeHook : public TMessageHook {
public:
    // Passing handle and parent to the base registers the probe like any hook. The journal may be
    // null, as for the root further down.
    ProbeHook(unsigned short handle, TMessageHook* parent, std::vector<std::string>* journal)
        : TMessageHook(handle, parent), journal(journal) {}
    // The journal entry is written in the derived destructor, before the base part leaves its
    // parent.
    ~ProbeHook() override {
        if (journal)
            journal->push_back("destroyed " + std::to_string(getComponentHandle()));
    }
    // Counts each search and then defers to the base, so searches shows how often findMessageHook
    // fell back to scanning the children.
    TMessageHook* findRegisteredChildHook(unsigned short handle) override {
        ++searches;
        return TMessageHook::findRegisteredChildHook(handle);
    }
    std::vector<std::string>* journal;
    int searches = 0;
};

} // namespace

// A miss returns null without inserting an entry, even after the search has gone down to a
// grandchild.
TEST(TMessageHook, UnknownHandleFindsNothingAndAddsNoEntry) {
    TMessageHook root(1, nullptr);
    EXPECT_EQ(root.findMessageHook(7), nullptr);
    EXPECT_EQ(root.childCount(), 0u);

    // Children made with new are owned by their parent and freed with the root, so the test
    // deletes nothing.
    TMessageHook* child = new TMessageHook(5, &root);
    new TMessageHook(9, child);
    EXPECT_EQ(root.findMessageHook(7), nullptr);
    EXPECT_EQ(root.childCount(), 1u);
    EXPECT_EQ(child->childCount(), 1u);
}

TEST(TMessageHook, FindsItselfChildrenAndGrandchildren) {
    TMessageHook root(1, nullptr);
    TMessageHook* a = new TMessageHook(20, &root);
    TMessageHook* b = new TMessageHook(10, &root);
    TMessageHook* grandchild = new TMessageHook(30, a);
    EXPECT_EQ(root.findMessageHook(1), &root);
    EXPECT_EQ(root.findMessageHook(20), a);
    EXPECT_EQ(root.findMessageHook(10), b);
    EXPECT_EQ(root.findMessageHook(30), grandchild);
    EXPECT_EQ(a->getParent(), &root);
}

// Handle 0 is registered, yet findMessageHook treats it as not found.
TEST(TMessageHook, HandleZeroIsNeverFound) {
    TMessageHook root(1, nullptr);
    new TMessageHook(0, &root); // stays in the map, freed with the root
    EXPECT_EQ(root.childCount(), 1u);
    EXPECT_EQ(root.findMessageHook(0), nullptr);
}

// A hook with handle 1 and a parent is not registered, so looking up 1 answers the root itself.
TEST(TMessageHook, HandleOneWithParentStaysOutOfTheMap) {
    TMessageHook root(1, nullptr);
    TMessageHook fixedHandler(1, &root);
    EXPECT_EQ(root.childCount(), 0u);
    EXPECT_EQ(root.findRegisteredChildHook(1), nullptr);
    EXPECT_EQ(root.findMessageHook(1), &root);
}

// The child is deleted while the last-created pointer, the last-found cache, both or neither point
// at it. Each case must leave nothing behind that findMessageHook(42) could return.
TEST(TMessageHook, DestroyedChildIsForgottenByMapAndCaches) {
    struct Case {
        const char* name;
        bool viaLastFound;
        bool viaLastCreated;
    };
    for (const Case& c : {Case{"plain", false, false}, Case{"last found", true, false},
                          Case{"last created", false, true}, Case{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        TMessageHook root(1, nullptr);
        TMessageHook* child = new TMessageHook(42, &root);
        if (c.viaLastCreated)
            root.setLastCreatedHook(child);
        if (c.viaLastFound) {
            ASSERT_EQ(root.findMessageHook(42), child);
        }
        delete child;
        EXPECT_EQ(root.childCount(), 0u);
        EXPECT_EQ(root.findMessageHook(42), nullptr);
    }
}

// The root's cache holds a grandchild found through its child, so destroying the grandchild must
// clear the root's cache as well.
TEST(TMessageHook, DestroyedGrandchildIsForgottenByTheRootCache) {
    TMessageHook root(1, nullptr);
    TMessageHook* child = new TMessageHook(5, &root);
    TMessageHook* grandchild = new TMessageHook(6, child);
    ASSERT_EQ(root.findMessageHook(6), grandchild);
    delete grandchild;
    EXPECT_EQ(root.findMessageHook(6), nullptr);
}

// Children are added as 9, 3, 7 but destroyed as 3, 7, 9, in ascending handle order. The middle
// hook then leaves the root's map.
TEST(TMessageHook, DestructionTakesChildrenInAscendingOrderThenLeavesTheParent) {
    std::vector<std::string> journal;
    TMessageHook root(1, nullptr);
    TMessageHook* middle = new TMessageHook(50, &root);
    new ProbeHook(9, middle, &journal);
    new ProbeHook(3, middle, &journal);
    new ProbeHook(7, middle, &journal);
    ASSERT_EQ(middle->childCount(), 3u);
    delete middle;
    EXPECT_EQ(journal, (std::vector<std::string>{"destroyed 3", "destroyed 7", "destroyed 9"}));
    EXPECT_EQ(root.childCount(), 0u);
    EXPECT_EQ(root.findMessageHook(50), nullptr);
}

// The last-created hook is answered with no child search (searches 0). Handle 78 is searched once
// (searches 1), and its second lookup comes from the cache.
TEST(TMessageHook, LastCreatedIsFoundWithoutAChildSearch) {
    ProbeHook root(1, nullptr, nullptr);
    TMessageHook* created = new TMessageHook(77, &root);
    root.setLastCreatedHook(created);
    EXPECT_EQ(root.findMessageHook(77), created);
    EXPECT_EQ(root.searches, 0);
    // The second lookup of a searched handle comes from the cache as well.
    new TMessageHook(78, &root);
    EXPECT_NE(root.findMessageHook(78), nullptr);
    EXPECT_EQ(root.searches, 1);
    EXPECT_NE(root.findMessageHook(78), nullptr);
    EXPECT_EQ(root.searches, 1);
}

// Registering a second hook under handle 12 destroys the first, as the journal shows, and leaves
// one child.
TEST(TMessageHook, SecondHookUnderTheSameHandleReplacesAndFreesTheFirst) {
    std::vector<std::string> journal;
    TMessageHook root(1, nullptr);
    ProbeHook* first = new ProbeHook(12, &root, &journal);
    ASSERT_EQ(root.findMessageHook(12), first);
    ProbeHook* second = new ProbeHook(12, &root, &journal);
    EXPECT_EQ(journal, std::vector<std::string>{"destroyed 12"});
    EXPECT_EQ(root.childCount(), 1u);
    EXPECT_EQ(root.findMessageHook(12), second);
    delete second;
    EXPECT_EQ(root.childCount(), 0u);
    EXPECT_EQ(root.findMessageHook(12), nullptr);
}

// The base exec answers 0, even for a null message.
TEST(TMessageHook, BaseExecTakesNothing) {
    TMessageHook root(1, nullptr);
    EXPECT_EQ(root.exec(nullptr), 0);
}

TEST(TMessageHook, BaseLoadImageAnswersZeroAndAHookMayOverrideIt) {
    class PictureHook : public TMessageHook {
    public:
        using TMessageHook::TMessageHook;
        // loadImage is virtual, so a lookup through the base reaches this override.
        int loadImage() override { return 42; }
    };
    TMessageHook root(1, nullptr);
    EXPECT_EQ(root.loadImage(), 0);
    // Reached through the base, as the tree holds its hooks; the child goes with the root.
    TMessageHook* child = new PictureHook(5, &root);
    EXPECT_EQ(root.findMessageHook(5)->loadImage(), 42);
    TMessageHook* plain = new TMessageHook(6, &root);
    EXPECT_EQ(root.findMessageHook(6)->loadImage(), 0);
    EXPECT_NE(child, plain);
}
