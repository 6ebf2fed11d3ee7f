// Request frames and reply parsing for tests that talk to the agent over the wire, so that a
// test spells out only the bytes it is about.
//
// Request: session id (16 bytes, NUL-padded), thread id (11 bytes), kind (1 = action), a text
// (32-bit length + bytes: the action's name, unused for a message), then for a message the
// 16-bit id, the 16-bit component handle, a flag byte and the request fields.
// Reply: 32-bit status, tag byte (1 action, 2 message), for a message the 16-bit handle and
// the 16-bit id, then the reply fields. All numbers little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wireframes {

// Appends little-endian scalars and length-prefixed texts.
class Frame {
public:
    Frame() = default;
    explicit Frame(std::string_view raw) : data(raw) {}

    Frame& u8(std::uint8_t v) { return put(&v, 1); }
    Frame& u16(std::uint16_t v) { return put(&v, 2); }
    Frame& i16(std::int16_t v) { return put(&v, 2); }
    Frame& u32(std::uint32_t v) { return put(&v, 4); }
    Frame& i32(std::int32_t v) { return put(&v, 4); }
    Frame& i64(std::int64_t v) { return put(&v, 8); }
    Frame& f64(double v) { return put(&v, 8); }
    Frame& raw(std::string_view bytes);
    // A 32-bit length and the bytes.
    Frame& text(std::string_view bytes);
    Frame& zeros(std::size_t n);

    const std::string& bytes() const { return data; }
    std::size_t size() const { return data.size(); }
    operator std::string_view() const { return data; }

private:
    Frame& put(const void* v, std::size_t n);
    std::string data;
};

// The 28 bytes before the frame text: session id, thread id and the kind byte. Longer ids are
// cut to their field, shorter ones padded with NUL bytes.
Frame header(std::string_view session, std::string_view thread, std::uint8_t kind);

// A message frame up to its request fields (frame text empty, flag byte 0).
Frame message(std::uint16_t id, std::uint16_t handle = 1, std::string_view session = "S1",
              std::string_view thread = "T1");

// An action frame up to its arguments.
Frame action(std::string_view name, std::string_view session = "S1",
             std::string_view thread = "T1");

// Reads a reply: the header at its fixed places, the fields at a cursor that starts behind
// the header (5 bytes for an action reply, 9 for a message reply). A read past the end sets
// the overrun mark and gives 0 or an empty text, so a test checks overrun() once at the end.
class Reply {
public:
    explicit Reply(std::string bytes);

    std::int32_t status() const;
    std::uint8_t tag() const;
    // Message replies only.
    std::uint16_t handle() const;
    std::uint16_t id() const;

    // Little-endian scalars at the cursor; 0 once the reply has run out.
    std::uint8_t u8() { return scalar<std::uint8_t>(); }
    std::uint16_t u16() { return scalar<std::uint16_t>(); }
    std::int16_t i16() { return scalar<std::int16_t>(); }
    std::uint32_t u32() { return scalar<std::uint32_t>(); }
    std::int32_t i32() { return scalar<std::int32_t>(); }
    std::int64_t i64() { return scalar<std::int64_t>(); }
    double f64() { return scalar<double>(); }
    std::string text();

    std::size_t size() const { return data.size(); }
    std::size_t remaining() const { return cursor < data.size() ? data.size() - cursor : 0; }
    bool overrun() const { return overran; }
    // All fields read, nothing left, nothing missing.
    bool complete() const { return !overran && remaining() == 0; }
    const std::string& bytes() const { return data; }

private:
    bool take(void* out, std::size_t n);
    template <class T> T scalar() {
        T value{};
        take(&value, sizeof value);
        return value;
    }
    std::uint64_t fixed(std::size_t pos, std::size_t n) const;

    std::string data;
    std::size_t cursor;
    bool overran = false;
};

// The exact bytes of a reply header: status 200 and tag 1 for an action; status 200, tag 2,
// handle and id for a message.
std::string actionReplyHead();
std::string messageReplyHead(std::uint16_t handle, std::uint16_t id);

// Upper-case hex of the bytes, for failure messages.
std::string hex(std::string_view bytes);

} // namespace wireframes
