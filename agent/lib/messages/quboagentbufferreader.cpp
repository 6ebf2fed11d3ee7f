#include "quboagentbufferreader.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "vxdatetime.h"
#include "utils/string.h"

namespace {

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c & 0x80)
            return false;
    return true;
}

// strtol of the bytes [first, last) of the text, as far as the text has them.
long dateNumber(std::string_view text, size_t first, size_t last) {
    if (first >= text.size())
        return 0;
    char digits[8] = {};
    text.substr(first, last - first).copy(digits, last - first);
    return std::strtol(digits, nullptr, 10);
}

// "dd/mm/yyyy" as a day number; anything else, and an impossible date, is 0. What follows
// the year (a time of day) is ignored.
vxdatetime parseDate(std::string_view text) {
    if (text.size() < 6 || text[2] != '/' || text[5] != '/')
        return 0;
    long day = dateNumber(text, 0, 2);
    long month = dateNumber(text, 3, 5);
    long year = dateNumber(text, 6, 10);
    // A negative part wraps to a huge unsigned number, which is no date either.
    return EncodeDate(static_cast<unsigned>(year), static_cast<unsigned>(month),
                      static_cast<unsigned>(day), 0, 0);
}

} // namespace

QuboAgentBufferReader::QuboAgentBufferReader(const void* frame, uint32_t size)
    // Positions are signed 32-bit; bytes past them could never be reached anyway.
    : size(size > INT32_MAX ? INT32_MAX : size), bytes(static_cast<const unsigned char*>(frame)) {}

uint32_t QuboAgentBufferReader::readClipped(void* dst, uint32_t n, int32_t pos) {
    uint32_t start = static_cast<uint32_t>(pos == -1 ? cursor : pos);
    if (pos < -1 || start >= size)
        return 0;
    uint32_t count = n < size - start ? n : size - start;
    std::memcpy(dst, bytes + start, count);
    if (pos == -1)
        cursor += static_cast<int32_t>(count);
    return count;
}

bool QuboAgentBufferReader::isAction() {
    unsigned char kind = 0;
    read(&kind, 1, 27);
    return kind == 1;
}

uint32_t QuboAgentBufferReader::readString(std::string& text, uint32_t n, int32_t pos) {
    uint32_t start = static_cast<uint32_t>(pos == -1 ? cursor : pos);
    if (pos < -1 || start >= size) {
        text.clear();
        return 0;
    }
    uint32_t count = n < size - start ? n : size - start;
    const char* from = reinterpret_cast<const char*>(bytes + start);
    const void* nul = std::memchr(from, 0, count);
    text.assign(from, nul ? static_cast<const char*>(nul) - from : count);
    if (pos == -1)
        cursor += static_cast<int32_t>(count);
    return count;
}

uint32_t QuboAgentBufferReader::readLength() {
    uint32_t length = 0;
    read(&length, 4);
    return length;
}

std::string_view QuboAgentBufferReader::takeText(uint32_t length, uint32_t& copied) {
    // The text never takes more than the frame holds, whatever length was announced.
    copied = length < remaining() ? length : remaining();
    if (copied == 0)
        return {};
    const char* from = reinterpret_cast<const char*>(bytes + cursor);
    cursor += static_cast<int32_t>(copied);
    const void* nul = std::memchr(from, 0, copied);
    return {from, nul ? static_cast<size_t>(static_cast<const char*>(nul) - from) : copied};
}

void QuboAgentBufferReader::toTString(std::string_view text, tString& field) {
    if (text.empty()) {
        field = "";
        return;
    }
    // ASCII is the same in UTF-8 and in every 8-bit charset a terminal uses.
    if (isAscii(text)) {
        field = tString(text.data(), static_cast<unsigned char>(0), text.size());
        return;
    }
    scratch.assign(text);
    utils::string::convert(scratch, "UTF-8", charset);
    if (scratch.empty())
        field = "";
    else
        field = tString(scratch.data(), static_cast<unsigned char>(0), scratch.size());
}

uint32_t QuboAgentBufferReader::read_stdstring(std::string& text) {
    uint32_t copied;
    text.assign(takeText(readLength(), copied));
    return copied;
}

uint32_t QuboAgentBufferReader::read_tstring(tString& text) {
    uint32_t copied;
    toTString(takeText(readLength(), copied), text);
    return copied;
}

uint32_t QuboAgentBufferReader::read_tstringlist(tStringList& list) {
    int32_t start = cursor;
    list.ClearList();
    int32_t count = 0;
    read(&count, 4);
    if (count <= 0)
        return static_cast<uint32_t>(cursor - start);
    // Each text carries at least its 4-byte length; a longer count cannot be complete.
    if (!fits(static_cast<uint64_t>(count) * 4))
        return static_cast<uint32_t>(cursor - start);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t copied;
        std::string_view text = takeText(readLength(), copied);
        scratch.assign(text);
        if (!isAscii(text))
            utils::string::convert(scratch, "UTF-8", charset);
        list.AddString(scratch.c_str());
    }
    return static_cast<uint32_t>(cursor - start);
}

uint32_t QuboAgentBufferReader::read_tbinarybuffer(TBinaryBuffer& buffer) {
    int32_t start = cursor;
    int32_t length = 0;
    read(&length, 4);
    if (length <= 0)
        return static_cast<uint32_t>(cursor - start);
    if (!fits(static_cast<uint32_t>(length)))
        return static_cast<uint32_t>(cursor - start);
    // One byte more, zero, so that a handler may also take the data as a text.
    void* block = std::realloc(buffer.data, static_cast<size_t>(length) + 1);
    if (block != nullptr) {
        // Every byte but the last is copied over: zeroing them first wrote a large upload twice.
        std::memcpy(block, bytes + cursor, static_cast<size_t>(length));
        static_cast<char*>(block)[length] = '\0';
        buffer.data = block;
        buffer.length = length;
    }
    cursor += length;
    return static_cast<uint32_t>(cursor - start);
}

bool QuboAgentBufferReader::binaryListFits(int32_t count) const {
    // Each element takes at least its 4-byte length, so the walk ends within the frame.
    uint32_t at = static_cast<uint32_t>(cursor);
    for (int32_t i = 0; i < count; ++i) {
        if (at > size || size - at < 4)
            return false;
        int32_t length;
        std::memcpy(&length, bytes + at, 4);
        at += 4;
        if (length > 0) {
            if (static_cast<uint32_t>(length) > size - at)
                return false;
            at += static_cast<uint32_t>(length);
        }
    }
    return true;
}

uint32_t QuboAgentBufferReader::read_tbinarylist(tBinaryList& list) {
    int32_t start = cursor;
    int32_t count = 0;
    read(&count, 4);
    if (count <= 0)
        return static_cast<uint32_t>(cursor - start);
    // Every block must be in the frame before the list gets any of them.
    if (!binaryListFits(count)) {
        skipToEnd();
        return static_cast<uint32_t>(cursor - start);
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t length = 0;
        read_int(length);
        auto* element = new tBinaryBuffer;
        list.Add(element);
        // A negative length is an empty element, like 0.
        if (length > 0) {
            tBinaryRef* block = tBinaryRef::Create(length);
            *element = block;
            read(block->GetData(), static_cast<uint32_t>(length));
        }
    }
    return static_cast<uint32_t>(cursor - start);
}

uint32_t QuboAgentBufferReader::read_tmemorystream(TMemoryStream& stream) {
    int32_t start = cursor;
    uint32_t length = readLength();
    if (length == 0)
        return static_cast<uint32_t>(cursor - start);
    if (!fits(length))
        return static_cast<uint32_t>(cursor - start);
    stream.BufferSize(length, 0);
    stream.Write(bytes + cursor, length, 0);
    cursor += static_cast<int32_t>(length);
    return static_cast<uint32_t>(cursor - start);
}

uint32_t QuboAgentBufferReader::read_vxdatetime(vxdatetime& value) {
    int32_t start = cursor;
    uint32_t copied;
    value = parseDate(takeText(readLength(), copied));
    return static_cast<uint32_t>(cursor - start);
}

uint32_t QuboAgentBufferReader::read_tvariant(tVariant& variant) {
    int32_t start = cursor;
    // A letter beyond the end reads as the digit '0': a variant without value.
    char letter = '0';
    read(&letter, 1);
    variant.ValueType(letter);
    switch (letter) {
    case 'C':
    case 'I':
        read_tstring(variant.AsString());
        break;
    case 'D':
        read_vxdatetime(variant.AsDate());
        break;
    case 'L':
        read(&variant.AsLogical(), 1);
        break;
    case 'N':
        read(&variant.AsNumber(), 8);
        break;
    default:
        // 'U', 'A' (lists do not travel inside a variant) and unknown letters: no value.
        break;
    }
    return static_cast<uint32_t>(cursor - start);
}

uint32_t QuboAgentBufferReader::read_tvariantlist(tVariantList& list) {
    int32_t start = cursor;
    int32_t count = 0;
    read(&count, 4);
    if (count <= 0)
        return static_cast<uint32_t>(cursor - start);
    // Each variant takes at least its letter.
    if (!fits(static_cast<uint32_t>(count)))
        return static_cast<uint32_t>(cursor - start);
    for (int32_t i = 0; i < count; ++i) {
        auto variant = std::make_unique<tVariant>();
        read_tvariant(*variant);
        list.Add(variant.release());
    }
    return static_cast<uint32_t>(cursor - start);
}

uint32_t QuboAgentBufferReader::read_tvalue(TValue& value) {
    int32_t start = cursor;
    tVariant variant;
    read_tvariant(variant);
    value.assign(variant); // 'U' and the others leave the value as it was

    return static_cast<uint32_t>(cursor - start);
}
