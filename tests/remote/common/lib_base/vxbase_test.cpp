/*
 * Checks the base runtime layer. DoAssert and its macro throw a heap-allocated tAssertException
 * that holds copies of file and message. tAutoChar surrounds a buffer with guards and raises an
 * overrun when either guard changed. vxprintf writes to standard output and, when the installed
 * application's local log is on, also to that log, adding a newline on standard output. Further
 * tests cover the allocation wrappers, stack-trace text, host hooks and the terminate and
 * exception handlers. The ConsoleOutput fixture installs FakeLog as the global application and
 * restores both it and glbMaxStringSize after each test.
 */
#include "vxbase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <csignal>
#include <cwchar>
#include <functional>
#include <limits.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "applicationlog.h"
#include "testsupport.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds of this binary: the allocation test asks for an impossible size and expects
// null back, the death test expects the plain SIGSEGV, and a guarded block whose guard was
// damaged is left unfreed on purpose.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:handle_segv=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:tAutoChar::tAutoChar\n";
}
#endif

namespace {

// Everything written to standard output (descriptor 1) while f runs.
std::string captureStdout(const std::function<void()>& f) {
    // Output is redirected at descriptor level, so both stdio output and direct writes to
    // descriptor 1 land in the file. Flushing before each switch keeps buffered text on the stream
    // it was written for, and the saved descriptor puts standard output back.
    testsupport::TempDir dir;
    std::string path = dir.file("stdout.txt");
    fflush(stdout);
    int saved = dup(1);
    FILE* file = fopen(path.c_str(), "w");
    dup2(fileno(file), 1);
    f();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(file);
    return testsupport::readFile(path);
}

class FakeLog : public ApplicationLog {
public:
    // enabled decides whether vxprintf also writes to this log. Each write is recorded together
    // with its time-prefix flag.
    bool isLocalLogEnabled() override { return enabled; }
    void writeLocalLog(const char* text, bool timePrefix) override {
        lines.emplace_back(text);
        prefixes.push_back(timePrefix);
    }
    bool enabled = false;
    std::vector<std::string> lines;
    std::vector<bool> prefixes;
};

// Installs a fake application object for the test and removes it afterwards.
class ConsoleOutput : public ::testing::Test {
protected:
    // The fake is installed only for the test's lifetime: SetUp stores its address and TearDown
    // stores null.
    void SetUp() override { application.store(&log); }
    void TearDown() override {
        application.store(nullptr);
        glbMaxStringSize = savedLimit;
    }
    FakeLog log;
    // The limit is read when the fixture is constructed, before SetUp, so TearDown can restore it
    // after a test changes it.
    int32_t savedLimit = glbMaxStringSize;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Failure

TEST(DoAssert, ThrowsCopiesOfItsArguments) {
    // These are writable arrays, so the test can tell copies from the caller's pointers: the
    // exception's pointers must differ while the strings match.
    char file[] = "some/file.cpp";
    char message[] = "broken";
    try {
        DoAssert(file, 42, message, 7);
        FAIL() << "DoAssert returned";
    } catch (tAssertException* e) {
        ASSERT_NE(e->file, nullptr);
        ASSERT_NE(e->message, nullptr);
        EXPECT_NE(e->file, file);
        EXPECT_NE(e->message, message);
        EXPECT_STREQ(e->file, "some/file.cpp");
        EXPECT_STREQ(e->message, "broken");
        EXPECT_EQ(e->line, 42u);
        EXPECT_EQ(e->flag, 7);
        // The report puts message, file and line on one line that ends in a newline.
        EXPECT_EQ(std::string(e->FormatReport().c_str()),
                  "broken in file some/file.cpp at line 42\n");
        delete e;
    }
}

// A null message and an empty one both report "assert failed", but only null leaves the message
// pointer null. A null file also stays null.
TEST(DoAssert, NullArgumentsStayNull) {
    struct Case {
        const char* message;
        std::string report;
    };
    const std::vector<Case> cases = {
        {nullptr, "assert failed in file f.cpp at line 3\n"},
        {"", "assert failed in file f.cpp at line 3\n"},
    };
    for (const auto& c : cases) {
        try {
            DoAssert("f.cpp", 3, c.message, 0);
        } catch (tAssertException* e) {
            if (c.message == nullptr) {
                EXPECT_EQ(e->message, nullptr);
            }
            EXPECT_EQ(std::string(e->FormatReport().c_str()), c.report);
            delete e;
        }
    }
    try {
        DoAssert(nullptr, 0, nullptr, 0);
    } catch (tAssertException* e) {
        EXPECT_EQ(e->file, nullptr);
        EXPECT_EQ(e->message, nullptr);
        delete e;
    }
}

TEST(DoAssert, MacroCarriesTheCallersPosition) {
    // DOASSERT sits two lines further down, so the expected line shows that the macro records the
    // __FILE__ and __LINE__ of its call site.
    unsigned int expectedLine = __LINE__ + 2;
    try {
        DOASSERT("from the macro");
    } catch (tAssertException* e) {
        EXPECT_STREQ(e->message, "from the macro");
        EXPECT_STREQ(e->file, __FILE__);
        EXPECT_EQ(e->line, expectedLine);
        delete e;
    }
}

TEST(DoAssert, ThrowexitThrowsTheInteger) {
    try {
        throwexit(1);
        FAIL();
    } catch (int value) {
        EXPECT_EQ(value, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Guarded buffer

TEST(AutoChar, FreshBufferIsEmptyAndUsable) {
    // Size reports the usable room, and all 16 bytes may be written without touching a guard.
    // Clear leaves a null buffer, so a second Clear and the destructor have nothing left to check.
    tAutoChar buffer(16, "user.cpp", 5);
    ASSERT_NE(buffer.GetBuffer(), nullptr);
    EXPECT_EQ(buffer.GetBuffer()[0], 0);
    EXPECT_EQ(buffer.Size(), 16);
    memset(buffer.GetBuffer(), 'x', 16); // every byte of the room, no guard
    buffer.CheckBuffer();
    buffer.Clear();
    EXPECT_EQ(buffer.GetBuffer(), nullptr);
    buffer.Clear(); // a second clear does nothing
}

TEST(AutoChar, WithoutRoomOnlyTheGuardsAreChecked) {
    // Zero and negative sizes both give a room of 0 with the guards still present, and checking
    // untouched guards passes.
    for (int size : {0, -3}) {
        SCOPED_TRACE(size);
        tAutoChar buffer(size, "user.cpp", 6);
        EXPECT_EQ(buffer.Size(), 0);
        buffer.CheckBuffer(); // an untouched empty buffer is no overrun
        buffer.Clear();
        EXPECT_EQ(buffer.GetBuffer(), nullptr);
    }
}

TEST(AutoChar, DamagedGuardFailsAtTheRecordedPosition) {
    struct Case {
        const char* name;
        int offset; // relative to the first character
    };
    // Offsets 16 and 19 hit the first and last byte of the trailing guard, and -1 hits the leading
    // guard. Each failure carries the file and line given at construction.
    const std::vector<Case> cases = {{"trailing", 16}, {"trailing last byte", 19}, {"leading", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* buffer = new tAutoChar(16, "user.cpp", 77);
        buffer->GetBuffer()[c.offset] = 'x';
        try {
            // The check runs in the destructor, so the assert exception comes out of delete.
            delete buffer;
            ADD_FAILURE() << "no failure raised";
        } catch (tAssertException* e) {
            EXPECT_STREQ(e->message, "tAutoChar::CheckBuffer() ERROR - *** BUFFER OVERRUN ***");
            EXPECT_STREQ(e->file, "user.cpp");
            EXPECT_EQ(e->line, 77u);
            delete e;
        }
    }
}

TEST(AutoChar, ClearRaisesTheOverrunAndForgetsTheBlock) {
    tAutoChar buffer(4, "user.cpp", 9);
    // Writing index 4 of a 4-byte room damages the trailing guard. Clear throws, yet afterwards no
    // buffer is left.
    buffer.GetBuffer()[4] = 0;
    try {
        buffer.Clear();
        FAIL();
    } catch (tAssertException* e) {
        EXPECT_STREQ(e->message, "tAutoChar::CheckBuffer() ERROR - *** BUFFER OVERRUN ***");
        delete e;
    }
    EXPECT_EQ(buffer.GetBuffer(), nullptr); // the destructor has nothing left to check
}

// The damaged guard is not reported here because a runtime_error is already unwinding, so only the
// first exception reaches the handler.
TEST(AutoChar, ReleasedQuietlyWhileAnotherFailurePasses) {
    // A second throw from the destructor would end the process.
    try {
        tAutoChar buffer(8, "user.cpp", 1);
        buffer.GetBuffer()[8] = 'x';
        throw std::runtime_error("first");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
}

// ---------------------------------------------------------------------------------------------
// Console output

TEST_F(ConsoleOutput, WithoutApplicationWritesTheTextAsFormatted) {
    // With no application there is no log, so the text goes to standard output exactly as
    // formatted, with no newline added.
    application.store(nullptr);
    EXPECT_EQ(captureStdout([] { vxprintf("a%db", 5); }), "a5b");
}

TEST_F(ConsoleOutput, LocalLogSwitch) {
    struct Case {
        bool enabled;
        std::string stdoutText;
        std::vector<std::string> logged;
    };
    // With the log off the text is printed as it is. With the log on, the same text goes to the
    // log without a time prefix and standard output gets an extra newline.
    const std::vector<Case> cases = {
        {false, "value=5 end", {}},
        {true, "value=5 end\n", {"value=5 end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enabled);
        log.enabled = c.enabled;
        log.lines.clear();
        log.prefixes.clear();
        EXPECT_EQ(captureStdout([] { vxprintf("value=%d %s", 5, "end"); }), c.stdoutText);
        EXPECT_EQ(log.lines, c.logged);
        for (bool prefix : log.prefixes) {
            EXPECT_FALSE(prefix);
        }
    }
}

TEST_F(ConsoleOutput, LongTextReachesBothWhole) {
    log.enabled = true;
    // A 100000-character text arrives whole in both places, so with the default glbMaxStringSize
    // nothing in vxprintf cuts it.
    std::string big(100000, 'L');
    EXPECT_EQ(captureStdout([&] { vxprintf("%s", big.c_str()); }), big + "\n");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], big);
}

TEST_F(ConsoleOutput, TextIsCutBelowTheStringLimit) {
    log.enabled = true;
    // A limit of 10 keeps one character fewer than the limit, so "0123456789abcdef" becomes
    // "012345678" in both places.
    glbMaxStringSize = 10;
    EXPECT_EQ(captureStdout([] { vxprintf("%s", "0123456789abcdef"); }), "012345678\n");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "012345678");
}

TEST_F(ConsoleOutput, FormattingErrorBecomesTheFixedLine) {
    log.enabled = true;
    // A wide character the C locale cannot encode makes vsnprintf fail.
    const wchar_t bad[] = {0x20AC, 0};
    // When formatting fails, this fixed line replaces the text. It already ends in a newline and
    // standard output still adds one, giving two.
    const char* line = "[ERROR] *** Insufficient Buffer on vxprintf() ***\n";
    EXPECT_EQ(captureStdout([&] { vxprintf("%ls", bad); }), std::string(line) + "\n");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], line);
}

TEST_F(ConsoleOutput, LogMessageIgnoresItsLeadingArguments) {
    log.enabled = false;
    // Only the format and the arguments after it appear in the output. The six leading arguments
    // leave no trace.
    EXPECT_EQ(captureStdout([] { vxlogmsg("x", 1, 2, 3, "y", "z", "%s-%d", "m", 9); }), "m-9");
}

// errno is cleared first because vxprintf returns errno rather than a character count, so a clean
// write gives 0.
TEST_F(ConsoleOutput, ResultIsErrno) {
    log.enabled = false;
    int result = -1;
    captureStdout([&] {
        errno = 0;
        result = vxprintf("ok");
    });
    EXPECT_EQ(result, 0);
}

// ---------------------------------------------------------------------------------------------
// Allocation, stack traces and host hooks

TEST(Allocation, EachIsTheLibraryCall) {
    // Each wrapper takes a memory kind and optionally a source file and line. The copied text must
    // survive realloc, and calloc must zero all 8×4 bytes.
    char* p = static_cast<char*>(_vxmalloc(16, MEMTYPE_BUFFER));
    ASSERT_NE(p, nullptr);
    memcpy(p, "0123456789abcde", 16);
    p = static_cast<char*>(_vxrealloc(p, 64, MEMTYPE_BUFFER, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "0123456789abcde");
    _vxfree(p, MEMTYPE_BUFFER, __FILE__, __LINE__);

    unsigned char* z = static_cast<unsigned char*>(_vxcalloc(8, 4, MEMTYPE_LSTBUFF));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(z[i], 0);
    }
    _vxfree(z);
    void* q = _vxmalloc(1, MEMTYPE_STRREF, __FILE__, __LINE__);
    _vxfree(q);
    _vxfree(_vxcalloc(1, 1, MEMTYPE_OBJECT, __FILE__, __LINE__));
    _vxfree(nullptr);
    // ULONG_MAX cannot be allocated, so the wrapper returns null instead of raising an error.
    EXPECT_EQ(_vxmalloc(ULONG_MAX, MEMTYPE_BUFFER), nullptr); // a failure is passed back
    // These kind numbers are the ones the accounting tests name STRREF and LIBCJSON.
    EXPECT_EQ(MEMTYPE_STRREF, 6);
    EXPECT_EQ(MEMTYPE_LIBCJSON, 13);
}

TEST(StackTrace, OneNumberedLinePerFrameFromOne) {
    tString trace = GetStackTraceCpp();
    std::string text(trace.c_str());
    ASSERT_FALSE(text.empty());
    // The trace starts with frame 1, ends in a newline and has no frame [0].
    EXPECT_EQ(text.rfind("  [1] ", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("[0]"), std::string::npos);
    // Each frame is "  [n] module : name+offset", "  [n] module : name()+offset" or
    // "  [n] symbol text"; a module's name never swallows the rest of the symbol text.
    size_t start = 0;
    int frame = 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(start, end - start);
        std::string number = "  [" + std::to_string(frame) + "] ";
        EXPECT_EQ(line.rfind(number, 0), 0u) << line;
        // When " : " splits off a module, an offset with + must follow it and ") [" must not
        // appear on the line.
        size_t colon = line.find(" : ");
        if (colon != std::string::npos) {
            EXPECT_EQ(line.find(") ["), std::string::npos) << line;
            EXPECT_NE(line.find('+', colon), std::string::npos) << line;
        }
        start = end + 1;
        frame++;
    }
}

TEST(HostHooks, Answers) {
    // Each hook answers with a fixed value: 0 for case sensitivity, language type and date zero,
    // and null for ZENOLP.
    EXPECT_EQ(caseSensitive(), 0);
    EXPECT_EQ(getServerLanguageType(), 0);
    EXPECT_EQ(dateZero(), 0);
    EXPECT_EQ(getZENOLP(), nullptr);
}

TEST(HostHooks, ServerPathEndsWithOneSlash) {
    // chdir changes the directory for the whole test process, so the directory is saved here and
    // restored at the end. realpath resolves links in the temporary path because GetServerPath
    // reports the resolved name. The root already ends in a slash and gets no second one.
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    testsupport::TempDir dir;
    struct Case {
        std::string folder;
        std::string expected;
    };
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    const std::vector<Case> cases = {{"/", "/"}, {real, std::string(real) + "/"}};
    for (const auto& c : cases) {
        ASSERT_EQ(chdir(c.folder.c_str()), 0);
        EXPECT_EQ(std::string(GetServerPath().c_str()), c.expected);
    }
    ASSERT_EQ(chdir(saved), 0);
}

TEST(StackTraceDeathTest, TerminateHandlerPrintsTheStackAndAborts) {
    // The child sends standard output to standard error, where EXPECT_EXIT matches the trace
    // heading and frame [1] after SIGABRT.
    EXPECT_EXIT(
        {
            dup2(2, 1); // the trace goes to standard output: let the death test see it
            TerminateAppServer();
        },
        ::testing::KilledBySignal(SIGABRT), "\\*\\*\\* Stack Trace \n  \\[1\\] ");
}

TEST(StackTraceDeathTest, ThrowExceptionRaisesSegv) {
    // vxThrowException must end the process with SIGSEGV. The empty pattern accepts any output.
    EXPECT_EXIT(vxThrowException(), ::testing::KilledBySignal(SIGSEGV), "");
}
