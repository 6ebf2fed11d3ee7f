/*
 * Provides the base library's runtime services. DoAssert raises failures as heap tAssertException
 * objects, which GetStackTraceCpp and other catchers delete. Console output flows from vxprintf
 * and vxlogmsg into cliprintf, which writes either through stdout alone or, while the
 * application's local log is on, to puts and to the log. The allocation functions pass straight to
 * the C heap. tAutoChar uses them for a guarded block and reports a damaged guard through
 * DoAssert. TerminateAppServer combines the stack trace and the console output before aborting.
 */
#include "vxbase.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <unistd.h>

#include "applicationlog.h"

namespace {

// Copies the NUL too, into a new[] block that the tAssertException destructor frees with delete[].
// A null text stays null.
char* heapCopy(char const* text) {
    if (text == nullptr) {
        return nullptr;
    }
    size_t n = strlen(text);
    char* copy = new char[n + 1];
    memcpy(copy, text, n + 1);
    return copy;
}

// The text from begin up to end (a count of 0 would mean "up to the NUL" to tString).
tString piece(char const* begin, char const* end) {
    return end > begin ? tString(begin, (unsigned char)0, (unsigned long)(end - begin)) : tString();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Failure

tAssertException::tAssertException(char const* file, unsigned int line, char const* message,
                                   unsigned char flag)
    : file(heapCopy(file)), message(heapCopy(message)), line(line), flag(flag) {}

tAssertException::~tAssertException() {
    delete[] file;
    delete[] message;
}

tString tAssertException::FormatReport() const {
    tString text;
    text.sprintf("%s %s %s %s %u\n", (message && *message) ? message : "assert failed", "in file",
                 file ? file : "(null)", "at line", line);
    return text;
}

void DoAssert(char const* file, unsigned int line, char const* message, unsigned char flag) {
    // Thrown by pointer: a handler must catch tAssertException* and delete it, as GetStackTraceCpp
    // does.
    throw new tAssertException(file, line, message, flag);
}

void throwexit(int value) {
    throw value;
}

void vxThrowException() {
    raise(SIGSEGV);
}

tString GetStackTraceCpp() {
    tString out;
    try {
        void* frames[1025];
        // Frame 0 is this function itself, so a count of 1 or less holds no caller, and the loop
        // below starts at 1.
        int count = backtrace(frames, 1025);
        if (count <= 1) {
            out = "<empty, possibly corrupt>\n";
            return out;
        }
        // backtrace_symbols returns one malloc'd block holding all the strings, which the single
        // free after the loop releases.
        char** symbols = backtrace_symbols(frames, count);
        if (symbols == nullptr) {
            out = "<empty, possibly corrupt>\n";
            return out;
        }
        tString line;
        for (int i = 1; i < count; i++) {
            // glibc writes "module(name+offset) [address]"; the name may be empty.
            char* text = symbols[i];
            char* open = strchr(text, '(');
            char* plus = open ? strchr(open, '+') : nullptr;
            char* close = plus ? strchr(plus, ')') : nullptr;
            if (open && plus && close) {
                tString module = piece(text, open);
                tString name = piece(open + 1, plus);
                tString offset = piece(plus + 1, close);
                int status = -1;
                // __cxa_demangle allocates its answer with malloc and sets status to 0 on success.
                // Otherwise the raw name is printed with "()" appended.
                char* demangled =
                    name.IsEmpty() ? nullptr
                                   : abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
                if (demangled != nullptr && status == 0) {
                    line.sprintf("  [%d] %s : %s+%s\n", i, module.c_str(), demangled,
                                 offset.c_str());
                } else {
                    line.sprintf("  [%d] %s : %s()+%s\n", i, module.c_str(), name.c_str(),
                                 offset.c_str());
                }
                // free(nullptr) does nothing, so this one call covers both outcomes.
                free(demangled);
            } else {
                // A line without the "(name+offset)" shape is copied as it stands.
                line.sprintf("  [%d] %s\n", i, text);
            }
            out.Concat(line);
        }
        free(symbols);
    } catch (tAssertException* e) {
        delete e;
        out = "Exception to Retrieve Stack \n";
    } catch (...) {
        out = "Exception to Retrieve Stack \n";
    }
    return out;
}

void TerminateAppServer() {
    tString trace = GetStackTraceCpp();
    vxprintf("*** Stack Trace \n%s", trace.c_str());
    vxprintf("*** End of Stack Trace\n \n");
    fflush(stdout); // abort() drops buffered output, and the trace is why we are here
    abort();
}

// ---------------------------------------------------------------------------------------------
// Console output

int cliprintf(char const* format, va_list args) {
    // Loaded once, so the check and the writes below all use the same log object.
    ApplicationLog* app = application.load(std::memory_order_acquire);
    if (app != nullptr && app->isLocalLogEnabled()) {
        // The whole text is needed at once for the local log, so it is formatted into a
        // private buffer sized from a first measuring pass.
        static const char* const errorLine = "[ERROR] *** Insufficient Buffer on vxprintf() ***\n";
        va_list measure;
        // vsnprintf consumes a va_list, so the measuring pass works on a copy and args stays
        // usable for the real pass.
        va_copy(measure, args);
        int needed = vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        char* text = nullptr;
        if (needed >= 0) {
            // For example, needed 5000 with glbMaxStringSize 4096 gives size 4095 and a 4096-byte
            // block, so the text is cut to 4095 characters. A glbMaxStringSize of 0 or less gives
            // an empty text.
            long limit = glbMaxStringSize > 0 ? glbMaxStringSize - 1 : 0;
            long size = needed < limit ? needed : limit;
            text = static_cast<char*>(malloc(size + 1));
            if (text != nullptr && vsnprintf(text, size + 1, format, args) < 0) {
                free(text);
                text = nullptr;
            }
        }
        // If measuring, allocating or formatting fails, the fixed error line is shown instead.
        char const* shown = text != nullptr ? text : errorLine;
        // puts adds a newline of its own on the console; the local log receives the text without
        // it.
        puts(shown);
        // errno is read right after the console write, before writeLocalLog can change it.
        int result = errno;
        app->writeLocalLog(shown, false);
        free(text);
        return result;
    }
    vfprintf(stdout, format, args);
    return errno;
}

int vxprintf(char const* format, ...) {
    va_list args;
    va_start(args, format);
    int result = cliprintf(format, args);
    va_end(args);
    return result;
}

int vxlogmsg(char const*, unsigned char, unsigned char, int, char const*, char const*,
             char const* format, ...) {
    va_list args;
    va_start(args, format);
    int result = cliprintf(format, args);
    va_end(args);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Allocation: the kind and the source position are for accounting, which this build does not do.

void* _vxmalloc(unsigned long size, eMemTypeList) {
    return malloc(size);
}
void* _vxmalloc(unsigned long size, eMemTypeList, char const*, int) {
    return malloc(size);
}
void* _vxcalloc(unsigned long count, unsigned long size, eMemTypeList) {
    return calloc(count, size);
}
void* _vxcalloc(unsigned long count, unsigned long size, eMemTypeList, char const*, int) {
    return calloc(count, size);
}
void* _vxrealloc(void* p, unsigned long size, eMemTypeList, char const*, int) {
    return realloc(p, size);
}
void _vxfree(void* p) {
    free(p);
}
void _vxfree(void* p, eMemTypeList, char const*, int) {
    free(p);
}

// ---------------------------------------------------------------------------------------------
// Guarded scratch buffer

tAutoChar::tAutoChar(int size, char const* file, int line)
    : block(nullptr), file(file), line(line), size(size < 0 ? 0 : size),
      uncaughtAtStart(std::uncaught_exceptions()) {
    // With a 4-byte unsigned int and size 10, the block is 18 bytes: a guard at 0, characters at 4
    // to 13, and a guard at 14.
    unsigned long bytes = sizeof(unsigned int) * 2 + (unsigned long)this->size;
    block = static_cast<unsigned char*>(_vxmalloc(bytes, MEMTYPE_BUFFER, file, line));
    // DoAssert throws, so a failed allocation leaves the constructor by exception and no
    // destructor runs. The message is copied by the exception, so the local array may go.
    if (block == nullptr) {
        char text[96];
        snprintf(text, sizeof text, "%s ( %u bytes )", "Memory Allocation Failure",
                 (unsigned int)bytes);
        DoAssert(file, line, text, 0);
    }
    unsigned int guard = GUARD;
    // memcpy is used instead of a direct store because the trailing guard lies size bytes past the
    // first one and need not be aligned.
    memcpy(block, &guard, sizeof guard);
    memcpy(block + sizeof guard + this->size, &guard, sizeof guard);
    // Without room the first character would be the trailing guard's first byte.
    if (this->size > 0)
        block[sizeof guard] = 0;
}

// noexcept(false) lets an overrun failure raised by Clear() leave the destructor when no other
// exception is in flight.
tAutoChar::~tAutoChar() noexcept(false) {
    if (block == nullptr) {
        return;
    }
    if (std::uncaught_exceptions() > uncaughtAtStart) {
        // Another failure is already on its way: a second throw here would end the process.
        // A damaged block is left alone (the heap around it is not to be trusted).
        unsigned int head, tail;
        memcpy(&head, block, sizeof head);
        memcpy(&tail, block + sizeof head + size, sizeof tail);
        if (head == GUARD && tail == GUARD) {
            _vxfree(block);
        }
        block = nullptr;
        return;
    }
    Clear();
}

char* tAutoChar::GetBuffer() const {
    // The characters start after the leading guard. Null once the block has been freed or dropped.
    return block ? reinterpret_cast<char*>(block + sizeof(unsigned int)) : nullptr;
}

void tAutoChar::CheckBuffer() {
    if (block == nullptr) {
        return;
    }
    unsigned int head, tail;
    memcpy(&head, block, sizeof head);
    memcpy(&tail, block + sizeof head + size, sizeof tail);
    // Both words must still equal GUARD; any write just before or just after the characters
    // changes one of them.
    if (head != GUARD || tail != GUARD) {
        block = nullptr; // not freed: its surroundings may be damaged
        DoAssert(file, line, OVERRUN_TEXT, 0);
    }
}

void tAutoChar::Clear() {
    if (block == nullptr) {
        return;
    }
    // CheckBuffer drops the block and throws on a changed guard, so the free below runs only for
    // an intact block.
    CheckBuffer();
    _vxfree(block);
    block = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Host hooks

int caseSensitive() {
    // This host's fixed answers: 0 for each of these flags, and null from getZENOLP.
    return 0;
}
int getServerLanguageType() {
    return 0;
}
int dateZero() {
    return 0;
}
void* getZENOLP() {
    return nullptr;
}

tString GetServerPath() {
    char buffer[1024];
    tString path;
    // getcwd fails when the path does not fit in 1024 bytes or cannot be read; the empty path is
    // returned then.
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        return path;
    }
    path = buffer;
    // The separator is added only when missing, so a path that is already "/" stays "/".
    if (path.IsEmpty() || path[path.Length() - 1] != '/') {
        path.Concat('/');
    }
    return path;
}
