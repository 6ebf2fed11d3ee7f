/*
 * Implements the data sources. tDatasourceAbs builds line reading, line writing, pattern search,
 * MIME field lookup and copying solely from the virtual Read, Write, Size, Position and seek
 * calls, so these work on either kind. tMemDatasource forwards to its TMemoryStream base and
 * narrows 64-bit arguments to the stream's 32-bit ones. tFileDatasource forwards through its
 * handle to the file-system proxy it derives from. Searches and ReadLine read ahead and move the
 * position as they go, so a caller's position is not kept across them.
 */
#include "datasource.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "strfuncs.h"
#include "vxbase.h"

namespace {

// The source position this module reports its failures under.
char const* const kSourceFile = "remote/common/lib_base/datasource";

// Each copy loop moves at most this many bytes per Read and Write pair: 3,000 bytes go as 1,024,
// 1,024 and 952.
const unsigned int kCopyPiece = 1024;
// A search reads pieces of this many bytes; patterns must be shorter.
const long kSearchPiece = 4095;

// Keeps a count within the int arguments of the file calls: 3,000,000,000 becomes 2,147,483,647.
unsigned int clampCount(unsigned long n) {
    return n > INT_MAX ? INT_MAX : static_cast<unsigned int>(n);
}

// The first occurrence of key in the piece, each 0-terminated part searched on its own so
// that a match never spans a 0 byte; -1 when none.
long findInPiece(char const* piece, long length, std::string const& key) {
    // Each part runs to the next 0 byte or the piece's end, and parts shorter than the key are
    // skipped. For the 6 bytes "ab\0xyz" and key "yz", part 0 ("ab") has no match, part 3 ("xyz")
    // matches, and 4 is answered.
    long part = 0;
    while (part < length) {
        long partLength = static_cast<long>(strnlen(piece + part, length - part));
        if (partLength >= static_cast<long>(key.size())) {
            char const* found =
                static_cast<char const*>(memmem(piece + part, partLength, key.data(), key.size()));
            if (found != nullptr)
                return found - piece;
        }
        // The +1 steps over the 0 byte; a part running to the piece's end moves part past length
        // and ends the loop.
        part += partLength + 1;
    }
    return -1;
}

void upperCase(char* bytes, size_t length) {
    // The cast to unsigned char keeps bytes above 127 valid for toupper; key and piece are both
    // upper-cased, so a case-free match is a byte compare.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(bytes[i])));
}

// The line-reading rule shared by ReadLine and ReadLine64. read(buffer, n) answers the bytes
// read or -1; back(n) moves the position back by n.
template <class Read, class Back>
long readLine(char* buffer, unsigned long size, unsigned char strip, Read read, Back back) {
    if (buffer == nullptr || size == 0)
        return -1;
    // One byte is kept for the terminator: a size of 10 reads at most 9 bytes.
    unsigned long want = size - 1;
    // Zeroing first leaves the bytes after a short read at 0.
    std::memset(buffer, 0, want);
    long got = read(buffer, want);
    if (got < 0)
        return -1;
    // A read of 0 bytes is the end of the data, and the buffer stays all zero.
    if (got < 1)
        return 0;
    // The line end is looked for as in a text: a 0 byte ends the search.
    size_t text = strnlen(buffer, static_cast<size_t>(got));
    // The candidates are the first LF, the first CR and the first CR LF pair, all within the text
    // before any 0 byte.
    char const* lf = static_cast<char const*>(std::memchr(buffer, '\n', text));
    char const* cr = static_cast<char const*>(std::memchr(buffer, '\r', text));
    char const* crlf = static_cast<char const*>(memmem(buffer, text, "\r\n", 2));
    long endAt = got;
    long lineLength = got;
    // An LF ends the line when it precedes every CR LF. Otherwise the first CR ends it, with an LF
    // right after it included: "ab\r\ncd" gives lineLength 4, and with strip the text "ab".
    if (lf != nullptr && (crlf == nullptr || lf < crlf)) {
        endAt = lf - buffer;
        lineLength = endAt + 1;
    } else if (cr != nullptr) {
        endAt = cr - buffer;
        lineLength = endAt + 1;
        // The lineLength < text test keeps the peek inside the bytes read.
        if (static_cast<size_t>(lineLength) < text && buffer[lineLength] == '\n')
            ++lineLength;
    }
    // With strip the terminator overwrites the line end, otherwise it goes just after it. When no
    // line end was found both equal got, and the whole read is the line.
    buffer[strip ? endAt : lineLength] = '\0';
    // The bytes read past the line are given back, so the next call starts on the next line: 9
    // bytes of "ab\ncdefgh" answer 3 and move the position back 6.
    if (lineLength < got)
        back(got - lineLength);
    return lineLength;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Operations shared by both kinds

tDatasourceAbs::~tDatasourceAbs() = default;

void tDatasourceAbs::copyName(char* dest, char const* name) {
    // snprintf cuts at kNameSize - 1 and always terminates; a null name is stored as empty.
    std::snprintf(dest, kNameSize, "%s", name != nullptr ? name : "");
}

int tDatasourceAbs::ReadLine(char* buffer, unsigned int size, unsigned char strip) {
    return static_cast<int>(readLine(
        buffer, size, strip,
        [this](char* into, unsigned long n) -> long {
            // A file read's negative result, cast to unsigned, comes back above count, so any
            // answer above count is taken as a failure.
            unsigned int count = clampCount(n);
            unsigned int got = Read(into, count, -1);
            return got > count ? -1 : static_cast<long>(got);
        },
        [this](long n) { Position(Position() - static_cast<unsigned int>(n)); }));
}

long tDatasourceAbs::ReadLine64(char* buffer, unsigned long size, unsigned char strip) {
    return readLine(
        buffer, size, strip,
        [this](char* into, unsigned long n) -> long {
            // As in ReadLine, an answer above the request counts as a failure.
            long got = Read64(into, n, -1);
            return got > static_cast<long>(n) ? -1 : got;
        },
        [this](long n) { Position64(Position64() - n); });
}

int tDatasourceAbs::WriteLine(char const* text) {
    if (text == nullptr)
        return -1;
    // The answer is fixed before writing: the length, capped by the bytes between position and
    // size. Writing "hello" at position 8 of 10 bytes answers 2; at the end it answers 0.
    long long length = static_cast<long long>(std::strlen(text));
    long long after = static_cast<long long>(Size()) - static_cast<long long>(Position());
    long long result = length < after ? length : after;
    if (length > 0) {
        unsigned int count = clampCount(static_cast<unsigned long>(length));
        if (Write(text, count, -1) != count)
            return -1;
    }
    // The CR LF goes through the same Write just after the text; its failure answers -1 even
    // though the text was written.
    if (!tStrFuncs::IsWithCRLF(text) && Write("\r\n", 2, -1) != 2)
        return -1;
    return static_cast<int>(result);
}

int tDatasourceAbs::Find(char const* pattern, int start, unsigned char caseSensitive, int range) {
    // A negative range is reported through DoAssert with this module's name and line.
    if (range < 0)
        DoAssert(kSourceFile, __LINE__, nullptr, 0);
    return static_cast<int>(search(pattern, start, caseSensitive, range, false));
}

long tDatasourceAbs::Find64(char const* pattern, long start, unsigned char caseSensitive,
                            long range) {
    // Here a negative range becomes 0, which means no limit.
    return search(pattern, start, caseSensitive, range < 0 ? 0 : range, true);
}

long tDatasourceAbs::search(char const* pattern, long start, unsigned char caseSensitive,
                            long range, bool wide) {
    // An empty or null pattern, one longer than a piece, or a range shorter than the pattern (3
    // for "abcd") cannot match and answers -1 without reading.
    size_t patternLength = pattern != nullptr ? std::strlen(pattern) : 0;
    if (patternLength == 0 || patternLength > static_cast<size_t>(kSearchPiece))
        return -1;
    long length = static_cast<long>(patternLength);
    if (range >= 1 && range < length)
        return -1;
    // The key is upper-cased once; each piece is upper-cased after it is read.
    std::string key(pattern);
    if (!caseSensitive)
        upperCase(key.data(), key.size());

    // The 32-bit path refuses targets beyond INT_MAX instead of letting them wrap in the int
    // argument.
    auto seek = [&](long target) -> long {
        if (wide)
            return ValidSeek64(target, SO_BEGIN);
        if (target > INT_MAX)
            return -1;
        return ValidSeek(static_cast<int>(target), SO_BEGIN);
    };
    // Each read asks for a full piece; on the 32-bit path an answer above the request is a
    // failure.
    auto read = [&](char* into) -> long {
        if (wide)
            return Read64(into, kSearchPiece, -1);
        unsigned int got = Read(into, kSearchPiece, -1);
        return got > kSearchPiece ? -1 : static_cast<long>(got);
    };

    // A start beyond the size fails ValidSeek and answers -1.
    if (seek(start) == -1)
        return -1;
    long base = start;
    // findInPiece is bounded by got, not by a terminator, so the spare byte is never needed as
    // one.
    char piece[kSearchPiece + 1];
    for (;;) {
        long got = read(piece);
        // A piece shorter than the pattern cannot hold it, so reaching the end of the data answers
        // -1.
        if (got < length)
            return -1;
        if (!caseSensitive)
            upperCase(piece, static_cast<size_t>(got));
        long offset = findInPiece(piece, got, key);
        if (offset >= 0) {
            // Only the 32-bit search checks that the match ends within start + range: with start
            // 100, range 50 and a 4-byte pattern, a match at 147 ends at 151 and is refused.
            if (!wide && range != 0 && base + offset + length > start + range)
                return -1;
            return base + offset;
        }
        // A piece exactly as long as the pattern would move base by 0 and read the same piece
        // forever.
        if (got == length)
            return -1;
        // Consecutive pieces overlap by the pattern's length.
        base += got - length;
        // With a 5-byte pattern and full pieces, base moves 4,090 each time, so a match across a
        // piece boundary is read whole in the next piece.
        if (seek(base) == -1)
            return -1;
        // The search stops once a piece would begin after start + range; for Find64 this is its
        // only range check.
        if (range >= 1 && base > start + range)
            return -1;
    }
}

int tDatasourceAbs::FindMIMEField(char const* field, int start, int range) {
    if (field == nullptr)
        return -1;
    // The field is looked for after a line break first, so "Type:" is not matched inside
    // "X-Type:"; the +2 moves the answer past the CR LF.
    std::string afterLineEnd = std::string("\r\n") + field + ":";
    int found = Find(afterLineEnd.c_str(), start, 0, range);
    if (found != -1)
        return found + 2;
    // The range equal to the pattern's length admits only a match at position 0, whatever start
    // was.
    std::string atStart = std::string(field) + ":";
    return Find(atStart.c_str(), 0, 0, static_cast<int>(atStart.size()));
}

int tDatasourceAbs::CopyData(TMemoryStream& source) {
    tAutoChar buffer(kCopyPiece, __FILE__, __LINE__);
    source.Position(0);
    int total = 0;
    for (;;) {
        unsigned int got = source.Read(buffer.GetBuffer(), kCopyPiece, -1);
        // Stops at the first empty read or short write; a piece written only in part is not
        // counted in total.
        if (got == 0 || Write(buffer.GetBuffer(), got, -1) != got)
            break;
        total += static_cast<int>(got);
    }
    // Both positions are rewound, whatever was written.
    source.Position(0);
    SeekFromBeginning(0);
    return total;
}

int tDatasourceAbs::CopyData(tDatasourceAbs& source) {
    tAutoChar buffer(kCopyPiece, __FILE__, __LINE__);
    source.SeekFromBeginning(0);
    int total = 0;
    for (;;) {
        unsigned int got = source.Read(buffer.GetBuffer(), kCopyPiece, -1);
        // got > kCopyPiece catches a failed file read that surfaced as a large unsigned value.
        if (got == 0 || got > kCopyPiece || Write(buffer.GetBuffer(), got, -1) != got)
            break;
        total += static_cast<int>(got);
    }
    source.SeekFromBeginning(0);
    SeekFromBeginning(0);
    return total;
}

// ---------------------------------------------------------------------------------------------
// Memory source

tMemDatasource::tMemDatasource(char* data, unsigned int length, char const* sourceName)
    : TMemoryStream(0u) {
    // Null data or a length of 0 leave the stream empty.
    if (data != nullptr && length > 0)
        TMemoryStream::Write(data, length, -1);
    copyName(name, sourceName);
}

// Takes the other's Size() bytes after its header reserve, whatever its position; the whole name
// array is copied.
tMemDatasource::tMemDatasource(tMemDatasource& other) : tDatasourceAbs(), TMemoryStream(0u) {
    TMemoryStream::Write(other.Data() + other.HeaderReserve(), other.Size(), -1);
    TMemoryStream::Position(0);
    std::memcpy(name, other.name, sizeof name);
}

tMemDatasource::~tMemDatasource() = default;

tDatasourceAbs* tMemDatasource::clone(char const*) {
    // The spare byte keeps the vector non-empty for an empty source; reading leaves this source's
    // position at its end.
    std::vector<char> bytes(Size() + 1);
    Position(0);
    unsigned int got = Read(bytes.data(), Size(), -1);
    return new tMemDatasource(bytes.data(), got, name);
}

tDatasourceAbs* tMemDatasource::clone64(char const*) {
    std::vector<char> bytes(Size() + 1);
    Position64(0);
    long got = Read64(bytes.data(), Size(), -1);
    // A negative read result gives an empty copy.
    return new tMemDatasource(bytes.data(), got > 0 ? static_cast<unsigned int>(got) : 0, name);
}

int tMemDatasource::Open(OpenMsgType mode) {
    openMode = mode;
    // Every mode except append and read, create included, rewinds and empties the data; the answer
    // is always 0.
    if (mode == OMT_APPEND) {
        Position(Size());
    } else if (mode == OMT_READ) {
        Position(0);
    } else {
        Position(0);
        Clear();
    }
    return 0;
}

int tMemDatasource::Open64(OpenMsgType mode) {
    return Open(mode);
}

int tMemDatasource::Close() {
    // Only the mode is cleared; the data and position stay.
    openMode = 0;
    return 0;
}

unsigned int tMemDatasource::Size() {
    // Length includes the header reserve, which is subtracted to give the data bytes.
    return Length() - HeaderReserve();
}

long tMemDatasource::Size64() {
    return Size();
}

void tMemDatasource::Size(unsigned int capacity) {
    Unlink(capacity, 0);
}

void tMemDatasource::Size64(unsigned long capacity) {
    // Beyond 32 bits the stream refuses the size ("Memory Unlink Error!").
    Unlink(capacity > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(capacity), 0);
}

unsigned int tMemDatasource::Read(void* dest, unsigned int n, int offset) {
    return TMemoryStream::Read(dest, n, offset);
}

long tMemDatasource::Read64(void* dest, unsigned long n, long offset) {
    // An offset outside -1 to INT_MAX cannot go to the stream's int offset; a count above UINT_MAX
    // is cut here, not refused.
    if (offset < -1 || offset > INT_MAX)
        return -1;
    return TMemoryStream::Read(dest, n > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(n),
                               static_cast<int>(offset));
}

unsigned int tMemDatasource::Write(void const* bytes, unsigned int n, int offset) {
    return TMemoryStream::Write(bytes, n, offset);
}

long tMemDatasource::Write64(void const* bytes, unsigned long n, long offset) {
    // Unlike Read64, a count above UINT_MAX is refused outright.
    if (offset < -1 || offset > INT_MAX || n > UINT_MAX)
        return -1;
    return TMemoryStream::Write(bytes, static_cast<unsigned int>(n), static_cast<int>(offset));
}

int tMemDatasource::ValidSeek(int offset, seek_offset origin) {
    // Computed in long long so that the position plus offset cannot overflow. Targets from 0 to
    // Size() inclusive pass: with size 10, (-3, SO_END) gives 7, and (5, SO_CURRENT) at position 8
    // gives 13, which answers -1.
    long long target = offset;
    if (origin == SO_CURRENT)
        target += Position();
    else if (origin == SO_END)
        target += Size();
    if (target < 0 || target > Size())
        return -1;
    // An unknown origin is refused even when the offset alone lies in range.
    if (origin != SO_BEGIN && origin != SO_CURRENT && origin != SO_END)
        return -1;
    Position(static_cast<unsigned int>(target));
    return static_cast<int>(target);
}

long tMemDatasource::ValidSeek64(long offset, seek_offset origin) {
    if (origin != SO_BEGIN && origin != SO_CURRENT && origin != SO_END)
        return -1;
    long target = offset;
    if (origin == SO_CURRENT)
        target += Position();
    else if (origin == SO_END)
        target += Size();
    if (target < 0 || target > static_cast<long>(Size()))
        return -1;
    Position(static_cast<unsigned int>(target));
    return target;
}

unsigned int tMemDatasource::Position() {
    return TMemoryStream::Position();
}

long tMemDatasource::Position64() {
    return Position();
}

unsigned int tMemDatasource::Position(unsigned int position) {
    return TMemoryStream::Position(position);
}

long tMemDatasource::Position64(long position) {
    // Only the low 32 bits of the position reach the stream.
    return Position(static_cast<unsigned int>(position));
}

unsigned int tMemDatasource::SeekFromBeginning(int offset) {
    return Position(static_cast<unsigned int>(offset));
}

unsigned int tMemDatasource::SeekFromEnd(int offset) {
    // Unsigned arithmetic wraps: size 10 with offset -4 gives 6.
    return Position(Size() + static_cast<unsigned int>(offset));
}

unsigned int tMemDatasource::SeekFromCurrent(int offset) {
    // At position 8 an offset of -3 wraps to 5; only a result below 0 becomes a huge value, which
    // the stream clips to the size.
    return Position(Position() + static_cast<unsigned int>(offset));
}

int tMemDatasource::CopyData(TMemoryStream& source) {
    // Takes the stream's bytes directly after its header reserve, so the source stream's position
    // is not moved.
    unsigned int length = source.Length() - source.HeaderReserve();
    Clear();
    TMemoryStream::Write(source.Data() + source.HeaderReserve(), length, -1);
    Position(0);
    return static_cast<int>(length);
}

// ---------------------------------------------------------------------------------------------
// File source

tFileDatasource::tFileDatasource(char const* fileName, char const*) : tDiskManLocal("", "") {
    // The proxy base gets empty texts; no file is opened until Open.
    copyName(name, fileName);
}

tFileDatasource::~tFileDatasource() {
    // Closes only when open; Close itself also accepts a handle of -1.
    if (openMode != 0)
        Close();
}

unsigned char tFileDatasource::caseOption() const {
    // caseSensitive() answering 0 gives an option of 1, and any other answer gives 0.
    return caseSensitive() ? 0 : 1;
}

int tFileDatasource::Open(OpenMsgType mode) {
    // A file that is already open is closed first, so reopening in another mode does not keep the
    // old handle.
    Close();
    switch (mode) {
    case OMT_READ:
        // A missing file answers 1 before any mode is recorded.
        if (!FileExists(name, VXLD_DEFAULT, 1))
            return 1;
        openMode = OMT_READ;
        handle = FileOpen(name, 0, VXLD_DEFAULT, nullptr, caseOption(), readOnly);
        break;
    case OMT_CREATE:
        openMode = OMT_CREATE;
        handle = FileCreate(name, VXFA_NORMAL, VXLD_DEFAULT, caseOption());
        break;
    case OMT_APPEND:
        openMode = OMT_APPEND;
        handle = FileOpen(name, VXOPEN_WRITE2, VXLD_DEFAULT, nullptr, caseOption(), readOnly);
        break;
    default:
        return 1;
    }
    // A handle below 1 is a failure, and handle and mode are reset so the source reads as closed.
    if (handle < 1) {
        handle = -1;
        openMode = 0;
    }
    // Append seeks to the end only when the open succeeded, since openMode is 0 otherwise.
    if (openMode == OMT_APPEND)
        SeekFromEnd(0);
    return openMode == 0 ? 1 : 0;
}

int tFileDatasource::openReserved() {
    // The name lies in a folder others may write to: what is opened must be the file that
    // getTempFileName made, not a link or a file someone put there.
    int probe = ::open(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NOFOLLOW makes this open fail when the name is a symbolic link, as does a missing name.
    if (probe < 0)
        return 1;
    struct stat made {};
    // A regular file owned by the effective user with exactly one link: a hard link to another
    // file would raise the count above 1.
    bool ours = ::fstat(probe, &made) == 0 && S_ISREG(made.st_mode) && made.st_uid == ::geteuid() &&
                made.st_nlink == 1;
    int result = 1;
    if (ours) {
        Close();
        // Opened without truncation, and kept only when it is the file checked above.
        int opened = FileOpen(name, VXOPEN_WRITE | VXOPEN_EXCLUSIVE, VXLD_DEFAULT, nullptr, 0, 0);
        if (opened >= 1) {
            struct stat now {};
            int descriptor = SystemHandle(opened);
            // The same device and inode as the probe show that the proxy opened the file that was
            // checked, not one put in its place meanwhile.
            if (descriptor >= 0 && ::fstat(descriptor, &now) == 0 && now.st_dev == made.st_dev &&
                now.st_ino == made.st_ino) {
                handle = opened;
                openMode = OMT_CREATE;
                result = 0;
            } else {
                // On a mismatch the proxy's handle is closed and 1 is answered.
                FileClose(opened);
            }
        }
    }
    ::close(probe);
    return result;
}

int tFileDatasource::Close() {
    openMode = 0;
    if (handle != -1) {
        FileClose(handle);
        handle = -1;
    }
    return 0;
}

tDatasourceAbs* tFileDatasource::clone(char const* target) {
    tString copyName;
    // A null or empty target reserves a new name with prefix AP_ in the temporary directory; if
    // none can be made, null is answered.
    bool reserved = target == nullptr || *target == '\0';
    if (reserved) {
        tString directory;
        getTempPath(directory);
        if (!getTempFileName(directory.c_str(), "AP_", 1, copyName))
            return nullptr;
    } else {
        copyName = target;
    }
    // The unique_ptr deletes the copy on each early return; release hands it to the caller only
    // when it is complete.
    auto copy = std::make_unique<tFileDatasource>(copyName.c_str(), nullptr);
    if ((reserved ? copy->openReserved() : copy->Open(OMT_CREATE)) != 0)
        return nullptr;

    tAutoChar buffer(kCopyPiece, __FILE__, __LINE__);
    // Reads from 0 through FileRead on this handle, so this source must be open.
    Position(0);
    bool complete = true;
    for (;;) {
        int got = FileRead(handle, buffer.GetBuffer(), static_cast<int>(kCopyPiece));
        if (got == 0)
            break;
        // A failed read or write would leave a shorter copy; none is answered then.
        if (got < 0 || copy->Write(buffer.GetBuffer(), static_cast<unsigned int>(got), -1) !=
                           static_cast<unsigned int>(got)) {
            complete = false;
            break;
        }
    }
    // The original is rewound and the copy closed before the result is decided.
    Position(0);
    copy->Close();
    if (!complete)
        return nullptr;
    return copy.release();
}

unsigned int tFileDatasource::Size() {
    // Truncates the size to 32 bits; Size64 keeps the full size.
    return static_cast<unsigned int>(FileSize(handle));
}

long tFileDatasource::Size64() {
    return FileSize64(handle);
}

void tFileDatasource::Size(unsigned int) {}

void tFileDatasource::Size64(unsigned long) {}

unsigned int tFileDatasource::Read(void* dest, unsigned int n, int offset) {
    if (offset != -1)
        FileSeek64(handle, offset, VXSEEK_SET);
    // FileRead's int result is cast, so -1 becomes UINT_MAX, which ReadLine and CopyData take as a
    // failure.
    return static_cast<unsigned int>(FileRead(handle, dest, static_cast<int>(clampCount(n))));
}

long tFileDatasource::Read64(void* dest, unsigned long n, long offset) {
    if (offset != -1)
        FileSeek64(handle, offset, VXSEEK_SET);
    // The count is capped at LONG_MAX for the proxy's long argument.
    return FileRead64(handle, dest, n > LONG_MAX ? LONG_MAX : static_cast<long>(n));
}

unsigned int tFileDatasource::Write(void const* bytes, unsigned int n, int offset) {
    if (offset != -1)
        FileSeek64(handle, offset, VXSEEK_SET);
    return static_cast<unsigned int>(FileWrite(handle, bytes, static_cast<int>(clampCount(n))));
}

long tFileDatasource::Write64(void const* bytes, unsigned long n, long offset) {
    if (offset != -1)
        FileSeek64(handle, offset, VXSEEK_SET);
    return FileWrite64(handle, bytes, n > LONG_MAX ? LONG_MAX : static_cast<long>(n));
}

int tFileDatasource::ValidSeek(int offset, seek_offset origin) {
    // Delegates to ValidSeek64 and truncates the target to int.
    return static_cast<int>(ValidSeek64(offset, origin));
}

long tFileDatasource::ValidSeek64(long offset, seek_offset origin) {
    long target = 0;
    if (origin == SO_BEGIN)
        target = offset;
    else if (origin == SO_CURRENT)
        target = offset + Position64();
    else if (origin == SO_END)
        target = offset + Size64();
    // Targets from 0 to Size64() inclusive pass: with a 100-byte file (-10, SO_END) gives 90,
    // while (5, SO_END) answers -1 and nothing moves.
    if (target < 0 || target > Size64())
        return -1;
    Position64(target);
    return target;
}

unsigned int tFileDatasource::Position() {
    return static_cast<unsigned int>(FilePos(handle));
}

long tFileDatasource::Position64() {
    return FilePos64(handle);
}

unsigned int tFileDatasource::Position(unsigned int position) {
    // The unsigned position widens without sign, so values above INT_MAX still seek forward.
    return static_cast<unsigned int>(FileSeek64(handle, position, VXSEEK_SET));
}

long tFileDatasource::Position64(long position) {
    return FileSeek64(handle, position, VXSEEK_SET);
}

unsigned int tFileDatasource::SeekFromBeginning(int offset) {
    unsigned int before = Position();
    FileSeek64(handle, offset, VXSEEK_SET);
    return before;
}

unsigned int tFileDatasource::SeekFromEnd(int offset) {
    unsigned int before = Position();
    // With a 100-byte file and offset -10, the target is 90, computed in 64 bits.
    FileSeek64(handle, Size64() + offset, VXSEEK_SET);
    return before;
}

unsigned int tFileDatasource::SeekFromCurrent(int offset) {
    unsigned int before = Position();
    // before widens to long before the offset is added, so a negative offset subtracts: 50 with
    // -20 moves to 30.
    FileSeek64(handle, static_cast<long>(before) + offset, VXSEEK_SET);
    return before;
}
