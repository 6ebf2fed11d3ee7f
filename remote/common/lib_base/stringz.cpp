/*
 * Reference-counted strings: each tString points at a tStrRef buffer (header plus text) from
 * _vxmalloc, and every empty string shares the static nullref instead of owning memory. Each
 * change first goes through Unlink or makeRoom, which copies a shared buffer, grows a private one
 * or detaches a constant, and then writes in place. release and createCopy drop a reference with
 * one atomic decrement and free the buffer at zero, under its optional recursive lock. A constant
 * string (isConst) borrows a buffer without counting it. Case tables for ASCII, 1252 and 1251 are
 * built at compile time, next to number-to-text helpers.
 */
#include "stringz.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "vxbase.h"

// Upper bound in bytes, tested by checkSize when sizeCheck is set and by ConvertUTF8 after a
// conversion.
int32_t glbMaxStringSize = 52428800;

// Constant-initialised, so it is ready before any other module's static initialisation
// makes a string.
constinit tStrRef tStrRef::nullref = {nullptr, 0, 1, 0, {0}};

namespace {

// Bytes before the text; a buffer of capacity c takes refHeader + c bytes.
const size_t refHeader = offsetof(tStrRef, text);

// The buffer is shown by its length, never its text: a string may hold a password or a file's
// bytes, and this line goes to the console and the local log.
void reportNegativeCount(tStrRef* r) {
    vxprintf("[%u] %llx (%d bytes)\n", (unsigned int)gettid(), (unsigned long long)(uintptr_t)r,
             (int)r->length);
}

[[noreturn]] void allocationFailure(char const* file, int line, unsigned long bytes) {
    char text[96];
    snprintf(text, sizeof text, "%s ( %u bytes )", "Memory Allocation Failure",
             (unsigned int)bytes);
    DoAssert(file, line, text, 0);
}

// Holds a buffer's optional lock for the length of one step.
class RefLock {
public:
    // A null lock makes the guard do nothing, which is the usual case.
    explicit RefLock(tStrRef* r) : lock(r->lock) {
        if (lock) {
            lock->lock();
        }
    }
    ~RefLock() { unlock(); }
    // Called early where the buffer, and with it the lock, is about to be freed, so the destructor
    // does not touch a deleted lock.
    void unlock() {
        if (lock) {
            lock->unlock();
            lock = nullptr;
        }
    }

private:
    WebApp::CS__Lock_t* lock;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Per-buffer lock

namespace WebApp {

CS__Lock_t::CS__Lock_t() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread already holding it (release after Unlink, say) can take it again.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CS__Lock_t::~CS__Lock_t() {
    pthread_mutex_destroy(&mutex);
}

void CS__Lock_t::lock() {
    int result = pthread_mutex_lock(&mutex);
    if (result != 0) {
        printf("KZT0054 erro %d em mutex lock, count=%d\n", result, recursion);
        return;
    }
    // recursion is raised only on success, so a failed lock leaves the count unchanged.
    recursion++;
}

void CS__Lock_t::unlock() {
    recursion--;
    int result = pthread_mutex_unlock(&mutex);
    if (result > 1) {
        printf("KZT0073 erro %d em mutex unlock, count=%d\n", result, recursion);
    }
}

} // namespace WebApp

// ---------------------------------------------------------------------------------------------
// Case tables

namespace {

constexpr unsigned char upperASCII(int c) {
    return (unsigned char)(c >= 'a' && c <= 'z' ? c - 32 : c);
}
constexpr unsigned char lowerASCII(int c) {
    return (unsigned char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
}
constexpr unsigned char upper1252(int c) {
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
        return (unsigned char)(c - 0x20);
    }
    switch (c) {
    case 0x9A:
        return 0x8A;
    case 0x9C:
        return 0x8C;
    case 0x9E:
        return 0x8E;
    case 0xFF:
        return 0x9F;
    default:
        return upperASCII(c);
    }
}
constexpr unsigned char lower1252(int c) {
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
        return (unsigned char)(c + 0x20);
    }
    switch (c) {
    case 0x8A:
        return 0x9A;
    case 0x8C:
        return 0x9C;
    case 0x8E:
        return 0x9E;
    case 0x9F:
        return 0xFF;
    default:
        return lowerASCII(c);
    }
}

// Cyrillic pairs outside the contiguous block, lower case first.
constexpr unsigned char pairs1251[][2] = {
    {0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D},
    {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xB3, 0xB2}, {0xB4, 0xA5},
    {0xB8, 0xA8}, {0xBA, 0xAA}, {0xBC, 0xA3}, {0xBE, 0xBD}, {0xBF, 0xAF},
};
constexpr unsigned char upper1251(int c) {
    if (c >= 0xE0 && c <= 0xFF) {
        return (unsigned char)(c - 0x20);
    }
    // pairs1251 is searched by its lower-case column here and by its upper-case column in
    // lower1251; bytes with no pair fall back to the ASCII rule and so map to themselves.
    for (auto& pair : pairs1251) {
        if (pair[0] == c) {
            return pair[1];
        }
    }
    return upperASCII(c);
}
constexpr unsigned char lower1251(int c) {
    if (c >= 0xC0 && c <= 0xDF) {
        return (unsigned char)(c + 0x20);
    }
    for (auto& pair : pairs1251) {
        if (pair[1] == c) {
            return pair[0];
        }
    }
    return lowerASCII(c);
}

} // namespace

// Expands f(0) through f(255) in order, so each table is filled at compile time by the constexpr
// mappers; index i holds f(i).
#define ONDREL_T4(f, b) f(b), f(b + 1), f(b + 2), f(b + 3)
#define ONDREL_T16(f, b)                                                                           \
    ONDREL_T4(f, b), ONDREL_T4(f, b + 4), ONDREL_T4(f, b + 8), ONDREL_T4(f, b + 12)
#define ONDREL_T64(f, b)                                                                           \
    ONDREL_T16(f, b), ONDREL_T16(f, b + 16), ONDREL_T16(f, b + 32), ONDREL_T16(f, b + 48)
#define ONDREL_T256(f) ONDREL_T64(f, 0), ONDREL_T64(f, 64), ONDREL_T64(f, 128), ONDREL_T64(f, 192)

const unsigned char tString::_toUpperASCII[256] = {ONDREL_T256(upperASCII)};
const unsigned char tString::_toLowerASCII[256] = {ONDREL_T256(lowerASCII)};
const unsigned char tString::_toUpper1252[256] = {ONDREL_T256(upper1252)};
const unsigned char tString::_toLower1252[256] = {ONDREL_T256(lower1252)};
const unsigned char tString::_toUpper1251[256] = {ONDREL_T256(upper1251)};
const unsigned char tString::_toLower1251[256] = {ONDREL_T256(lower1251)};

#undef ONDREL_T4
#undef ONDREL_T16
#undef ONDREL_T64
#undef ONDREL_T256

// ---------------------------------------------------------------------------------------------
// Buffers

void tString::checkSize(long long capacity) const {
    // The capacity field is 32 bits wide whatever the configured limit says.
    if (capacity > INT32_MAX || capacity < 0 ||
        (sizeCheck && capacity > (long long)glbMaxStringSize)) {
        DOASSERT("String size overflow!");
    }
}

// Never fewer than sizeof(tStrRef) bytes, even for a tiny capacity. The memory is raw, so the
// atomic count is built in place with placement new before use.
tStrRef* tString::allocRef(int capacity) const {
    unsigned long bytes = refHeader + (unsigned long)capacity;
    if (bytes < sizeof(tStrRef)) {
        bytes = sizeof(tStrRef);
    }
    tStrRef* r = static_cast<tStrRef*>(_vxmalloc(bytes, MEMTYPE_STRREF, __FILE__, __LINE__));
    if (r == nullptr) {
        allocationFailure(__FILE__, __LINE__, bytes);
    }
    r->lock = nullptr;
    new (&r->count) std::atomic<int64_t>(1);
    r->capacity = capacity;
    r->length = 0;
    r->text[0] = 0;
    return r;
}

void tString::release() {
    tStrRef* r = ref;
    // ref is reset before anything else, so the string is empty whatever path returns.
    ref = &tStrRef::nullref;
    if (isConst) {
        isConst = 0; // a constant string holds no reference
        return;
    }
    if (r == &tStrRef::nullref) {
        return;
    }
    WebApp::CS__Lock_t* lock = r->lock;
    if (lock) {
        lock->lock();
    }
    // One atomic step decides who frees: reading the count first would let two threads
    // dropping the last two references both see 2 (leak) or both see 1 (double free).
    if (r->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (lock) {
            lock->unlock();
            delete lock;
        }
        _vxfree(r, MEMTYPE_STRREF, __FILE__, __LINE__);
        return;
    }
    if (lock) {
        lock->unlock();
    }
}

// _strfatal returns here, so the constant's text is copied into a private buffer and the update
// proceeds on the copy.
void tString::detachConstant() {
    _strfatal("Cannot update a constant string", __FILE__, __LINE__);
    // The text goes on in a private buffer; the constant buffer stays its keeper's.
    tStrRef* r = ref;
    checkSize((long long)r->length + 1);
    tStrRef* fresh = allocRef(r->length + 1);
    memmove(fresh->text, r->text, r->length);
    fresh->text[r->length] = 0;
    fresh->length = r->length;
    ref = fresh;
    isConst = 0;
}

// n is the capacity wanted, so callers pass length + 1. A shared buffer is copied into a fresh one
// of n + 1 bytes holding at most n characters; a private buffer that is too small grows with
// realloc; a large enough private buffer is left as it is.
void tString::Unlink(int n) {
    if (n < 0) {
        n = 0;
    }
    if (isConst) {
        detachConstant();
    }
    tStrRef* r = ref;
    if (r == &tStrRef::nullref) {
        checkSize((long long)n + 1);
        ref = allocRef(n + 1);
        return;
    }
    RefLock guard(r);
    // The guard keeps the test and the decrement below under the optional lock; without a lock,
    // another holder can still drop its reference in between.
    if (r->count.load(std::memory_order_relaxed) > 1) {
        checkSize((long long)n + 1);
        tStrRef* fresh = allocRef(n + 1);
        int keep = r->length < n ? r->length : n;
        memmove(fresh->text, r->text, keep);
        fresh->text[keep] = 0;
        fresh->length = keep;
        ref = fresh;
        int64_t before = r->count.fetch_sub(1, std::memory_order_acq_rel);
        if (before - 1 < 0) {
            reportNegativeCount(r);
        }
        if (before == 1) {
            // The other holders let go since the test above: this was the last reference.
            WebApp::CS__Lock_t* lock = r->lock;
            guard.unlock();
            delete lock;
            _vxfree(r, MEMTYPE_STRREF, __FILE__, __LINE__);
        }
        return;
    }
    if (r->capacity >= n) {
        return;
    }
    checkSize((long long)n + 1);
    // _vxrealloc may move the buffer, so ref is taken from its result.
    unsigned long bytes = refHeader + (unsigned long)n + 1;
    tStrRef* grown =
        static_cast<tStrRef*>(_vxrealloc(r, bytes, MEMTYPE_STRREF, __FILE__, __LINE__));
    if (grown == nullptr) {
        guard.unlock();
        allocationFailure(__FILE__, __LINE__, bytes);
    }
    grown->capacity = n + 1;
    ref = grown;
}

// Room for a text of `length` characters, size-checked before the int conversion.
static inline void makeRoom(tString& s, long long length) {
    // The size is checked in 64 bits before the int cast, so a sum past INT_MAX fails here instead
    // of wrapping.
    if (length + 1 > INT_MAX) {
        DOASSERT("String size overflow!");
    }
    s.Unlink((int)(length + 1));
}

// The count is raised before release drops the old reference, so passing the buffer already held
// cannot free it.
void tString::Unlink(tStrRef& r) {
    if (&r == ref && !isConst) {
        return; // already shared
    }
    if (&r != &tStrRef::nullref) {
        r.count.fetch_add(1, std::memory_order_relaxed);
    }
    release();
    ref = &r;
}

void tString::mpCleanUp() {
    Unlink(tStrRef::nullref);
}

void tString::assignText(char const* s, int n) {
    if (n <= 0) {
        mpCleanUp();
        return;
    }
    // A source inside this string's own buffer stays readable: the extra holder forces
    // a fresh buffer and keeps the old one alive until the copy is done.
    tString hold;
    // Example: s = ref->text + 2 in a private buffer. hold makes the count 2, so makeRoom copies
    // into a fresh buffer, and memmove then reads from the old one, which hold frees when it goes.
    if (s >= ref->text && s < ref->text + ref->capacity) {
        hold = *this;
    }
    makeRoom(*this, n);
    memmove(ref->text, s, n);
    ref->text[n] = 0;
    ref->length = n;
}

// ---------------------------------------------------------------------------------------------
// Construction and release

tString::tString() : ref(&tStrRef::nullref) {}

tString::tString(char const* s, unsigned char, unsigned long n) : ref(&tStrRef::nullref) {
    if (s == nullptr) {
        return;
    }
    // n of 0 means the text runs to its NUL; the buffer gets 2 bytes beyond the length.
    unsigned long length = n != 0 ? n : strlen(s);
    // A length past INT32_MAX is clamped so the cast cannot wrap; INT32_MAX + 2 still fails the
    // check.
    checkSize((long long)(length > (unsigned long)INT32_MAX ? INT32_MAX : length) + 2);
    ref = allocRef((int)length + 2);
    memmove(ref->text, s, length);
    ref->text[length] = 0;
    ref->length = (int)length;
}

tString::tString(char const* s, int size, unsigned char) : ref(&tStrRef::nullref) {
    if (size < 1) {
        return;
    }
    if (s == nullptr) {
        checkSize((long long)size + 1);
        ref = allocRef(size + 1);
        return;
    }
    // Looks at no more than `size` bytes: the source may be a fixed field without a NUL.
    size_t seen = strnlen(s, (size_t)size);
    // With size 5, "abc" gives length 3 and capacity 5. "abcdefg" has no NUL in 5 bytes, so it
    // gives length 4 and capacity 6: the last byte in range is dropped.
    int length = (int)(seen < (size_t)size ? seen : (size_t)size - 1);
    long long capacity = seen < (size_t)size ? (long long)seen + 2 : (long long)size + 1;
    checkSize(capacity);
    ref = allocRef((int)capacity);
    memmove(ref->text, s, length);
    ref->text[length] = 0;
    ref->length = length;
}

// size 4 with fill 'x' gives "xxx" in a capacity of 7; fill 0 leaves an empty text in the same
// room.
tString::tString(int size, char fill, unsigned char) : ref(&tStrRef::nullref) {
    if (size < 1) {
        return;
    }
    checkSize((long long)size + 3);
    ref = allocRef(size + 3);
    if (fill != 0) {
        memset(ref->text, fill, size - 1);
        ref->text[size - 1] = 0;
        ref->length = size - 1;
    }
}

tString::tString(tString const& s, unsigned char) : ref(&tStrRef::nullref), keepCase(s.keepCase) {
    // A constant holds no reference, so the copy gets its own buffer; otherwise both share one
    // buffer and the count rises by one.
    if (s.isConst) {
        int length = s.ref->length;
        checkSize((long long)length + 2);
        ref = allocRef(length + 2);
        memmove(ref->text, s.ref->text, length);
        ref->text[length] = 0;
        ref->length = length;
        return;
    }
    ref = s.ref;
    if (ref != &tStrRef::nullref) {
        ref->count.fetch_add(1, std::memory_order_relaxed);
    }
}

tString::tString(tString&& s) noexcept
    : ref(s.ref), keepCase(s.keepCase), isConst(s.isConst), sizeCheck(s.sizeCheck) {
    // The source is left empty but valid, so its destructor releases nothing.
    s.ref = &tStrRef::nullref;
    s.isConst = 0;
}

int tString::Type() {
    return 0;
}

tString::~tString() {
    release();
}

void* tString::operator new(std::size_t size) {
    return ::operator new(size);
}
void tString::operator delete(void* p) noexcept {
    ::operator delete(p);
}

// ---------------------------------------------------------------------------------------------
// Assignment

void tString::createCopy(tString const& s) {
    if (this == &s) {
        return;
    }
    if (s.ref == nullptr) {
        DOASSERT("Cannot copy string from NULL tString.ref");
    }
    keepCase = s.keepCase;
    // A constant's buffer is dropped without release, because no count was taken for it.
    if (isConst) {
        ref = &tStrRef::nullref;
        isConst = 0;
    }
    if (s.isConst) {
        assignText(s.ref->text, s.ref->length);
        return;
    }
    // Already sharing the same buffer: no count changes are needed.
    if (s.ref == ref) {
        return;
    }
    tStrRef* old = ref;
    // The new buffer is counted before the old one is let go.
    ref = s.ref;
    if (ref != &tStrRef::nullref) {
        ref->count.fetch_add(1, std::memory_order_relaxed);
    }
    if (old != &tStrRef::nullref) {
        RefLock guard(old);
        int64_t before = old->count.fetch_sub(1, std::memory_order_acq_rel);
        if (before - 1 < 0) {
            reportNegativeCount(old);
        } else if (before == 1) {
            WebApp::CS__Lock_t* lock = old->lock;
            guard.unlock();
            delete lock;
            _vxfree(old, MEMTYPE_STRREF, __FILE__, __LINE__);
        }
    }
}

tString& tString::operator=(tString const& s) {
    createCopy(s);
    return *this;
}

tString& tString::operator=(tString&& s) noexcept {
    if (this != &s) {
        release();
        ref = s.ref;
        keepCase = s.keepCase;
        isConst = s.isConst;
        s.ref = &tStrRef::nullref;
        s.isConst = 0;
    }
    return *this;
}

tString& tString::operator=(char const* s) {
    if (s == nullptr || *s == 0) {
        mpCleanUp();
        return *this;
    }
    // Assigning the string's own text changes nothing.
    if (s == ref->text) {
        return *this;
    }
    size_t n = strlen(s);
    if (n + 1 > (size_t)INT_MAX) {
        DOASSERT("String size overflow!");
    }
    assignText(s, (int)n);
    return *this;
}

void tString::assign(tStrRef* r) {
    if (r == nullptr) {
        DOASSERT("Cannot assign from NULL tStrRef*");
    }
    release();
    // The buffer is borrowed uncounted; its owner must keep it alive while this string points at
    // it, and the next change copies it through detachConstant.
    ref = r;
    isConst = 1;
}

void tString::assign(int value) {
    sprintf("%d", value);
}

void tString::assign(double value) {
    char text[64];
    // gcvt writes at most 6 significant digits, switching to an exponent form for large or small
    // values.
    gcvt(value, 6, text);
    assignText(text, (int)strlen(text));
}

namespace {
const int sprintfScratch = 10240;
}

static void formatInto(tString& target, char const* format, va_list args) {
    tAutoChar scratch(sprintfScratch, __FILE__, __LINE__);
    // vsnprintf returns the full length it wanted. Anything over 10239 characters did not fit and
    // fails, instead of assigning a cut text.
    int written = vsnprintf(scratch.GetBuffer(), sprintfScratch, format, args);
    if (written < 0 || written > sprintfScratch - 1) {
        DOASSERT("Insufficient Buffer on tString::sprintf()");
    }
    // The assignment copies the text, so the scratch can be cleared afterwards.
    target = scratch.GetBuffer();
    scratch.Clear();
}

namespace {
// Ends a va_list however the formatting leaves, a failure included.
struct VaListEnd {
    va_list& args;
    ~VaListEnd() { va_end(args); }
};
} // namespace

void tString::sprintf(char const* format, ...) {
    va_list args;
    va_start(args, format);
    VaListEnd end{args};
    formatInto(*this, format, args);
}

void tString::sprintf_s(char const* format, ...) {
    va_list args;
    va_start(args, format);
    VaListEnd end{args};
    formatInto(*this, format, args);
}

// ---------------------------------------------------------------------------------------------
// Changes

tString& tString::Concat(tString const& s) {
    if (s.ref->length == 0) {
        return *this;
    }
    // hold shares the buffer so that makeRoom must copy. source, read after that, points into the
    // old buffer that hold keeps alive through the memmove.
    tString hold;
    if (s.ref == ref) {
        hold = s; // keeps the source's text alive when it is this string's own buffer
    }
    int add = s.ref->length;
    char const* source = s.ref->text;
    int length = ref->length;
    makeRoom(*this, (long long)length + add);
    memmove(ref->text + length, source, add);
    ref->length = length + add;
    ref->text[ref->length] = 0;
    return *this;
}

tString& tString::Concat(char const* s, int n) {
    if (s == nullptr) {
        return *this;
    }
    // n of 0 means the text runs to its NUL; a negative n adds nothing.
    if (n == 0) {
        size_t len = strlen(s);
        if (len > (size_t)INT_MAX) {
            DOASSERT("String size overflow!");
        }
        n = (int)len;
    }
    if (n < 1) {
        return *this;
    }
    tString hold;
    if (s >= ref->text && s < ref->text + ref->capacity) {
        hold = *this;
    }
    int length = ref->length;
    makeRoom(*this, (long long)length + n);
    memmove(ref->text + length, s, n);
    ref->length = length + n;
    ref->text[ref->length] = 0;
    return *this;
}

tString& tString::Concat(char c) {
    int length = ref->length;
    makeRoom(*this, (long long)length + 1);
    ref->text[length] = c;
    ref->length = length + 1;
    ref->text[length + 1] = 0;
    return *this;
}

void tString::Insert(int pos, tString const& s) {
    if (s.ref->length == 0) {
        return;
    }
    Insert(pos, s.ref->text, s.ref->length);
}

void tString::Insert(int pos, char const* s, int n) {
    if (s == nullptr || pos < 0 || pos > ref->length) {
        return;
    }
    if (n == 0) {
        size_t len = strlen(s);
        if (len > (size_t)INT_MAX) {
            DOASSERT("String size overflow!");
        }
        n = (int)len;
    }
    if (n < 1) {
        return;
    }
    tString hold;
    if (s >= ref->text && s < ref->text + ref->capacity) {
        hold = *this;
    }
    int length = ref->length;
    makeRoom(*this, (long long)length + n);
    // The tail, NUL included, moves first to open the gap. "abcd" with "XY" at 1: "bcd" moves to
    // 3, then "XY" fills 1 and 2, giving "aXYbcd".
    memmove(ref->text + pos + n, ref->text + pos, length - pos + 1);
    memmove(ref->text + pos, s, n);
    ref->length = length + n;
    ref->text[ref->length] = 0;
}

void tString::Remove(int pos, int n) {
    if (n < 0) {
        DOASSERT("Invalid String Size on tString::Remove()");
    }
    int length = ref->length;
    if (pos < 0 || pos >= length) {
        return;
    }
    // n of 0 or a run past the end truncates at pos; pos 0 then empties the string and frees the
    // buffer reference.
    if (n == 0 || (long long)pos + n >= length) {
        if (pos == 0) {
            mpCleanUp();
            return;
        }
        makeRoom(*this, length);
        ref->length = pos;
        ref->text[pos] = 0;
        return;
    }
    makeRoom(*this, length);
    // makeRoom(length) only makes the buffer private before writing. Remove(1, 2) on "abcde" moves
    // "de" and the NUL to 1, giving "ade".
    memmove(ref->text + pos, ref->text + pos + n, length - pos - n + 1);
    ref->length = length - n;
}

void tString::Replace(char const* from, char const* to) {
    if (from == nullptr || to == nullptr || *from == 0) {
        return;
    }
    // Private copies: either argument may point into this string's own buffer.
    std::string f(from), t(to);
    long long fl = (long long)f.size(), tl = (long long)t.size();
    long long count = 0;
    // Non-overlapping matches are counted first, so the buffer is grown once. For "aXa", "a" to
    // "bb" gives count 2 and a size of 3 + 2 = 5.
    for (char const* p = strstr(ref->text, f.c_str()); p != nullptr;
         p = strstr(p + fl, f.c_str())) {
        count++;
    }
    if (count == 0) {
        return;
    }
    long long length = ref->length;
    long long grown = tl > fl ? length + count * (tl - fl) : length;
    makeRoom(*this, grown);
    long long pos = 0;
    for (long long done = 0; done < count; done++) {
        char* hit = strstr(ref->text + pos, f.c_str());
        if (hit == nullptr) {
            break;
        }
        long long at = hit - ref->text;
        memmove(ref->text + at + tl, ref->text + at + fl, length - at - fl + 1);
        memmove(ref->text + at, t.data(), tl);
        length += tl - fl;
        // The search resumes after the inserted text, so a replacement that contains the pattern
        // is not matched again.
        pos = at + tl;
    }
    ref->length = (int)length;
    ref->text[length] = 0;
}

void tString::Replace(tString from, tString to) {
    Replace(from.c_str(), to.c_str());
}

void tString::Replace(char from, char to) {
    // The test comes first, so a string without the character is never copied.
    if (memchr(ref->text, from, ref->length) == nullptr) {
        return;
    }
    makeRoom(*this, ref->length);
    for (int i = 0; i < ref->length; i++) {
        if (ref->text[i] == from) {
            ref->text[i] = to;
        }
    }
}

void tString::ReplaceFirst(tString from, tString to) {
    // An empty pattern matches at 0 and would remove the whole text.
    if (ref->length == 0 || from.IsEmpty()) {
        return;
    }
    char const* hit = strstr(ref->text, from.c_str());
    if (hit == nullptr) {
        return;
    }
    int at = (int)(hit - ref->text);
    // Remove and Insert each do their own copying; from and to are by-value copies, so they stay
    // readable whatever this string does.
    Remove(at, from.Length());
    Insert(at, to);
}

void tString::Move(int pos, char const* s, int n) {
    if (s == nullptr || pos < 0 || pos >= ref->capacity) {
        return;
    }
    if (n == 0) {
        size_t len = strlen(s);
        n = len > (size_t)INT_MAX ? INT_MAX : (int)len;
    }
    // Writes go only into the existing buffer. With capacity 10 and pos 7, n is cut to 2; length
    // stays the same.
    if (n > ref->capacity - 1 - pos) {
        n = ref->capacity - 1 - pos;
    }
    if (n < 1) {
        return;
    }
    tString hold;
    if (s >= ref->text && s < ref->text + ref->capacity) {
        hold = *this;
    }
    // Keeps the capacity and only makes the buffer private (or detaches a constant).
    Unlink(ref->capacity - 1);
    memmove(ref->text + pos, s, n);
    // The terminator stays: bytes written past the length are room, not text.
    ref->text[ref->length] = 0;
}

void tString::FillChar(char c, int n) {
    // n of 0 fills the whole current room.
    if (n == 0) {
        n = ref->capacity - 1;
    }
    if (n < 1) {
        return;
    }
    // Room for n characters and the terminator.
    makeRoom(*this, n);
    // A NUL fill clears n bytes and leaves an empty text.
    if (c == 0) {
        memset(ref->text, 0, n);
        ref->length = 0;
        return;
    }
    memset(ref->text, c, n);
    ref->length = n;
    ref->text[n] = 0;
}

void tString::FillWith_S(char c, int n) {
    if (n < 1) {
        return;
    }
    // Short of room: capacity + n + 1; else private at the same capacity.
    int capacity = ref->capacity;
    // Capacity 10, length 5: n 7 asks for 17 so there is room, and n 3 asks for 9, which the
    // private buffer already meets.
    long long request = n >= capacity - ref->length ? (long long)capacity + n : capacity - 1;
    if (request >= INT_MAX) {
        DOASSERT("String size overflow!");
    }
    Unlink((int)request);
    FillWith(c, n);
}

void tString::FillWith(char c, int n) {
    // Raw append; still never past the buffer (and so never into the shared empty one).
    int room = ref->capacity - 1 - ref->length;
    if (n > room) {
        n = room;
    }
    if (n < 1) {
        return;
    }
    memset(ref->text + ref->length, c, n);
    ref->length += n;
    ref->text[ref->length] = 0;
}

void tString::GetSubStr(tString const& src, int pos, int n) {
    if (pos < 0) {
        DOASSERT("invalid pos on tString::GetSubStr()");
    }
    // pos equal to the length is allowed and gives an empty result.
    if (pos > src.ref->length || n < 0) {
        DOASSERT("invalid len on tString::GetSubStr()");
    }
    if (n > src.ref->length - pos) {
        n = src.ref->length - pos;
    }
    assignText(src.ref->text + pos, n);
}

void tString::RTrim() {
    int end = ref->length;
    while (end > 0 && ref->text[end - 1] == ' ') {
        end--;
    }
    // Remove with n of 0 truncates at end.
    if (end < ref->length) {
        Remove(end, 0);
    }
}

void tString::LTrim() {
    int start = 0;
    while (start < ref->length && ref->text[start] == ' ') {
        start++;
    }
    if (start > 0) {
        Remove(0, start);
    }
}

void tString::ToUpper() {
    if (ref->length == 0) {
        return;
    }
    // Only the ASCII table is applied; bytes of 0x80 and above are left unchanged.
    makeRoom(*this, ref->length);
    for (int i = 0; i < ref->length; i++) {
        ref->text[i] = (char)_toUpperASCII[(unsigned char)ref->text[i]];
    }
}

void tString::ToLower() {
    if (ref->length == 0) {
        return;
    }
    makeRoom(*this, ref->length);
    for (int i = 0; i < ref->length; i++) {
        ref->text[i] = (char)_toLowerASCII[(unsigned char)ref->text[i]];
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

tString tString::Copy(int pos) const {
    if (pos < 0) {
        DOASSERT("invalid apos on tString::Copy()");
    }
    if (pos > ref->length) {
        DOASSERT("invalid nb on tString::Copy()");
    }
    tString out;
    // The result carries keepCase along with the text.
    out.keepCase = keepCase;
    out.assignText(ref->text + pos, ref->length - pos);
    return out;
}

tString tString::Copy(int pos, int n) const {
    if (pos < 0) {
        DOASSERT("invalid apos on tString::Copy()");
    }
    if (pos > ref->length || n < 0) {
        DOASSERT("invalid len on tString::Copy()");
    }
    if (n > ref->length - pos) {
        n = ref->length - pos;
    }
    tString out;
    out.keepCase = keepCase;
    out.assignText(ref->text + pos, n);
    return out;
}

// 1 for an empty text or one made only of blanks; tabs count as content.
int tString::IsEmptyString() const {
    for (int i = 0; i < ref->length; i++) {
        if (ref->text[i] != ' ') {
            return 0;
        }
    }
    return 1;
}

long tString::atoi() const {
    return strtol(ref->text, nullptr, 10);
}

double tString::atod() const {
    return strtod(ref->text, nullptr);
}

// Compares up to 4 dot-separated numeric fields; a missing field reads as 0. "1.10.2" against
// "1.9" gives 1, because 10 > 9 in the second field.
int tString::CompareBuildString(char const* other) const {
    std::string a(ref->text), b(other ? other : "");
    for (int i = 0; i < 4; i++) {
        long x = strtol(a.c_str(), nullptr, 10);
        long y = strtol(b.c_str(), nullptr, 10);
        if (x > y) {
            return 1;
        }
        if (x < y) {
            return -1;
        }
        for (std::string* part : {&a, &b}) {
            size_t dot = part->find('.');
            if (dot == std::string::npos) {
                part->clear();
            } else {
                part->erase(0, dot + 1);
            }
        }
    }
    return 0;
}

char tString::operator[](int index) const {
    if (index < 0 || index >= ref->length) {
        DOASSERT("string index out of bounds");
    }
    return ref->text[index];
}

bool operator==(tString const& a, tString const& b) {
    // The length comes first and memcmp follows it, so bytes after an embedded NUL count too.
    return a.Length() == b.Length() && memcmp(a.c_str(), b.c_str(), a.Length()) == 0;
}

bool operator==(tString const& a, char const* b) {
    if (b == nullptr) {
        return a.Length() == 0;
    }
    size_t n = strlen(b);
    return (size_t)a.Length() == n && memcmp(a.c_str(), b, n) == 0;
}

// ---------------------------------------------------------------------------------------------
// Free functions

tString itostrz(int value) {
    // 12 bytes hold "-2147483648" and its NUL.
    char text[12];
    snprintf(text, sizeof text, "%d", value);
    return tString(text);
}

tString uitostrz(unsigned int value) {
    char text[12];
    snprintf(text, sizeof text, "%u", value);
    return tString(text);
}

tString itostrz64(long value) {
    char text[24];
    snprintf(text, sizeof text, "%ld", value);
    return tString(text);
}

tString uitostrz64(unsigned long value) {
    char text[24];
    snprintf(text, sizeof text, "%lu", value);
    return tString(text);
}

int _stricmp(char const* a, char const* b) {
    for (;; a++, b++) {
        // Compares after tolower in the current locale; the sign of the first difference decides
        // the result, and equal strings meet the NUL together.
        int x = (signed char)tolower((unsigned char)*a);
        int y = (signed char)tolower((unsigned char)*b);
        if (x != y) {
            return x - y;
        }
        if (x == 0) {
            return 0;
        }
    }
}

char* vxstrtok(char* s, char const* delimiters, char** state) {
    return strtok_r(s, delimiters, state);
}

void _strfatal(char const*, char const*, int) {}
