/*
 * Builds test request frames by appending bytes, and reads replies by fixed header offsets plus a
 * moving cursor. Frame::put copies each scalar's in-memory bytes, and the header and request
 * helpers chain those appends in wire order. Reply reads the status, tag, handle and id at fixed
 * positions and never moves the cursor for them. Its field readers move the cursor forward and
 * latch an overrun flag, so one failed read turns every later read into zero or empty.
 */
#include "wireframes.h"

#include <cstring>

namespace wireframes {

Frame& Frame::put(const void* v, std::size_t n) {
    data.append(static_cast<const char*>(v), n);
    return *this;
}

Frame& Frame::raw(std::string_view bytes) {
    data.append(bytes);
    return *this;
}

Frame& Frame::text(std::string_view bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    return raw(bytes);
}

Frame& Frame::zeros(std::size_t n) {
    data.append(n, '\0');
    return *this;
}

Frame header(std::string_view session, std::string_view thread, std::uint8_t kind) {
    // Cut to the field width first, then pad with NUL: "S1" becomes 'S', '1' and 14 NUL bytes, so
    // the header is always 16 + 11 + 1 = 28 bytes.
    std::string s(session.substr(0, 16)), t(thread.substr(0, 11));
    s.resize(16, '\0');
    t.resize(11, '\0');
    Frame f;
    f.raw(s).raw(t).u8(kind);
    return f;
}

Frame message(std::uint16_t id, std::uint16_t handle, std::string_view session,
              std::string_view thread) {
    Frame f = header(session, thread, 0);
    // The empty text still writes its 4-byte zero length before id, handle and the flag byte.
    f.text("").u16(id).u16(handle).u8(0);
    return f;
}

Frame action(std::string_view name, std::string_view session, std::string_view thread) {
    Frame f = header(session, thread, 1);
    f.text(name);
    return f;
}

Reply::Reply(std::string bytes) : data(std::move(bytes)) {
    // Status (4) and tag (1) make 5 bytes; a message reply adds handle and id (2 + 2), giving 9. A
    // reply of 4 bytes or fewer starts the cursor past its end, so remaining() is 0 and the first
    // read overruns.
    cursor = (data.size() > 4 && static_cast<unsigned char>(data[4]) == 2) ? 9 : 5;
}

std::uint64_t Reply::fixed(std::size_t pos, std::size_t n) const {
    std::uint64_t value = 0;
    // A header field lying beyond the data reads as 0 rather than touching memory past the string.
    if (pos + n <= data.size())
        std::memcpy(&value, data.data() + pos, n);
    return value;
}

std::int32_t Reply::status() const {
    return static_cast<std::int32_t>(fixed(0, 4));
}
std::uint8_t Reply::tag() const {
    return static_cast<std::uint8_t>(fixed(4, 1));
}
std::uint16_t Reply::handle() const {
    return static_cast<std::uint16_t>(fixed(5, 2));
}
std::uint16_t Reply::id() const {
    return static_cast<std::uint16_t>(fixed(7, 2));
}

bool Reply::take(void* out, std::size_t n) {
    // Once overran is set, even reads that would fit fail, so a missing field cannot shift the
    // later fields into wrong values.
    if (overran || remaining() < n) {
        overran = true;
        std::memset(out, 0, n);
        return false;
    }
    std::memcpy(out, data.data() + cursor, n);
    cursor += n;
    return true;
}

std::string Reply::text() {
    std::uint32_t length = u32();
    // The length prefix is read first; a length larger than what is left marks overrun, and the
    // cursor stays just after the prefix.
    if (overran || remaining() < length) {
        overran = true;
        return "";
    }
    std::string t = data.substr(cursor, length);
    cursor += length;
    return t;
}

std::string actionReplyHead() {
    // 4 status bytes plus the tag byte: 5 bytes, the same place where Reply starts an action
    // reply's cursor.
    return Frame().i32(200).u8(1).bytes();
}

std::string messageReplyHead(std::uint16_t handle, std::uint16_t id) {
    return Frame().i32(200).u8(2).u16(handle).u16(id).bytes();
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        // High nibble first: byte 0x3A gives "3A"; bytes are joined by single spaces, with none
        // trailing.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace wireframes
