/*
 * Builds reply frames: the inline write copies at the cursor when the bytes fit, and writeSlow
 * handles every other case. writeSlow grows the logical frame (bufferSize) through
 * unlinkSendBuffer and the storage (capacity) through reserve, and zero-fills any gap above
 * filled. The typed writers build on write: texts and blocks go out as a 32-bit length and then
 * the bytes, and non-ASCII texts are first converted to UTF-8 in scratch. Storage passes from
 * writer to writer on one thread through the thread-local spare, and getSendBuffer zeroes every
 * unwritten byte below bufferSize before the block is read.
 */
#include "quboagentbufferwriter.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "vxdatetime.h"
#include "utils/string.h"

namespace {

// The storage of the last finished writer of this thread, handed to the next one, so that
// a reply costs no allocation once the thread has built one of its size.
struct SpareStorage {
    unsigned char* data = nullptr;
    uint32_t capacity = 0;
    ~SpareStorage() { std::free(data); }
};
thread_local SpareStorage spare;

// Storage above this is given back to the system rather than kept for the next reply.
constexpr uint32_t KEEP_LIMIT = 4u << 20;

// The smallest block reserve allocates, so a run of small writes does not reallocate on each one.
constexpr uint32_t MIN_STORAGE = 4096;

// True when no byte has its high bit set; writeText then sends the text without conversion.
bool isAscii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) & 0x80)
            return false;
    return true;
}

} // namespace

// Takes the thread's spare block and empties the slot, so two live writers on one thread never
// share storage; filled stays 0, so none of the old bytes count as written.
QuboAgentBufferWriter::QuboAgentBufferWriter() {
    data = spare.data;
    capacity = spare.capacity;
    spare.data = nullptr;
    spare.capacity = 0;
}

// Keeps the block only when the slot is empty and the block is at most KEEP_LIMIT (4 MiB);
// otherwise it is freed.
QuboAgentBufferWriter::~QuboAgentBufferWriter() {
    if (spare.data == nullptr && capacity <= KEEP_LIMIT) {
        spare.data = data;
        spare.capacity = capacity;
    } else {
        std::free(data);
    }
}

// Doubles capacity (at least MIN_STORAGE), but takes exactly size when doubling falls short or
// passes INT32_MAX. Example: capacity 4096 and size 5000 give 8192; capacity 0 and size 550000
// give 550000, since 4096 is below size.
bool QuboAgentBufferWriter::reserve(uint64_t size) {
    if (size <= capacity)
        return true;
    if (size > INT32_MAX)
        return false;
    uint64_t grown = static_cast<uint64_t>(capacity) * 2;
    if (grown < MIN_STORAGE)
        grown = MIN_STORAGE;
    if (grown < size || grown > INT32_MAX)
        grown = size;
    auto* block = static_cast<unsigned char*>(std::realloc(data, grown));
    // When the larger block cannot be had, retries with exactly size; a failed realloc leaves data
    // as it was, so a double failure changes nothing.
    if (block == nullptr && grown != size) {
        grown = size;
        block = static_cast<unsigned char*>(std::realloc(data, grown));
    }
    if (block == nullptr)
        return false;
    data = block;
    capacity = static_cast<uint32_t>(grown);
    return true;
}

bool QuboAgentBufferWriter::unlinkSendBuffer(uint32_t size) {
    if (!reserve(size))
        return false;
    bufferSize = size;
    // Bytes past a cut are gone; growing again brings them back as zeros.
    if (filled > size)
        filled = size;
    return true;
}

// Takes every write the fast path refuses: positioned writes, writes past bufferSize or capacity,
// and a cursor beyond filled.
uint32_t QuboAgentBufferWriter::writeSlow(const void* src, uint32_t n, int32_t pos) {
    if (n == 0 || pos < -1)
        return 0;
    uint64_t start = pos == -1 ? static_cast<uint64_t>(cursor) : static_cast<uint64_t>(pos);
    uint64_t end = start + n;
    // Positions are signed 32-bit: a write that would end past them is not performed.
    if (end > INT32_MAX)
        return 0;
    // A write ending past bufferSize grows the frame to exactly its end; for example, cursor
    // 549998 and n 4 make bufferSize 550002.
    if (end > bufferSize && !unlinkSendBuffer(static_cast<uint32_t>(end)))
        return 0;
    // A write within bufferSize can still lie beyond the storage, because storage is only reserved
    // as writes reach it.
    if (!reserve(end))
        return 0;
    // The gap is zeroed so that unwritten bytes read as zero. On the first cursor write (cursor 5,
    // filled 0), bytes 0 to 4 are zeroed unless the status and tag were written first.
    if (start > filled)
        std::memset(data + filled, 0, start - filled);
    std::memcpy(data + start, src, n);
    if (end > filled)
        filled = static_cast<uint32_t>(end);
    // Only cursor writes move the cursor; the status at 0 and the tag at 4 leave it at its place.
    if (pos == -1)
        cursor = static_cast<int32_t>(end);
    return n;
}

// The length goes out as 4 raw bytes in host order; with an empty string the second write adds 0.
uint32_t QuboAgentBufferWriter::write_stdstring(const std::string& text) {
    uint32_t length = static_cast<uint32_t>(text.size());
    uint32_t written = write(&length, 4);
    return written + write(text.data(), length);
}

// The length written is the one after conversion, so a converted text can be longer than the
// input.
uint32_t QuboAgentBufferWriter::writeText(const char* text, size_t length) {
    if (!isAscii(text, length)) {
        scratch.assign(text, length);
        utils::string::convert(scratch, charset, "UTF-8");
        text = scratch.data();
        length = scratch.size();
    }
    uint32_t written = write_int(static_cast<int32_t>(length));
    return written + write(text, static_cast<uint32_t>(length));
}

// Length stops at the first NUL within the first Length() characters.
uint32_t QuboAgentBufferWriter::write_tstring(const tString& text) {
    const char* chars = text.c_str();
    const void* nul = std::memchr(chars, 0, static_cast<size_t>(text.Length()));
    size_t length = nul ? static_cast<const char*>(nul) - chars : text.Length();
    return writeText(chars, length);
}

// The count comes first, then each element; a null element travels as an empty text, so the count
// always matches.
uint32_t QuboAgentBufferWriter::write_tstringlist(tStringList& list) {
    int32_t count = list.GetCount();
    uint32_t written = write_int(count);
    for (int32_t i = 0; i < count; ++i) {
        const char* text = list.GetString(i);
        if (text == nullptr)
            text = "";
        written += writeText(text, std::strlen(text));
    }
    return written;
}

uint32_t QuboAgentBufferWriter::write_tbinarybuffer(TBinaryBuffer& buffer) {
    // A field without a block travels as empty whatever length a handler left in it.
    uint32_t length =
        buffer.data != nullptr && buffer.length > 0 ? static_cast<uint32_t>(buffer.length) : 0;
    uint32_t written = write(&length, 4);
    return written + write(buffer.data, length);
}

// An element without data travels as size 0, with no bytes behind it.
uint32_t QuboAgentBufferWriter::write_tbinarylist(tBinaryList& list) {
    int32_t count = list.GetCount();
    uint32_t written = write_int(count);
    for (int32_t i = 0; i < count; ++i) {
        tBinaryBuffer* element = list[i];
        int32_t size = element != nullptr && element->GetData() != nullptr ? element->GetSize() : 0;
        written += write_int(size);
        if (size > 0)
            written += write(element->GetData(), static_cast<uint32_t>(size));
    }
    return written;
}

uint32_t QuboAgentBufferWriter::write_tmemorystream(TMemoryStream& stream) {
    uint32_t length = stream.Length();
    uint32_t written = write(&length, 4);
    return written + write(stream.Data(), length);
}

std::string QuboAgentBufferWriter::vxdatetime_to_string(vxdatetime value, unsigned char flag) {
    return utils::string::vxdatetime_to_string(value, flag != 0);
}

// The date travels as its text form, unconverted, through write_stdstring.
uint32_t QuboAgentBufferWriter::write_vxdatetime(vxdatetime value) {
    return write_stdstring(vxdatetime_to_string(value, 0));
}

// The type letter is always written; a value follows only for 'C', 'D', 'L' and 'N'.
uint32_t QuboAgentBufferWriter::write_tvariant(tVariant& variant) {
    char letter = variant.GetType();
    uint32_t written = write_vxchar(letter);
    switch (letter) {
    case 'C':
        written += write_tstring(variant.AsString());
        break;
    case 'D':
        written += write_vxdatetime(variant.AsDate());
        break;
    case 'L':
        written += write_vxboolean(variant.AsLogical());
        break;
    case 'N':
        written += write_vxdouble(variant.AsNumber());
        break;
    default:
        // 'U', 'A' (a list inside a variant travels as its letter alone) and the others.
        break;
    }
    return written;
}

// A null slot is written as a default variant, so the list still carries count elements.
uint32_t QuboAgentBufferWriter::write_tvariantlist(tVariantList& list) {
    int32_t count = list.GetCount();
    uint32_t written = write_int(count);
    for (int32_t i = 0; i < count; ++i) {
        tVariant* variant = list[i];
        if (variant != nullptr) {
            written += write_tvariant(*variant);
        } else {
            tVariant none;
            written += write_tvariant(none);
        }
    }
    return written;
}

// A null 'C' text travels as length 0, and a 'D' of 0 or less as an empty text; 'I' and 'U' both
// travel as the text "null".
uint32_t QuboAgentBufferWriter::write_tvalue(TValue& value) {
    char letter = value.getType();
    uint32_t written = write_vxchar(letter);
    switch (letter) {
    case 'C': {
        const char* text = value.asString();
        written += text != nullptr ? writeText(text, std::strlen(text)) : write_int(0);
        break;
    }
    case 'D':
        if (value.asDate() > 0)
            written += write_vxdatetime(value.asDate());
        else
            written += write_stdstring(std::string());
        break;
    case 'I':
    case 'U':
        written += writeText("null", 4);
        break;
    case 'L':
        written += write_vxboolean(value.asBoolean());
        break;
    case 'N':
        written += write_vxdouble(value.asNumeric());
        break;
    default:
        break;
    }
    return written;
}

// Only cuts: a cursor at or above bufferSize leaves the frame as it is.
void QuboAgentBufferWriter::shrinkSendBuffer() {
    if (static_cast<uint32_t>(cursor) < bufferSize)
        unlinkSendBuffer(static_cast<uint32_t>(cursor));
}

char* QuboAgentBufferWriter::getShrinkedSendBuffer() {
    shrinkSendBuffer();
    return getSendBuffer();
}

char* QuboAgentBufferWriter::getSendBuffer() {
    // The block is about to be read as bufferSize bytes: give it that many, the unwritten
    // ones zero.
    if (!reserve(bufferSize))
        bufferSize = capacity;
    // Zeroes from filled up to bufferSize; for example, filled 9 and bufferSize 550000 zero 549991
    // bytes.
    if (filled < bufferSize) {
        std::memset(data + filled, 0, bufferSize - filled);
        filled = bufferSize;
    }
    return reinterpret_cast<char*>(data);
}
