#include "adjfilename.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "vxbase.h"

// Paired by index with espLower: lowerEsp maps espUpper[i] to espLower[i], and any byte not in
// this table passes through unchanged.
const unsigned char espUpper[24] = {0xC7, 0xC3, 0xD5, 0xC1, 0xC9, 0xCD, 0xD3, 0xDA,
                                    0xC0, 0xC8, 0xCC, 0xD2, 0xD9, 0xC2, 0xCA, 0xCE,
                                    0xD4, 0xDB, 0xC4, 0xCB, 0xCF, 0xD6, 0xDC, 0xD1};
const unsigned char espLower[24] = {0xE7, 0xE3, 0xF5, 0xE1, 0xE9, 0xED, 0xF3, 0xFA,
                                    0xE0, 0xE8, 0xEC, 0xF2, 0xF9, 0xE2, 0xEA, 0xEE,
                                    0xF4, 0xFB, 0xE4, 0xEB, 0xEF, 0xF6, 0xFC, 0xF1};

namespace {

unsigned char lowerEsp(unsigned char c) {
    for (int i = 0; i < 24; ++i)
        if (c == espUpper[i])
            return espLower[i];
    return c;
}

// Rewrites every byte of a tString through map, making the buffer private only when a byte
// actually changes, so that a name that needs nothing stays shared.
template <class Map> void rewrite(tString& name, Map map) {
    int length = name.Length();
    bool isPrivate = false;
    for (int i = 0; i < length; ++i) {
        // c_str() is read again on every pass rather than cached, because Unlink gives the name
        // its private buffer partway through the loop.
        unsigned char c = static_cast<unsigned char>(name.c_str()[i]);
        unsigned char mapped = map(c);
        if (mapped == c)
            continue;
        if (!isPrivate) {
            // Called at most once, at the first changed byte: adjFileName2Win on "a/b" with upper
            // 0 leaves 'a' alone, unlinks at i = 1 to write '\', and leaves 'b' alone.
            name.Unlink(length + 1);
            isPrivate = true;
        }
        name.GetRef()->text[i] = static_cast<char>(mapped);
    }
}

} // namespace

void toloweresp(char* text) {
    if (text == nullptr)
        return;
    // ASCII bytes are left as they are; only bytes found in espUpper change.
    for (; *text; ++text)
        *text = static_cast<char>(lowerEsp(static_cast<unsigned char>(*text)));
}

void adjFileName(tString& name, unsigned char fold) {
    bool keepCase = name.KeepCase();
    // ASCII lowering also needs caseSensitive() to be 0, while the table lowering needs only fold;
    // so with fold set on a case-sensitive system, "A\B" becomes "A/B" with its case kept. With
    // fold 0 only the separators change.
    bool lowerAscii = fold && caseSensitive() == 0 && !keepCase;
    bool lowerAccents = fold && !keepCase;
    rewrite(name, [&](unsigned char c) {
        if (lowerAscii)
            c = tString::_toLowerASCII[c];
        if (c == '\\')
            c = '/';
        if (lowerAccents)
            c = lowerEsp(c);
        return c;
    });
}

void adjFileName(char* name, unsigned char fold) {
    if (name == nullptr)
        return;
    // Unlike the tString form there is no KeepCase check here, and ASCII lowering uses
    // std::tolower rather than the table.
    bool lowerAscii = fold && caseSensitive() == 0;
    for (char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (lowerAscii)
            c = static_cast<unsigned char>(std::tolower(c));
        if (c == '\\')
            c = '/';
        if (fold)
            c = lowerEsp(c);
        *p = static_cast<char>(c);
    }
}

void adjFileName2Win(tString& name, unsigned char upper) {
    // Upper-casing covers ASCII only, and no table pass is made: with upper set, "a/b" becomes
    // "A\B".
    rewrite(name, [&](unsigned char c) {
        if (upper)
            c = tString::_toUpperASCII[c];
        if (c == '/')
            c = '\\';
        return c;
    });
}

void adjFileName2Win(char* name, unsigned char upper) {
    if (name == nullptr)
        return;
    for (char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (upper)
            c = static_cast<unsigned char>(std::toupper(c));
        if (c == '/')
            c = '\\';
        *p = static_cast<char>(c);
    }
}

namespace {

// True when name begins with prefix (an upper-case ASCII text), ignoring the case of
// name's ASCII letters.
bool startsWithUpper(char const* name, char const* prefix) {
    for (; *prefix; ++name, ++prefix)
        if (tString::_toUpperASCII[static_cast<unsigned char>(*name)] !=
            static_cast<unsigned char>(*prefix))
            return false;
    return true;
}

bool isDeviceDigit(char c) {
    // Only 1 to 4 count, so "LPT5" and "COM0" are not device names, and "COM" alone fails because
    // name[3] is the terminator.
    return c >= '1' && c <= '4';
}

} // namespace

bool IsFullPath(char const* name) {
    if (name == nullptr)
        return false;
    // name[1] is read only after name[0] has proved not to be the terminator, so "" never reads
    // past its end; "c:x" is full.
    if (name[0] != '\0' && name[1] == ':')
        return true;
    // The server's printers and ports are not local names. The digit is read only after
    // the whole prefix matched, so no byte beyond the name's end is touched.
    if ((startsWithUpper(name, "SERVERLPT") || startsWithUpper(name, "SERVERCOM")) &&
        isDeviceDigit(name[9]))
        return false;
    // The prefix test ignores case, so "lpt2" counts as well.
    if ((startsWithUpper(name, "LPT") || startsWithUpper(name, "COM")) && isDeviceDigit(name[3]))
        return true;
    return false;
}

int getBinPath(tString* path) {
    if (path == nullptr)
        return 1;
    char link[64];
    // "/proc/" plus any int pid plus "/exe" fits easily in 64 bytes.
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
    std::vector<char> target(32768);
    ssize_t length = readlink(link, target.data(), target.size());
    // A result that fills the whole buffer may have been cut; it is not a usable path.
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        path->mpCleanUp();
        return 1;
    }
    // readlink writes no terminator, so the length is passed explicitly; Concat appends, so any
    // text already in path stays in front.
    path->Concat(target.data(), static_cast<int>(length));
    char const* text = path->c_str();
    for (int i = path->Length() - 1; i >= 0; --i) {
        if (text[i] == '/') {
            // break stops the scan at once, since text may no longer point at the current buffer
            // after Remove.
            path->Remove(i, 0);
            break;
        }
    }
    return 0;
}

int corrige_path_unix(tString& name) {
    char const* text = name.c_str();
    int length = name.Length();
    // The prefix is checked before the separators, so "D:\a;b" returns -1, not -2; on either error
    // name is left untouched.
    if (length < 3 || (text[0] != 'c' && text[0] != 'C') || text[1] != ':' || text[2] != '\\')
        return -1;
    if (std::memchr(text, ';', length) != nullptr || std::memchr(text, ',', length) != nullptr)
        return -2;
    tString result = name.Copy(2);
    result.Replace('\\', '/');
    name = result;
    return 0;
}
