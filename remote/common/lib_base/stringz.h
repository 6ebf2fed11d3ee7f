// tString: the system's 8-bit string over a shared, reference-counted buffer (tStrRef).
// Copies share the buffer; the first change to a shared buffer gives the changing string a
// private copy. Every empty string refers to the one static buffer tStrRef::nullref.
// Failures are raised through DoAssert (vxbase.h) and leave the string as it was.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace WebApp {

// Optional per-buffer lock. No buffer the system makes has one; the string code still
// honours it where a buffer carries it.
class CS__Lock_t {
public:
    CS__Lock_t();
    ~CS__Lock_t();
    CS__Lock_t(const CS__Lock_t&) = delete;
    CS__Lock_t& operator=(const CS__Lock_t&) = delete;

    void lock();
    void unlock();
    int count() const { return recursion; }

private:
    pthread_mutex_t mutex;
    int recursion = 0;
};

} // namespace WebApp

// One heap block: this fixed part followed by `capacity` character bytes.
struct tStrRef {
    WebApp::CS__Lock_t* lock;
    std::atomic<int64_t> count;
    int32_t capacity; // character bytes, terminating NUL included
    int32_t length;
    char text[1]; // really `capacity` bytes

    // The shared empty buffer: count 0 (never changed), capacity 1, length 0.
    static tStrRef nullref;
};

// Upper limit of a buffer's capacity; raised by the application object when it is made.
extern int32_t glbMaxStringSize;

class tString {
public:
    // The empty string (as tString(0)).
    tString();
    // First n bytes of s (n 0: up to its NUL); null s gives the empty string.
    // Note: to pass a count, write tString(s, (unsigned char)0, n); tString(s, 0, n) picks
    // the size form below.
    tString(char const* s, unsigned char ignored = 0, unsigned long n = 0);
    // At most size - 1 characters of s; null s with size >= 1: empty with room; size < 1: empty.
    tString(char const* s, int size, unsigned char ignored = 0);
    // size < 1: the empty string; else capacity size + 3, text size - 1 copies of a non-NUL fill.
    explicit tString(int size, char fill = 0, unsigned char ignored = 0);
    tString(tString const& s, unsigned char ignored = 0);
    // Takes s's buffer; s is left empty.
    tString(tString&& s) noexcept;

    virtual int Type();
    virtual ~tString();

    static void* operator new(std::size_t size);
    static void operator delete(void* p) noexcept;

    // Assignment
    tString& operator=(tString const& s); // createCopy
    tString& operator=(tString&& s) noexcept;
    tString& operator=(char const* s);
    void createCopy(tString const& s);
    void assign(tStrRef* r);
    void assign(int value);
    void assign(double value);
    void Unlink(tStrRef& r);
    void mpCleanUp();
    void sprintf(char const* format, ...) __attribute__((format(printf, 2, 3)));
    void sprintf_s(char const* format, ...) __attribute__((format(printf, 2, 3)));

    // Copy-on-write: makes the buffer private with room for n - 1 characters.
    void Unlink(int n);

    // Changes
    tString& Concat(tString const& s);
    tString& Concat(char const* s, int n = 0);
    tString& Concat(char c);
    void Insert(int pos, tString const& s);
    void Insert(int pos, char const* s, int n = 0);
    void Remove(int pos, int n = 0);
    void Replace(char const* from, char const* to);
    void Replace(tString from, tString to);
    void Replace(char from, char to);
    void ReplaceFirst(tString from, tString to);
    void Move(int pos, char const* s, int n = 0);
    void FillChar(char c, int n = 0);
    void FillWith_S(char c, int n);
    void FillWith(char c, int n);
    void GetSubStr(tString const& src, int pos, int n);
    void RTrim();
    void LTrim();
    void ToUpper();
    void ToLower();

    // Reading
    tString Copy(int pos) const;
    tString Copy(int pos, int n) const;
    int IsEmptyString() const;
    long atoi() const;
    double atod() const;
    int CompareBuildString(char const* other) const;

    char const* c_str() const { return ref->text; }
    int Length() const { return ref->length; }
    int Capacity() const { return ref->capacity; }
    bool IsEmpty() const { return ref->length == 0; }
    // Fails with "string index out of bounds" at or beyond the length.
    char operator[](int index) const;

    // The buffer this string refers to (never null).
    tStrRef* GetRef() const { return ref; }
    bool KeepCase() const { return keepCase != 0; }
    bool IsConstant() const { return isConst != 0; }

    // Case tables, indexed by the byte value.
    static const unsigned char _toUpperASCII[256];
    static const unsigned char _toLowerASCII[256];
    static const unsigned char _toUpper1252[256];
    static const unsigned char _toLower1252[256];
    static const unsigned char _toUpper1251[256];
    static const unsigned char _toLower1251[256];

private:
    void release();
    void assignText(char const* s, int n);
    void checkSize(long long capacity) const;
    tStrRef* allocRef(int capacity) const;
    void detachConstant();

    tStrRef* ref;
    unsigned char keepCase = 0;
    unsigned char isConst = 0;
    unsigned char sizeCheck = 1;
};

// Text equality (byte-wise, lengths included).
bool operator==(tString const& a, tString const& b);
bool operator==(tString const& a, char const* b);

tString itostrz(int value);
tString uitostrz(unsigned int value);
tString itostrz64(long value);
tString uitostrz64(unsigned long value);

int _stricmp(char const* a, char const* b);
char* vxstrtok(char* s, char const* delimiters, char** state);
void _strfatal(char const* message, char const* file, int line);
