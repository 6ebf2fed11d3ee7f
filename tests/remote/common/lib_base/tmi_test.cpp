// Memory accounting: inactive by default, the counters while active, the change-line format,
// the kind names, the negative-size check, and the log file (in a child, because a log once
// opened stays open for the process).
#include "tmi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport.h"
#include "threadstubs.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Accounting switched on for the calling thread for the life of the object.
class ActiveAccounting {
public:
    // Accounting is initialised from main before it is switched on, and the destructor undoes both
    // steps in reverse order. Each test that holds an ActiveAccounting therefore ends with
    // accounting switched off again.
    ActiveAccounting() {
        tmi::initFromMain();
        vxSetMemUsedActived(1);
    }
    ~ActiveAccounting() {
        vxSetMemUsedActived(0);
        tmi::exitFromMain();
    }
};

// Nothing has called initFromMain here, so every hook should do nothing. A 100-byte block and a
// 64-byte template size still leave both counters and the thread figure at zero. The block is
// still passed to VXFreeMemPtr before free, so each add has a matching free.
TEST(MemoryAccounting, InactiveUntilInitialisedFromMain) {
    void* block = malloc(100);
    VXAddMemPtr(block);
    VXAddMemTmplSize(64);
    EXPECT_EQ(vxgetusedmem(), 0);
    EXPECT_EQ(vxgetusedmemleak(), 0);
    EXPECT_EQ(tmi::thread::getMemory(), 0);
    EXPECT_EQ(tmi::thread::isCountingMemory(), 0);
    VXFreeMemPtr(block);
    free(block);
}

// Counters are read as differences from their starting values, because earlier activity in the
// process may have left them above zero. With memory at m, adding a 100-byte block must raise it
// to at least m+100, and the control counter must rise by exactly the same amount.
TEST(MemoryAccounting, CountersFollowBlocksWhileActive) {
    ActiveAccounting on;
    ASSERT_EQ(vxGetMemUsedActivedRuntime(), 1);
    long memory = vxgetusedmem();
    long control = vxgetusedmemleak();
    void* block = malloc(100);
    VXAddMemPtr(block);
    EXPECT_GE(vxgetusedmem(), memory + 100); // the usable size may exceed the request
    EXPECT_EQ(vxgetusedmem() - memory, vxgetusedmemleak() - control);
    VXFreeMemPtr(block);
    EXPECT_EQ(vxgetusedmem(), memory);
    EXPECT_EQ(vxgetusedmemleak(), control);

    // The block can be registered again because VXFreeMemPtr above already removed its first
    // registration. The Gen add and free must also cancel out exactly.
    VXAddMemPtrGen(block);
    EXPECT_EQ(vxgetusedmem(), memory) << "the general hook moves the control counter only";
    EXPECT_GT(vxgetusedmemleak(), control);
    VXFreeMemPtrGen(block);
    EXPECT_EQ(vxgetusedmemleak(), control);
    free(block);

    // VXAddMemTmplSize and VXFreeMemSize return the new control figure. With control at c, adding
    // 40 gives c+40 and freeing 40 gives c again, while the memory counter moves by the same 40.
    EXPECT_EQ(VXAddMemTmplSize(40), control + 40);
    EXPECT_EQ(vxgetusedmem(), memory + 40);
    EXPECT_EQ(VXFreeMemSize(40), control);

    // The setter overwrites the control counter outright, so the starting value is written back
    // afterwards.
    vxsetusedmemleak(500);
    EXPECT_EQ(vxgetusedmemleak(), 500);
    vxsetusedmemleak(control);
}

// Accounting must be active in the parent before the thread starts. Execute calls vxMemBeginThread
// before counting, so the 4096 bytes appear on that thread's own figure. MemoryUsed reports that
// figure both from inside the thread and after it ends.
TEST(MemoryAccounting, ThreadObjectMirrorsItsCounter) {
    ActiveAccounting on;
    class Counting : public ThreadStubs<tThread> {
    public:
        using ThreadStubs::ThreadStubs;
        eThreadType Type() override { return ttThread; }
        int Execute() override {
            vxMemBeginThread();
            VXAddMemTmplSize(4096);
            seen = MemoryUsed();
            return 0;
        }
        int64_t seen = -1;
    };
    tThreadList list;
    Counting thread(&list, 0, 0, 0);
    unsigned int id = 0;
    // The checks below assume that Resume with rtWaitEnd returned only after Execute had finished
    // and written seen.
    ASSERT_TRUE(thread.Resume(rtWaitEnd, id));
    EXPECT_EQ(thread.seen, 4096);
    EXPECT_EQ(thread.MemoryUsed(), 4096);
}

// In each case the increase flag picks incr or decr, and a false withBlock appends X to that word.
// The five numbers are printed as given, so a negative newsize (-20) or address (-8) appears
// signed and unchanged.
TEST(MemoryAccounting, ChangeLines) {
    struct Case {
        bool increase;
        bool withBlock;
        long before, change, after, address;
        const char* line;
    };
    const Case cases[] = {
        {true, true, 100, 48, 148, 4096,
         "* incr threadId=321 prevsize=100 change=48 newsize=148 addr=4096\n"},
        {false, false, 10, 30, -20, 0,
         "* decrX threadId=321 prevsize=10 change=30 newsize=-20 addr=0\n"},
        {true, true, 0, 1, 1, -8, "* incr threadId=321 prevsize=0 change=1 newsize=1 addr=-8\n"},
    };
    for (const Case& c : cases) {
        char line[192];
        // The result is compared using the returned length rather than the terminator, so a
        // missing or extra trailing newline fails the case.
        int length = tmi::formatChangeLine(line, sizeof line, c.increase, c.withBlock, 321,
                                           c.before, c.change, c.after, c.address);
        EXPECT_EQ(std::string(line, length), c.line);
    }
}

// The values 14 and -1, which lie outside the named kinds checked here, get the same name as kind
// 0. Kind 13 is the highest kind that still has its own name.
TEST(MemoryAccounting, KindNames) {
    const struct {
        int kind;
        const char* name;
    } cases[] = {{0, "UNKNOW"},    {1, "OBJECT"},  {5, "BINARYREFBUFFER"}, {6, "STRREF"},
                 {13, "LIBCJSON"}, {14, "UNKNOW"}, {-1, "UNKNOW"}};
    for (const auto& c : cases)
        EXPECT_STREQ(vxgetmemtypestr(static_cast<eMemTypeList>(c.kind)), c.name) << c.kind;
}

// Only a negative size prints a line, naming the function, source and line passed in. Zero and
// positive sizes print nothing.
TEST(MemoryAccounting, NegativeSizeCheck) {
    const struct {
        long size;
        const char* printed;
    } cases[] = {
        {-1, "* VXCheckMemSize: negative memsize -1 at func [f] in source [s.cpp] at line 7\n"},
        {0, ""},
        {5, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        VXCheckMemSize(c.size, "f", "s.cpp", 7);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.size;
    }
    testing::internal::CaptureStdout();
    VXCheckMemSize("f", "s.cpp", 7); // inactive: the figure is 0
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// In a child: chdir to folder, initialise, count with the debug flag set. Returns the
// result of initFromMain as the exit status (0 for a descriptor, 1 for "absent").
int accountInChild(const std::string& folder) {
    // The fork keeps the child's chdir, its open log descriptor and its accounting state out of
    // the test process. _exit skips the test framework's exit handlers in the child.
    pid_t child = fork();
    if (child == 0) {
        // Status 9 marks a failed chdir, which is distinct from the 0 and 1 results.
        if (chdir(folder.c_str()) != 0)
            _exit(9);
        int opened = tmi::initFromMain();
        vxSetMemUsedActived(1);
        tmi::thread::setDebugFlag();
        VXAddMemTmplSize(48);
        VXFreeMemTmplSize(8);
        // A descriptor number of 3 or more means a log was opened, since 0 to 2 are the standard
        // streams.
        _exit(opened >= 3 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // -1 means the child did not exit normally, for example because a signal killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first folder has no tmi.log, so initFromMain reports that it is absent and no file appears.
// In the second folder the existing file is emptied and then receives the incrX line for adding 48
// (0 to 48) and a line for freeing 8 (48 to 40).
TEST(MemoryAccounting, LogOnlyWhenTheFileExists) {
    TempDir without;
    EXPECT_EQ(accountInChild(without.path()), 1);
    EXPECT_NE(access(without.file("tmi.log").c_str(), F_OK), 0) << "no log is created";

    TempDir with;
    writeFile(with.file("tmi.log"), "old content\n");
    EXPECT_EQ(accountInChild(with.path()), 0);
    std::string log = readFile(with.file("tmi.log"));
    EXPECT_EQ(log.find("old content"), std::string::npos) << "the log is emptied";
    EXPECT_NE(log.find("* incrX threadId="), std::string::npos) << log;
    EXPECT_NE(log.find(" prevsize=0 change=48 newsize=48 addr=0\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" prevsize=48 change=8 newsize=40 addr=0\n"), std::string::npos) << log;
}

} // namespace
