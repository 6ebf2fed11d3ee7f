// The in-memory types of the scalar field kinds of messages. Each kind has one reader and
// one writer of the same suffix (read_vxint / write_vxint, ...); the wire width of a
// scalar is the size of its type here, little-endian, no alignment.
#pragma once

#include <cstdint>

using vxint = int32_t;
using vxuint = uint32_t;
using vxint64 = int64_t;
// 0 is false, any other value true; sent as stored.
using vxboolean = unsigned char;
// One 8-bit character, never converted.
using vxchar = char;
using vxword = uint16_t;
// A message id, flag bits included.
using vxmsg = uint16_t;
// A component handle; 1 addresses the terminal.
using vxhandlec = uint16_t;
using vxhandlet = uint32_t;
using vxhandlew = uint32_t;
// File handles of the file messages: 1 or more names an open file, -1 a failed open.
using vxhandlef = int32_t;
using vxcoords = int16_t;
using vxkeycode = int16_t;
using vxcolor = int32_t;
using vxdouble = double;
// Seconds since 1970.
using vxfiletime = int64_t;

static_assert(sizeof(double) == 8, "vxdouble travels as an IEEE binary64");
