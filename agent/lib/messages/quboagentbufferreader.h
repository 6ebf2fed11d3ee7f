// QuboAgentBufferReader: reads one request frame. The fixed header lies at absolute
// positions (session id 0-15, thread id 16-26, kind 27); everything from position 28 on is
// read at a cursor. The frame is borrowed, never copied or changed.
//
// A read never fails and never leaves the frame: it copies what the frame still holds, so
// a scalar cut by the end keeps its other bytes, and fields the frame does not reach keep
// their initial values. Every count and length is checked against the bytes that remain
// before anything is allocated for it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "messagefields.h"

// What a message frame carries after its session and thread ids, ahead of the message's
// own fields.
struct MessageHead {
    std::string text; // carried, without effect
    vxmsg id = 0;     // 0 when the frame holds none
    vxhandlec handle = 0;
    vxboolean flag = 0; // carried, without effect
};

class QuboAgentBufferReader {
public:
    QuboAgentBufferReader(const void* frame, uint32_t size);
    QuboAgentBufferReader(const QuboAgentBufferReader&) = delete;
    QuboAgentBufferReader& operator=(const QuboAgentBufferReader&) = delete;

    // The 8-bit character set into which request texts are converted from UTF-8;
    // "ISO-8859-1" until the terminal's is set.
    const std::string& getCharset() const { return charset; }
    void setCharset(const std::string& name) { charset = name; }

    uint32_t getSize() const { return size; }
    int32_t getCursor() const { return cursor; }

    // Copies up to n bytes at pos (-1: at the cursor, which advances by the count copied).
    // The count is clipped to the bytes that remain, 0 at or beyond the end; the bytes of
    // dst behind the count keep what they held.
    uint32_t read(void* dst, uint32_t n, int32_t pos = -1) {
        if (pos == -1 && n <= remaining()) {
            std::memcpy(dst, bytes + cursor, n);
            cursor += static_cast<int32_t>(n);
            return n;
        }
        return readClipped(dst, n, pos);
    }

    // True when the kind byte at position 27 is 1: an action frame.
    bool isAction();

    // n bytes at pos (-1: at the cursor) into text, cut at the first NUL; returns the
    // count of bytes copied, not the text's length.
    uint32_t readString(std::string& text, uint32_t n, int32_t pos);
    uint32_t read_session(std::string& text) { return readString(text, 16, 0); }
    uint32_t read_thread(std::string& text) { return readString(text, 11, 16); }
    // The head at the cursor; the fields the frame does not reach are left at 0 and empty.
    void read_message_head(MessageHead& head) {
        head.id = 0;
        head.handle = 0;
        head.flag = 0;
        read_stdstring(head.text);
        read(&head.id, 2);
        read(&head.handle, 2);
        read(&head.flag, 1);
    }
    // A 32-bit length and that many bytes, not converted; returns the count of text bytes.
    uint32_t read_stdstring(std::string& text);
    // A 32-bit length and UTF-8 bytes, converted to the charset (left as they are when
    // they cannot be converted).
    uint32_t read_tstring(tString& text);

    uint32_t read_vxint(vxint& value, int32_t pos = -1) { return read(&value, 4, pos); }
    uint32_t read_int(int32_t& value, int32_t pos = -1) { return read(&value, 4, pos); }
    uint32_t read_vxuint(vxuint& value) { return read(&value, 4); }
    uint32_t read_vxint64(vxint64& value) { return read(&value, 8); }
    uint32_t read_vxboolean(vxboolean& value) { return read(&value, 1); }
    uint32_t read_vxchar(vxchar& value) { return read(&value, 1); }
    uint32_t read_vxword(vxword& value) { return read(&value, 2); }
    uint32_t read_vxmsg(vxmsg& value) { return read(&value, 2); }
    uint32_t read_vxhandlec(vxhandlec& value) { return read(&value, 2); }
    uint32_t read_vxhandlet(vxhandlet& value) { return read(&value, 4); }
    uint32_t read_vxhandlew(vxhandlew& value) { return read(&value, 4); }
    uint32_t read_vxhandlef(vxhandlef& value) { return read(&value, 4); }
    uint32_t read_vxcoords(vxcoords& value) { return read(&value, 2); }
    uint32_t read_vxkeycode(vxkeycode& value) { return read(&value, 2); }
    uint32_t read_vxcolor(vxcolor& value) { return read(&value, 4); }
    uint32_t read_vxdouble(vxdouble& value) { return read(&value, 8); }
    uint32_t read_vxfiletime(vxfiletime& value) { return read(&value, 8); }

    // Structured kinds; each returns the bytes it consumed.
    uint32_t read_tstringlist(tStringList& list);
    uint32_t read_tbinarybuffer(TBinaryBuffer& buffer);
    uint32_t read_tbinarylist(tBinaryList& list);
    uint32_t read_tmemorystream(TMemoryStream& stream);
    uint32_t read_vxdatetime(vxdatetime& value);
    uint32_t read_tvariant(tVariant& variant);
    uint32_t read_tvariantlist(tVariantList& list);
    uint32_t read_tvalue(TValue& value);

private:
    uint32_t remaining() const {
        return static_cast<uint32_t>(cursor) < size ? size - static_cast<uint32_t>(cursor) : 0;
    }
    uint32_t readClipped(void* dst, uint32_t n, int32_t pos);
    // A 32-bit length or count at the cursor (0 beforehand, so a cut one keeps its low bytes).
    uint32_t readLength();
    // A text of the given length at the cursor: its bytes up to the first NUL; copied gets
    // the count of bytes the frame held, by which the cursor advances.
    std::string_view takeText(uint32_t length, uint32_t& copied);
    void toTString(std::string_view text, tString& field);
    // True when count blocks, each a 4-byte length and its bytes, lie in the frame.
    bool binaryListFits(int32_t count) const;
    // Moves the cursor to the end: a field that cannot be complete ends the frame.
    void skipToEnd() { cursor = static_cast<int32_t>(size); }
    // Whether a field that announces it needs this many more bytes can be complete; when
    // not, the frame ends here and the field keeps its value. Checked before anything is
    // allocated, so a short frame never makes the agent allocate what it announces.
    bool fits(uint64_t needed) {
        if (needed <= remaining())
            return true;
        skipToEnd();
        return false;
    }

    std::string charset = "ISO-8859-1";
    uint32_t size;
    const unsigned char* bytes;
    int32_t cursor = 28;
    std::string scratch;
};
