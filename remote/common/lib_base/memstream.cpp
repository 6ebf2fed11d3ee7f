/*
 * Implements a growable byte stream over one heap block that holds a capacity, a length and the
 * bytes, with one spare byte past the capacity. Reads and writes at offset -1 work at
 * headerReserve + position and advance the position; any other offset is an index into the whole
 * block and leaves the position alone. Typed readers and writers all go through
 * readNumber/writeNumber and Read/Write, reversing byte order when swap is set. Texts, binary
 * blocks, lists, variants and nested streams are built from those as length-prefixed or NUL-ended
 * records. Compound readers catch a tAssertException, put the position back where the record began
 * and rethrow it.
 */
#include "memstream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vxbase.h"

const char cZipKey[7] = {0x5A, 0x1F, 0x6C, 0x33, 0x48, 0x71, 0x2D};

namespace {

// Capacity requests round up to a multiple of this step that lies above the request.
const unsigned int defaultGrowthStep = 256;
// Largest capacity a stream may ask for. kept: this exact figure (0xAAAAAAA9, two thirds of
// 4 GiB) is the stream's stated limit; a larger request fails with "Memory Unlink Error!".
const unsigned long long largestCapacity = 2863311529ULL;
// Fixed part of a block: capacity and length.
const unsigned long blockHeader = sizeof(tBuffer);
// Nesting of variant lists inside variants that a reader follows; deeper data would only
// exhaust the thread's stack.
const int maxVariantDepth = 256;

// Per-thread count of variant lists being read, kept by DepthGuard, so nesting is limited per
// thread and threads do not share the count.
thread_local int variantDepth = 0;

// Reports a failed block allocation through DoAssert, with the byte count cast to unsigned int in
// the text.
[[noreturn]] void allocationFailure(unsigned long bytes) {
    char text[96];
    std::snprintf(text, sizeof text, "%s ( %u bytes )", "Memory Allocation Failure",
                  static_cast<unsigned int>(bytes));
    DoAssert(__FILE__, __LINE__, text, 0);
}

// Flips a value's bytes in place; it is called only when swap is set, to move between host order
// and the stream's order.
template <class T> void reverseBytes(T& value) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&value);
    std::reverse(bytes, bytes + sizeof(T));
}

// Scoped counter around ReadVXVariantList: entering at depth 256 asserts before the count rises,
// and the destructor lowers it on every exit, exceptions included. Copying is deleted so one guard
// cannot lower the count twice.
class DepthGuard {
public:
    DepthGuard() {
        if (variantDepth >= maxVariantDepth)
            DoAssert(__FILE__, __LINE__, "Invalid ReadVXVariant", 0);
        ++variantDepth;
    }
    ~DepthGuard() { --variantDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Block

tBuffer* tBuffer::Allocate(unsigned int capacity) {
    // Header plus capacity plus one spare byte, so a data area filled to capacity still has a byte
    // behind it.
    unsigned long bytes = blockHeader + static_cast<unsigned long>(capacity) + 1;
    void* memory = _vxcalloc(1, bytes, MEMTYPE_BUFFER, __FILE__, __LINE__);
    if (memory == nullptr)
        allocationFailure(bytes);
    tBuffer* block = static_cast<tBuffer*>(memory);
    block->capacity = capacity;
    block->length = 0;
    return block;
}

// Grows a block and may move it, so every pointer into the old block is stale afterwards; Write
// re-derives its source for that reason. It assumes a larger capacity, and Unlink only calls it to
// grow.
tBuffer* tBuffer::Reallocate(tBuffer* block, unsigned int capacity) {
    unsigned long bytes = blockHeader + static_cast<unsigned long>(capacity) + 1;
    unsigned int oldCapacity = block->capacity;
    void* memory = _vxrealloc(block, bytes, MEMTYPE_BUFFER, __FILE__, __LINE__);
    if (memory == nullptr)
        allocationFailure(bytes);
    tBuffer* grown = static_cast<tBuffer*>(memory);
    // Zeroes the gained bytes: going from capacity 256 to 512 clears data[257] through data[512],
    // which is 256 bytes and includes the new spare byte.
    std::memset(grown->data() + oldCapacity + 1, 0, capacity - oldCapacity);
    grown->capacity = capacity;
    return grown;
}

// Null is accepted, so a stream without a block can still be destroyed.
void tBuffer::Release(tBuffer* block) {
    if (block != nullptr)
        _vxfree(block, MEMTYPE_BUFFER, __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------------------------
// Construction and size

TMemoryStream::TMemoryStream()
    : position(0), headerReserve(0), block(tBuffer::Allocate(1)), swap(0),
      growthStep(defaultGrowthStep) {
    // Clear sets the length to headerReserve, so a new stream starts with its reserved bytes
    // present and zeroed and no data.
    Clear();
}

// The reserve bytes at the block start lie outside the positioned data; position 0 reads at block
// index reserve.
TMemoryStream::TMemoryStream(unsigned int reserve)
    : position(0), headerReserve(reserve), block(tBuffer::Allocate(1)), swap(0),
      growthStep(defaultGrowthStep) {
    Clear();
}

// Copies the source's bytes, position, header reserve and scratch text into a new block of the
// same capacity. swap and growthStep start at their defaults rather than the source's values. A
// null source gives a one-byte block of length 0, and Clear is not run.
TMemoryStream::TMemoryStream(TMemoryStream* source, bool unused)
    : position(0), headerReserve(0), block(nullptr), swap(0), growthStep(defaultGrowthStep) {
    if (source == nullptr) {
        block = tBuffer::Allocate(1);
        return;
    }
    position = source->position;
    headerReserve = source->headerReserve;
    scratch = source->scratch;
    block = tBuffer::Allocate(source->block->capacity);
    // Only length bytes are copied; the rest of the new block is left as Allocate returned it.
    std::memcpy(block->data(), source->block->data(), source->block->length);
    block->length = source->block->length;
}

TMemoryStream::~TMemoryStream() {
    tBuffer::Release(block);
}

// Grows the block to at least capacity and never shrinks it; a block that is already large enough
// is left alone.
void TMemoryStream::Unlink(unsigned int capacity, unsigned char exact) {
    if (block->capacity >= capacity)
        return;
    if (capacity > largestCapacity)
        DoAssert(__FILE__, __LINE__, "Memory Unlink Error!", 0);
    // With step 256, a request of 300 becomes 256 * (1 + 1) = 512, and a request of 512 becomes
    // 768, so rounding always leaves room past the request. With exact set, the request itself is
    // used.
    unsigned int grown = exact ? capacity : growthStep * (capacity / growthStep + 1);
    block = tBuffer::Reallocate(block, grown);
}

// Takes a 64-bit end so that start + n from Write cannot wrap before the limit check; the value is
// narrowed to unsigned int only after that check.
void TMemoryStream::reserveFor(unsigned long long end) {
    if (end > largestCapacity)
        DoAssert(__FILE__, __LINE__, "Memory Unlink Error!", 0);
    Unlink(static_cast<unsigned int>(end), 0);
}

// Sets the length, counted from the block start and so including headerReserve. Added bytes are
// zeroed, and shrinking keeps the capacity. With exact set, Unlink still only grows.
void TMemoryStream::BufferSize(unsigned int length, unsigned char exact) {
    if (exact || length > block->capacity)
        Unlink(length, exact);
    if (length > block->length)
        std::memset(block->data() + block->length, 0, length - block->length);
    block->length = length;
    // The data excludes the reserve: length 10 with reserve 4 leaves 6 data bytes, so a position
    // of 8 is pulled back to 6.
    unsigned int data = length > headerReserve ? length - headerReserve : 0;
    if (position > data)
        position = data;
}

void TMemoryStream::Clear() {
    BufferSize(headerReserve, 0);
}

// Bytes from the read point at headerReserve + position to the end of the data; 0 when the point
// is at or past the end.
unsigned long long TMemoryStream::remaining() const {
    unsigned long long start = static_cast<unsigned long long>(headerReserve) + position;
    return block->length > start ? block->length - start : 0;
}

// ---------------------------------------------------------------------------------------------
// Raw transfer

unsigned int TMemoryStream::Read(void* dest, unsigned int n, int offset) {
    // A null destination or a zero count reads nothing and leaves the position unchanged.
    if (dest == nullptr || n == 0)
        return 0;
    unsigned long long start;
    unsigned long long available;
    if (offset == -1) {
        start = static_cast<unsigned long long>(headerReserve) + position;
        available = remaining();
    } else {
        // An explicit offset counts from the block start, reserve included. It is cast through
        // unsigned int, so a negative offset other than -1 becomes a large index where nothing is
        // available.
        start = static_cast<unsigned int>(offset);
        available = block->length > start ? block->length - start : 0;
    }
    // A short read returns the bytes actually copied: asking for 10 with 4 left copies 4 and moves
    // the position by 4.
    unsigned int count = static_cast<unsigned int>(std::min<unsigned long long>(n, available));
    if (count > 0)
        std::memcpy(dest, block->data() + start, count);
    if (offset == -1)
        position += count;
    return count;
}

// Copies with memmove, so the source may overlap the destination inside this block. A null source
// fills n zeros instead. An explicit offset counts from the block start, as in Read.
unsigned int TMemoryStream::Write(void const* bytes, unsigned int n, int offset) {
    if (n == 0)
        return 0;
    unsigned long long start = offset == -1
                                   ? static_cast<unsigned long long>(headerReserve) + position
                                   : static_cast<unsigned int>(offset);
    unsigned long long end = start + n;
    // Only a write that ends past the data extends the length; a write inside the data leaves the
    // length unchanged.
    if (end > block->length) {
        // Bytes that come from this stream's own block move with it when it grows.
        unsigned char const* source = static_cast<unsigned char const*>(bytes);
        unsigned char const* first = reinterpret_cast<unsigned char const*>(block);
        // The range runs from the header through the spare byte, because reserveFor may move the
        // block and leave the source pointing at freed memory.
        bool own = source != nullptr && source >= first &&
                   source < first + blockHeader + block->capacity + 1;
        size_t ownOffset = own ? static_cast<size_t>(source - first) : 0;
        // Asserts past the capacity limit; otherwise it grows with step rounding.
        reserveFor(end);
        if (own)
            bytes = reinterpret_cast<unsigned char const*>(block) + ownOffset;
        // A gap left by a write past the end reads as zeros.
        if (start > block->length)
            std::memset(block->data() + block->length, 0, start - block->length);
        block->length = static_cast<unsigned int>(end);
    }
    if (bytes != nullptr)
        std::memmove(block->data() + start, bytes, n);
    else
        std::memset(block->data() + start, 0, n);
    // Only positioned writes advance the position, by the full n.
    if (offset == -1)
        position += n;
    return n;
}

unsigned int TMemoryStream::Position() {
    return position;
}

// Clamps the position to the data: with 6 data bytes, Position(9) sets and returns 6.
unsigned int TMemoryStream::Position(unsigned int p) {
    unsigned int data = block->length > headerReserve ? block->length - headerReserve : 0;
    position = std::min(p, data);
    return position;
}

// ---------------------------------------------------------------------------------------------
// Typed numbers

template <class T>
T TMemoryStream::readNumber(int offset, unsigned char check, char const* failure) {
    // Value-initialised, so a failed read returns 0 and a clipped read keeps zeros in the missing
    // bytes.
    T value{};
    // A positioned read with fewer than sizeof(T) bytes left reads nothing and keeps the position;
    // with check set, the caller's failure text goes to DoAssert.
    if (offset == -1 && remaining() < sizeof(T)) {
        if (check)
            DoAssert(__FILE__, __LINE__, failure, 0);
        return value;
    }
    // At an explicit offset the read is clipped to the data; what is missing reads as zero.
    Read(&value, sizeof(T), offset);
    if (swap)
        reverseBytes(value);
    return value;
}

// value is a copy, so reversing it for swap leaves the caller's variable untouched.
template <class T> void TMemoryStream::writeNumber(T value, int offset) {
    if (swap)
        reverseBytes(value);
    Write(&value, sizeof(T), offset);
}

unsigned short TMemoryStream::ReadVXHandleC(int offset, unsigned char check) {
    return readNumber<unsigned short>(offset, check, "Invalid ReadVXHandleC");
}
void TMemoryStream::WriteVXHandleC(unsigned short value, int offset) {
    writeNumber(value, offset);
}
int TMemoryStream::ReadVXHandleF(int offset, unsigned char check) {
    return readNumber<int>(offset, check, "Invalid ReadVXHandleF");
}
void TMemoryStream::WriteVXHandleF(int value, int offset) {
    writeNumber(value, offset);
}
unsigned int TMemoryStream::ReadVXHandleT(int offset, unsigned char check) {
    return readNumber<unsigned int>(offset, check, "Invalid ReadVXHandleT");
}
void TMemoryStream::WriteVXHandleT(unsigned int value, int offset) {
    writeNumber(value, offset);
}
unsigned int TMemoryStream::ReadVXHandleW(int offset, unsigned char check) {
    return readNumber<unsigned int>(offset, check, "Invalid ReadVXHandleW");
}
void TMemoryStream::WriteVXHandleW(unsigned int value, int offset) {
    writeNumber(value, offset);
}
unsigned short TMemoryStream::ReadVXMsg(int offset, unsigned char check) {
    return readNumber<unsigned short>(offset, check, "Invalid ReadVXMsg");
}
void TMemoryStream::WriteVXMsg(unsigned short value, int offset) {
    writeNumber(value, offset);
}
int TMemoryStream::ReadVXInt(int offset, unsigned char check) {
    return readNumber<int>(offset, check, "Invalid ReadVXInt");
}
// The size of long depends on the platform's data model, so this reads 8 bytes where long is
// 64-bit and 4 where it is 32-bit.
long TMemoryStream::ReadVXInt64(int offset, unsigned char check) {
    return readNumber<long>(offset, check, "Invalid ReadVXInt");
}
void TMemoryStream::WriteVXInt(int value, int offset) {
    writeNumber(value, offset);
}
void TMemoryStream::WriteVXInt64(long value, int offset) {
    writeNumber(value, offset);
}
void TMemoryStream::WriteVXShort(short value, int offset) {
    writeNumber(value, offset);
}
// Stores the pointer's own value as a long, not the memory it points to.
void TMemoryStream::WriteVXInt64(void* pointer, int offset) {
    writeNumber(static_cast<long>(reinterpret_cast<intptr_t>(pointer)), offset);
}
unsigned int TMemoryStream::ReadVXUint(int offset, unsigned char check) {
    return readNumber<unsigned int>(offset, check, "Invalid ReadVXUint");
}
unsigned long TMemoryStream::ReadVXUint64(int offset, unsigned char check) {
    return readNumber<unsigned long>(offset, check, "Invalid ReadVXUint64");
}
void TMemoryStream::WriteVXUint(unsigned int value, int offset, unsigned char ignored) {
    writeNumber(value, offset);
}
void TMemoryStream::WriteVXUint64(unsigned long value, int offset) {
    writeNumber(value, offset);
}
unsigned short TMemoryStream::ReadVXUint16(int offset, unsigned char check) {
    return readNumber<unsigned short>(offset, check, "Invalid ReadVXUint16");
}
void TMemoryStream::WriteVXUint16(unsigned short value, int offset) {
    writeNumber(value, offset);
}
short TMemoryStream::ReadVXint16(int offset, unsigned char check) {
    return readNumber<short>(offset, check, "Invalid ReadVXint16");
}
void TMemoryStream::WriteVXint16(short value, int offset) {
    writeNumber(value, offset);
}
int TMemoryStream::ReadVXColor(int offset, unsigned char check) {
    return readNumber<int>(offset, check, "Invalid ReadVXColor");
}
void TMemoryStream::WriteVXColor(int value, int offset) {
    writeNumber(value, offset);
}
char TMemoryStream::ReadVXChar(int offset, unsigned char check) {
    return readNumber<char>(offset, check, "Invalid ReadVXChar");
}
void TMemoryStream::WriteVXChar(char value, int offset) {
    writeNumber(value, offset);
}
unsigned char TMemoryStream::ReadVXBoolean(int offset, unsigned char check) {
    return readNumber<unsigned char>(offset, check, "Invalid ReadVXBoolean");
}
void TMemoryStream::WriteVXBoolean(unsigned char value, int offset) {
    writeNumber(value, offset);
}
vxdatetime TMemoryStream::ReadVXDatetime(int offset, unsigned char check) {
    return readNumber<double>(offset, check, "Invalid ReadVXDatetime");
}
void TMemoryStream::WriteVXDatetime(vxdatetime value, int offset) {
    writeNumber(static_cast<double>(value), offset);
}
double TMemoryStream::ReadVXDouble(int offset, unsigned char check) {
    return readNumber<double>(offset, check, "Invalid ReadVXDouble");
}
void TMemoryStream::WriteVXDouble(double value, int offset) {
    writeNumber(value, offset);
}
char TMemoryStream::ReadVXDbgact(int offset, unsigned char check) {
    return readNumber<char>(offset, check, "Invalid ReadVXDbgact");
}
void TMemoryStream::WriteVXDbgact(char value, int offset) {
    writeNumber(value, offset);
}
char TMemoryStream::ReadVXDbgenv(int offset, unsigned char check) {
    return readNumber<char>(offset, check, "Invalid ReadVXDbgenv");
}
void TMemoryStream::WriteVXDbgenv(char value, int offset) {
    writeNumber(value, offset);
}
short TMemoryStream::ReadVXCoords(int offset, unsigned char check) {
    return readNumber<short>(offset, check, "Invalid ReadVXCoords");
}
void TMemoryStream::WriteVXCoords(short value, int offset) {
    writeNumber(value, offset);
}
unsigned char TMemoryStream::ReadVXByte(int offset, unsigned char check) {
    return readNumber<unsigned char>(offset, check, "Invalid ReadVXByte");
}
short TMemoryStream::ReadVXShort(int offset, unsigned char check) {
    return readNumber<short>(offset, check, "Invalid ReadVXShort");
}
void TMemoryStream::WriteVXByte(unsigned char value, int offset) {
    writeNumber(value, offset);
}
short TMemoryStream::ReadVXKeyCode(int offset, unsigned char check) {
    return readNumber<short>(offset, check, "Invalid ReadVXkeyCode");
}
void TMemoryStream::WriteVXKeyCode(short value, int offset) {
    writeNumber(value, offset);
}
unsigned short TMemoryStream::ReadVXWord(int offset, unsigned char check) {
    return readNumber<unsigned short>(offset, check, "Invalid ReadVxWord");
}
void TMemoryStream::WriteVXWord(unsigned short value, int offset) {
    writeNumber(value, offset);
}
long TMemoryStream::ReadVXFileTime(int offset, unsigned char check) {
    return readNumber<long>(offset, check, "Invalid ReadVxFileTime");
}
void TMemoryStream::WriteVXFileTime(long value, int offset) {
    writeNumber(value, offset);
}

// ---------------------------------------------------------------------------------------------
// Texts

tString& TMemoryStream::ReadVXString(int offset, unsigned char check) {
    // The result is the stream's scratch member. It is cleared here and overwritten by the next
    // text read, so a caller must copy it before reading again.
    scratch.mpCleanUp();
    unsigned long long start;
    if (offset == -1) {
        // At the end of the data, a positioned read returns an empty text, asserting first if
        // check is set.
        if (remaining() == 0) {
            if (check)
                DoAssert(__FILE__, __LINE__, "Invalid TMemoryStream::ReadVXString", 0);
            return scratch;
        }
        start = static_cast<unsigned long long>(headerReserve) + position;
    } else {
        // An explicit offset is tested against the data at that offset, not at the position.
        start = static_cast<unsigned int>(offset);
        if (start >= block->length) {
            if (check)
                DoAssert(__FILE__, __LINE__, "Invalid TMemoryStream::ReadVXString", 0);
            return scratch;
        }
    }
    char const* text = reinterpret_cast<char const*>(block->data() + start);
    // The terminator is looked for only inside the data; a text with no NUL before the end returns
    // empty and the position stays where it was.
    void const* end = std::memchr(text, 0, block->length - start);
    if (end == nullptr)
        return scratch;
    unsigned long length = static_cast<char const*>(end) - text;
    // An empty text leaves scratch as it was cleared.
    if (length > 0)
        scratch = tString(text, static_cast<unsigned char>(0), length);
    // Skips the text and its NUL: "ab" followed by NUL moves the position by 3.
    if (offset == -1)
        Position(position + static_cast<unsigned int>(length) + 1);
    return scratch;
}

// Returns the same scratch member, with the same lifetime rule.
tString const& TMemoryStream::ReadVXStringConst(int offset, unsigned char check) {
    return ReadVXString(offset, check);
}

void TMemoryStream::WriteVXString(tString const& text, int offset) {
    // The buffer holds a NUL behind the text, so text and terminator go in one write.
    Write(text.c_str(), static_cast<unsigned int>(text.Length()) + 1, offset);
}

// No terminator is written, so a reader must learn the length some other way.
void TMemoryStream::WriteVXStringWithoutTerm(tString const& text, int offset) {
    Write(text.c_str(), static_cast<unsigned int>(text.Length()), offset);
}

// A null pointer writes a lone NUL, the same as an empty text.
void TMemoryStream::WriteVXString(char const* text, int offset) {
    if (text == nullptr)
        text = "";
    Write(text, static_cast<unsigned int>(std::strlen(text)) + 1, offset);
}

// One size byte, then up to 255 bytes; at an explicit offset the body goes one byte after the size
// byte.
void TMemoryStream::WriteSmallBuffer(void const* bytes, unsigned char n, int offset) {
    WriteVXByte(n, offset);
    Write(bytes, n, offset == -1 ? -1 : offset + 1);
}

unsigned char TMemoryStream::ReadSmallBufferSize(int offset, unsigned char check) {
    return ReadVXByte(offset, check);
}

// Reads n body bytes at the offset as given; it does not skip a size byte.
unsigned int TMemoryStream::ReadSmallBufer(void* dest, unsigned char n, int offset,
                                           unsigned char ignored) {
    return Read(dest, n, offset);
}

void TMemoryStream::WriteSmallVXString(tString const& text, int offset) {
    WriteSmallVXString(text.c_str(), offset);
}

void TMemoryStream::WriteSmallVXString(char const* text, int offset) {
    size_t length = text ? std::strlen(text) : 0;
    // 254 is the longest text accepted, although the byte could hold 255.
    if (length > 254)
        DoAssert(__FILE__, __LINE__, "Incompatible string size.", 0);
    WriteVXByte(static_cast<unsigned char>(length), offset);
    Write(text, static_cast<unsigned int>(length), offset == -1 ? -1 : offset + 1);
}

tString& TMemoryStream::ReadSmallVXString(int offset, unsigned char check) {
    unsigned char length = ReadVXByte(offset, check);
    // 256 bytes hold any length a single byte can state.
    char bytes[256] = {0}; // bytes missing at the end of the data read as zero
    // A short read leaves zeros at the end, and the text still takes the stated length.
    Read(bytes, length, offset == -1 ? -1 : offset + 1);
    scratch.mpCleanUp();
    if (length > 0)
        scratch = tString(bytes, static_cast<unsigned char>(0), static_cast<unsigned long>(length));
    return scratch;
}

// ---------------------------------------------------------------------------------------------
// Binary blocks

void TMemoryStream::WriteVXBin(void const* bytes, int n, int offset, unsigned char preSize) {
    // A negative size asserts before anything is written.
    if (n < 0)
        DoAssert(__FILE__, __LINE__, "Invalid negative buffer size on TMemoryStream::WriteVXBin",
                 0);
    if (preSize) {
        // Reserve, a 4-byte size, n bytes and one more: reserve 0 with n 10 gives a length of
        // exactly 15, whatever the length was before.
        unsigned long long length = static_cast<unsigned long long>(headerReserve) + n + 5;
        reserveFor(length);
        BufferSize(static_cast<unsigned int>(length), 0);
    }
    // The size is a 4-byte int, and the body follows at offset + 4 when the offset is explicit.
    WriteVXInt(n, offset);
    Write(bytes, static_cast<unsigned int>(n), offset == -1 ? -1 : offset + 4);
}

// Peeks: it reads the size at the position and then steps back 4, so the ReadVXBin that follows
// reads the size again. At an explicit offset the position does not move.
int TMemoryStream::ReadVXBinSize(int offset, unsigned char check) {
    if (offset != -1)
        return ReadVXInt(offset, check);
    // Without this early return, a read that was too short would leave the position unmoved, and
    // the step back of 4 would rewind over data that was never read.
    if (remaining() < 4) {
        if (check)
            DoAssert(__FILE__, __LINE__, "Invalid ReadVXInt", 0);
        return 0;
    }
    int n = ReadVXInt(-1, check);
    Position(Position() - 4);
    return n;
}

int TMemoryStream::ReadVXBin(void* dest, int offset, unsigned char check) {
    // A size of 0 or less, or a null destination, stops after the size; a positioned read has
    // already consumed its 4 bytes by then.
    int n = ReadVXInt(offset, check);
    if (n <= 0 || dest == nullptr)
        return 0;
    // Reads at most n bytes, and fewer when the data runs out.
    return static_cast<int>(
        Read(dest, static_cast<unsigned int>(n), offset == -1 ? -1 : offset + 4));
}

void TMemoryStream::WriteVXBinaryBuffer(tBinaryBuffer& buffer, int offset) {
    WriteVXBin(buffer.GetData(), buffer.GetSize(), offset, 0);
}

void TMemoryStream::ReadVXBinaryBuffer(tBinaryBuffer& buffer, int offset, unsigned char check) {
    // The start is kept so the position can be restored if ReadVXBin asserts.
    unsigned int start = Position();
    // The size is read with check forced on, whatever the caller passed.
    int n = ReadVXBinSize(offset, 1);
    // -1 gets through this test; it makes Create below ask for 0 bytes.
    if (n < -1)
        DoAssert(__FILE__, __LINE__, "Invalid binary buffer", 0);
    // Checked before anything is allocated: a length that promises more bytes than the data
    // holds is missing data.
    unsigned long long body =
        offset == -1 ? static_cast<unsigned long long>(headerReserve) + position + 4
                     : static_cast<unsigned long long>(static_cast<unsigned int>(offset)) + 4;
    unsigned long long available = block->length > body ? block->length - body : 0;
    if (n > 0 && static_cast<unsigned long long>(n) > available) {
        if (check)
            DoAssert(__FILE__, __LINE__, "Invalid binary buffer", 0);
        return;
    }
    // One byte beyond n is allocated: n 10 gives 11 bytes, and n 0 gives 1.
    buffer = tBinaryRef::Create(n + 1);
    try {
        ReadVXBin(buffer.GetData(), offset, check);
    } catch (tAssertException*) {
        Position(start);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Lists of texts

void TMemoryStream::WriteVXStringList(tStringList const& list, int offset) {
    // The count goes at the offset, but every text is written at the position, even when the
    // offset is explicit.
    int count = list.GetCount();
    WriteVXInt(count, offset);
    for (int i = 0; i < count; ++i)
        WriteVXString(list.GetString(i), -1);
}

void TMemoryStream::ReadVXStringList(tStringList& list, int offset, unsigned char check) {
    // The guard measures from the position even when the count is read at an explicit offset.
    if (remaining() < 4) {
        if (check)
            DoAssert(__FILE__, __LINE__, "Invalid ReadStringList", 0);
        return;
    }
    unsigned int start = Position();
    try {
        // The count is read at the offset with check forced on; the texts are read at the
        // position.
        int count = ReadVXInt(offset, 1);
        // Each text takes at least its NUL, so a count above the bytes left cannot be met;
        // it fails as the first missing text would, before the list grows.
        if (count > 0 && static_cast<unsigned long long>(count) > remaining())
            DoAssert(__FILE__, __LINE__, "Invalid TMemoryStream::ReadVXString", 0);
        // Each text is read with check on. If a later text asserts, the texts already added stay
        // in the list while the position returns to start.
        for (int i = 0; i < count; ++i)
            list.AddString(ReadVXString(-1, 1).c_str());
    } catch (tAssertException*) {
        Position(start);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Variants

void TMemoryStream::WriteVXVariant(tVariant& value, int offset) {
    // Each variant is a type letter followed by its value; a letter other than C, N, D, L or A is
    // written on its own.
    char type = value.GetType();
    switch (type) {
    case 'C': {
        tString const& text = value.AsString();
        unsigned int length = static_cast<unsigned int>(text.Length());
        // A text that holds a NUL would be cut by the terminator; it goes as a binary block.
        if (std::memchr(text.c_str(), 0, length) != nullptr) {
            // 'I' marks a text written as a sized binary block so that its NUL bytes survive.
            WriteVXChar('I', -1);
            WriteVXBin(text.c_str(), static_cast<int>(length), -1, 0);
        } else {
            WriteVXChar('C', -1);
            WriteVXString(text, -1);
        }
        break;
    }
    case 'N':
        WriteVXChar(type, -1);
        WriteVXDouble(value.AsNumber(), -1);
        break;
    case 'D':
        WriteVXChar(type, -1);
        WriteVXDatetime(value.AsDate(), -1);
        break;
    case 'L':
        WriteVXChar(type, -1);
        WriteVXBoolean(value.AsLogical(), -1);
        break;
    case 'A':
        WriteVXChar(type, -1);
        // Nested lists recurse through WriteVXVariantList, with each element written as a variant.
        WriteVXVariantList(value.AsList(), -1);
        break;
    default:
        WriteVXChar(type, -1);
        break;
    }
}

void TMemoryStream::ReadVXVariant(tVariant& value, int offset, unsigned char check) {
    if (remaining() == 0) {
        if (check)
            DoAssert(__FILE__, __LINE__, "Invalid ReadVXVariant", 0);
        return;
    }
    unsigned int start = Position();
    try {
        // Only the letter honours an explicit offset; the value is read at the position.
        char letter = ReadVXChar(offset, check);
        value.ValueType(letter);
        switch (letter) {
        case 'C':
            value.AsString() = ReadVXString(-1, check);
            break;
        case 'I': {
            // The size is a peek, so the remaining() test below adds 4 for the size bytes that are
            // still unread.
            int n = ReadVXBinSize(-1, check);
            if (n < 0)
                DoAssert(__FILE__, __LINE__, nullptr, 0);
            // A block that promises more bytes than are left is missing data.
            if (n > 0 && static_cast<unsigned long long>(n) + 4 > remaining()) {
                if (check)
                    DoAssert(__FILE__, __LINE__, "Invalid ReadVXVariant", 0);
                break;
            }
            // At least one byte, so data() points somewhere valid even for n 0.
            std::vector<char> bytes(n > 0 ? static_cast<size_t>(n) : 1);
            ReadVXBin(bytes.data(), -1, check);
            if (n > 0)
                value.AsString() = tString(bytes.data(), static_cast<unsigned char>(0),
                                           static_cast<unsigned long>(n));
            break;
        }
        case 'N':
            value.AsNumber() = ReadVXDouble(-1, check);
            break;
        case 'D':
            value.AsDate() = ReadVXDatetime(-1, check);
            break;
        case 'L':
            value.AsLogical() = ReadVXBoolean(-1, check);
            break;
        case 'A':
            ReadVXVariantList(value.AsList(), -1, check);
            break;
        default:
            break;
        }
    } catch (tAssertException*) {
        Position(start);
        throw;
    }
}

// The offset is ignored: the count and the elements always go at the position.
void TMemoryStream::WriteVXVariantList(tVariantList& list, int offset) {
    int count = list.GetCount();
    WriteVXInt(count, -1);
    for (int i = 0; i < count; ++i)
        WriteVXVariant(*list[i], -1);
}

void TMemoryStream::ReadVXVariantList(tVariantList& list, int offset, unsigned char check) {
    // The guard is taken before anything is read, so each nested 'A' goes one level deeper;
    // reading at depth 256 asserts.
    DepthGuard depth;
    unsigned int start = Position();
    try {
        // The count is read at the position whatever offset says; a count of zero or below yields
        // no elements.
        int count = ReadVXInt(-1, check);
        if (count <= 0)
            return;
        // Every variant takes at least its letter: a count above the bytes left is missing
        // data, found before the list's table is sized for it.
        if (static_cast<unsigned long long>(count) > remaining()) {
            if (check)
                DoAssert(__FILE__, __LINE__, "Invalid ReadVXVariant", 0);
            // Without check, the count already read is given back, so the stream returns to where
            // the list began.
            Position(start);
            return;
        }
        list.SetCapacity(count);
        for (int i = 0; i < count; ++i) {
            // The item belongs here until Add and is deleted if its read throws.
            tVariant* item = new tVariant();
            try {
                ReadVXVariant(*item, -1, check);
            } catch (...) {
                delete item;
                throw;
            }
            // Items added before a later failure stay in the list.
            list.Add(item);
        }
    } catch (tAssertException*) {
        Position(start);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Streams inside streams

void TMemoryStream::WriteStream(TMemoryStream* inner) {
    // An unsigned length, then inner's Length() bytes taken from Data(); a null inner writes
    // length 0 and nothing after it.
    unsigned int length = inner ? inner->Length() : 0;
    WriteVXUint(length, -1, 0);
    if (inner != nullptr)
        Write(inner->Data(), length, -1);
}

void TMemoryStream::ReadStream(TMemoryStream* inner, unsigned char check) {
    unsigned int start = Position();
    unsigned int length = ReadVXUint(-1, check);
    // A null inner still consumes the length but skips the body.
    if (inner == nullptr)
        return;
    // The length is checked against the bytes left before the inner stream grows for it.
    if (length > remaining()) {
        Position(start);
        if (check)
            DoAssert(__FILE__, __LINE__, "Invalid ReadVXUint", 0);
        return;
    }
    // The inner write at offset 0 would overwrite the bytes being read, so they are copied out
    // first.
    if (inner == this) {
        // Reading a stream into itself: the bytes leave the block before it is rewritten.
        std::vector<unsigned char> bytes(length);
        Read(bytes.data(), length, -1);
        inner->Write(bytes.data(), length, 0);
    } else {
        // Copies straight from this block at the read point into inner's block start, then
        // advances past the body.
        inner->Write(block->data() + headerReserve + position, length, 0);
        Position(position + length);
    }
    // Sets inner's length to exactly length, dropping any older bytes that lay past it.
    inner->BufferSize(length, 0);
}

// ---------------------------------------------------------------------------------------------
// Scrambling

void TMemoryStream::doCrp(char const* key, int keyLength, unsigned char ignored, char* data,
                          int dataLength) {
    // Any null pointer or non-positive length leaves the data unchanged.
    if (key == nullptr || data == nullptr || keyLength <= 0 || dataLength <= 0)
        return;
    // One byte in keyLength + 1 is never changed; archives written elsewhere depend on it.
    long long block = static_cast<long long>(keyLength) + 1;
    // With keyLength 7, block is 8: bytes 0 to 6 are XORed with key[0] to key[6], byte 7 is
    // skipped, and byte 8 starts again at key[0].
    for (int i = 0; i < dataLength; ++i) {
        long long j = i % block;
        // XOR undoes itself, so running the same key over the data twice restores it.
        if (j < keyLength)
            data[i] = static_cast<char>(data[i] ^ key[j]);
    }
}
