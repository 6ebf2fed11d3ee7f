// Byte builders for the frame tests: little-endian scalars, length-prefixed texts and the
// fixed request header, so that a test spells out only the bytes it is about.
#pragma once

#include "wireframes.h" // only its hex(); it does not use the codec either

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace framebytes {

class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::string_view raw) : data(raw) {}

    Bytes& u8(uint8_t v) { return put(&v, 1); }
    Bytes& u16(uint16_t v) { return put(&v, 2); }
    Bytes& i16(int16_t v) { return put(&v, 2); }
    Bytes& u32(uint32_t v) { return put(&v, 4); }
    Bytes& i32(int32_t v) { return put(&v, 4); }
    Bytes& u64(uint64_t v) { return put(&v, 8); }
    Bytes& i64(int64_t v) { return put(&v, 8); }
    Bytes& f64(double v) { return put(&v, 8); }
    Bytes& raw(std::string_view bytes) {
        data.append(bytes);
        return *this;
    }
    // A 32-bit length and the bytes.
    Bytes& text(std::string_view bytes) {
        u32(static_cast<uint32_t>(bytes.size()));
        return raw(bytes);
    }
    Bytes& zeros(size_t n) {
        data.append(n, '\0');
        return *this;
    }

    const std::string& str() const { return data; }
    const char* ptr() const { return data.data(); }
    uint32_t size() const { return static_cast<uint32_t>(data.size()); }

private:
    Bytes& put(const void* v, size_t n) {
        data.append(static_cast<const char*>(v), n);
        return *this;
    }

    std::string data;
};

// Session, thread and kind at their fixed places, then the frame text.
inline Bytes frameHead(std::string_view session, std::string_view thread, uint8_t kind,
                       std::string_view frameText) {
    Bytes b;
    std::string s(session), t(thread);
    s.resize(16, '\0');
    t.resize(11, '\0');
    b.raw(s).raw(t).u8(kind).text(frameText);
    return b;
}

// A message frame up to its first request field.
inline Bytes messageHead(uint16_t id, uint16_t handle) {
    Bytes b = frameHead("S1", "T1", 0, "");
    b.u16(id).u16(handle).u8(0);
    return b;
}

// The 9-byte reply header of a message: status 200, tag 2, handle, id.
inline Bytes replyHead(uint16_t handle, uint16_t id) {
    Bytes b;
    b.i32(200).u8(2).u16(handle).u16(id);
    return b;
}

// Printable form for failure messages: hex bytes.
using wireframes::hex;

} // namespace framebytes
