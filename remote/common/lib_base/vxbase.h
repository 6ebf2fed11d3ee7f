// The base library's failure convention (DoAssert / tAssertException), console output
// (vxprintf), allocation functions, guarded scratch buffer (tAutoChar), stack traces and the
// hooks the library asks of its host program.
#pragma once

#include <cstdarg>

#include "stringz.h"

// Raised by pointer through DoAssert. The catcher owns the object and deletes it.
class tAssertException {
public:
    tAssertException(char const* file, unsigned int line, char const* message, unsigned char flag);
    virtual ~tAssertException();
    tAssertException(const tAssertException&) = delete;
    tAssertException& operator=(const tAssertException&) = delete;

    // The recovery report: "<message> in file <file> at line <line>\n", with
    // "assert failed" in place of a null or empty message.
    tString FormatReport() const;

    char* file;    // heap copy, null when none was given
    char* message; // heap copy, null when none was given
    unsigned int line;
    unsigned char flag;
};

// Throws a new tAssertException by pointer; never returns.
[[noreturn]] void DoAssert(char const* file, unsigned int line, char const* message,
                           unsigned char flag);

// DoAssert with the caller's source position.
#define DOASSERT(message) DoAssert(__FILE__, __LINE__, (message), 0)

// Throws value as an int exception (where a command-line tool would exit).
[[noreturn]] void throwexit(int value);
// Raises SIGSEGV in the calling thread.
void vxThrowException();
// The calling thread's stack, one line per frame.
tString GetStackTraceCpp();
// Terminate handler: prints the stack through vxprintf and aborts.
[[noreturn]] void TerminateAppServer();

// Console output: to standard output and, while the local log is on, to the local log.
// Returns errno after the write.
int vxprintf(char const* format, ...) __attribute__((format(printf, 1, 2)));
int cliprintf(char const* format, va_list args) __attribute__((format(printf, 1, 0)));
int vxlogmsg(char const* a1, unsigned char a2, unsigned char a3, int a4, char const* a5,
             char const* a6, char const* format, ...) __attribute__((format(printf, 7, 8)));

// Memory kinds for the allocation functions (accepted and ignored).
enum eMemTypeList {
    MEMTYPE_OBJECT = 1,
    MEMTYPE_POOLOBJ = 2,
    MEMTYPE_LSTBUFF = 3,
    MEMTYPE_BUFFER = 4,
    MEMTYPE_BINARYREFBUFFER = 5,
    MEMTYPE_STRREF = 6,
    MEMTYPE_CHARPAGE = 7,
    MEMTYPE_VARLISTHASHTAB = 8,
    MEMTYPE_YACC = 9,
    MEMTYPE_OPENSSL = 10,
    MEMTYPE_DBAPI = 11,
    MEMTYPE_LIBXML2 = 12,
    MEMTYPE_LIBCJSON = 13,
};

void* _vxmalloc(unsigned long size, eMemTypeList kind);
void* _vxmalloc(unsigned long size, eMemTypeList kind, char const* file, int line);
void* _vxcalloc(unsigned long count, unsigned long size, eMemTypeList kind);
void* _vxcalloc(unsigned long count, unsigned long size, eMemTypeList kind, char const* file,
                int line);
void* _vxrealloc(void* p, unsigned long size, eMemTypeList kind, char const* file, int line);
void _vxfree(void* p);
void _vxfree(void* p, eMemTypeList kind, char const* file, int line);

// Guarded scratch buffer: size characters between two 32-bit guard words (65021). Clear()
// (also run on destruction) verifies the guards and frees the block; a changed guard fails
// with "tAutoChar::CheckBuffer() ERROR - *** BUFFER OVERRUN ***" at the recorded position.
class tAutoChar {
public:
    static constexpr unsigned int GUARD = 65021;
    // The failure of a changed guard (other guarded blocks report theirs with it too).
    static constexpr const char* OVERRUN_TEXT =
        "tAutoChar::CheckBuffer() ERROR - *** BUFFER OVERRUN ***";

    tAutoChar(int size, char const* file, int line);
    ~tAutoChar() noexcept(false);
    tAutoChar(const tAutoChar&) = delete;
    tAutoChar& operator=(const tAutoChar&) = delete;

    char* GetBuffer() const;
    int Size() const { return size; }
    // Raises the overrun failure when a guard changed; leaves the block in place otherwise.
    void CheckBuffer();
    void Clear();

private:
    unsigned char* block;
    char const* file;
    int line;
    int size;
    int uncaughtAtStart;
};

// Hooks the base library asks of its host program, with this program's answers.
int caseSensitive();
int getServerLanguageType();
int dateZero();
void* getZENOLP();
// The working directory, ending with "/" ("" when it cannot be read).
tString GetServerPath();
