// QuboAgentBufferWriter: builds one reply frame. The status (bytes 0-3) and the tag (byte 4)
// are written at their positions; everything else is written at a cursor that starts at 5.
// The frame sent is exactly the bytes up to the cursor (getShrinkedSendBuffer,
// getSendBufferSize).
//
// The buffer behaves as a zeroed block of 550,000 bytes that grows to the end of any write
// that passes it; bytes never written read as zero. It is not allocated and zeroed per
// reply: the storage of a finished writer is kept for the next one on the same thread,
// and only bytes that could be exposed are zeroed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "messagefields.h"

// The tag of a reply at byte 4.
enum QUBOAGENTBUFFER_TAG : unsigned char {
    QUBOAGENTBUFFER_ACTION = 1,
    QUBOAGENTBUFFER_MESSAGE = 2,
};

class QuboAgentBufferWriter {
public:
    QuboAgentBufferWriter();
    ~QuboAgentBufferWriter();
    QuboAgentBufferWriter(const QuboAgentBufferWriter&) = delete;
    QuboAgentBufferWriter& operator=(const QuboAgentBufferWriter&) = delete;

    // The 8-bit character set from which reply texts are converted to UTF-8;
    // "ISO-8859-1" until the terminal's is set.
    const std::string& getCharset() const { return charset; }
    void setCharset(const std::string& name) { charset = name; }

    int32_t getCursor() const { return cursor; }

    // Copies n bytes at pos (-1: at the cursor, which advances by n). A write past the
    // buffer grows it to exactly the write's end, zero between. Returns n, or 0 when
    // nothing was written (n 0, a negative pos, an end past 2 GiB, no memory).
    uint32_t write(const void* src, uint32_t n, int32_t pos = -1) {
        uint64_t end = static_cast<uint64_t>(cursor) + n;
        if (pos == -1 && static_cast<uint32_t>(cursor) <= filled && end <= capacity &&
            end <= bufferSize && n != 0) {
            std::memcpy(data + cursor, src, n);
            cursor = static_cast<int32_t>(end);
            if (end > filled)
                filled = static_cast<uint32_t>(end);
            return n;
        }
        return writeSlow(src, n, pos);
    }

    // Makes the buffer exactly size bytes, growing or cutting it; new bytes are zero.
    // False, with nothing changed, when it cannot grow.
    bool unlinkSendBuffer(uint32_t size);

    uint32_t write_status(int32_t status) { return write(&status, 4, 0); }
    uint32_t write_actiontag(QUBOAGENTBUFFER_TAG tag) { return write(&tag, 1, 4); }
    uint32_t write_int(int32_t value) { return write(&value, 4); }

    uint32_t write_vxint(vxint value) { return write(&value, 4); }
    uint32_t write_vxuint(vxuint value) { return write(&value, 4); }
    uint32_t write_vxint64(vxint64 value) { return write(&value, 8); }
    uint32_t write_vxboolean(vxboolean value) { return write(&value, 1); }
    uint32_t write_vxchar(vxchar value) { return write(&value, 1); }
    uint32_t write_vxword(vxword value) { return write(&value, 2); }
    uint32_t write_vxmsg(vxmsg value) { return write(&value, 2); }
    uint32_t write_vxhandlec(vxhandlec value) { return write(&value, 2); }
    uint32_t write_vxhandlet(vxhandlet value) { return write(&value, 4); }
    uint32_t write_vxhandlew(vxhandlew value) { return write(&value, 4); }
    uint32_t write_vxhandlef(vxhandlef value) { return write(&value, 4); }
    uint32_t write_vxcoords(vxcoords value) { return write(&value, 2); }
    uint32_t write_vxkeycode(vxkeycode value) { return write(&value, 2); }
    uint32_t write_vxcolor(vxcolor value) { return write(&value, 4); }
    uint32_t write_vxdouble(vxdouble value) { return write(&value, 8); }
    uint32_t write_vxfiletime(vxfiletime value) { return write(&value, 8); }

    // A 32-bit length and the bytes, not converted.
    uint32_t write_stdstring(const std::string& text);
    // The text up to its first NUL, converted from the charset to UTF-8 (left as it is when
    // it cannot be converted), as a 32-bit length and the bytes.
    uint32_t write_tstring(const tString& text);

    // Structured kinds; each returns the bytes it wrote.
    uint32_t write_tstringlist(tStringList& list);
    uint32_t write_tbinarybuffer(TBinaryBuffer& buffer);
    uint32_t write_tbinarylist(tBinaryList& list);
    uint32_t write_tmemorystream(TMemoryStream& stream);
    uint32_t write_vxdatetime(vxdatetime value);
    uint32_t write_tvariant(tVariant& variant);
    uint32_t write_tvariantlist(tVariantList& list);
    uint32_t write_tvalue(TValue& value);

    // "dd/mm/yyyy" of the day number; day 0 (with flag false) is "00/00/0000".
    static std::string vxdatetime_to_string(vxdatetime value, unsigned char flag);

    // Cuts the buffer to the cursor when the cursor is below its size.
    void shrinkSendBuffer();
    char* getShrinkedSendBuffer();
    char* getSendBuffer();
    // The buffer's size: after a shrink, the number of bytes written.
    uint32_t getSendBufferSize() const { return bufferSize; }

private:
    uint32_t writeSlow(const void* src, uint32_t n, int32_t pos);
    // Text bytes with their 32-bit length, converted to UTF-8 unless they are ASCII.
    uint32_t writeText(const char* text, size_t length);
    // Makes the storage hold at least size bytes.
    bool reserve(uint64_t size);

    std::string charset = "ISO-8859-1";
    uint32_t bufferSize = 550000;
    int32_t cursor = 5;
    // Storage; bytes [0, filled) are written or zeroed, the rest are undefined until exposed.
    unsigned char* data = nullptr;
    uint32_t capacity = 0;
    uint32_t filled = 0;
    std::string scratch;
};
