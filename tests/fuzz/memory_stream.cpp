// The binary stream's readers over any bytes: the first bytes of the input choose a
// sequence of typed reads (with and without the length check), the rest is the stream.
// Reads must stay inside the data, and a failed check must fail through DoAssert.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "list.h"
#include "memstream.h"
#include "stringz.h"
#include "tbinarybuffer.h"
#include "tvariant.h"
#include "vxbase.h"

namespace {

void readOne(TMemoryStream& stream, uint8_t op) {
    const unsigned char check = op & 0x80 ? 1 : 0;
    switch (op & 0x1F) {
    case 0:
        stream.ReadVXInt(-1, check);
        break;
    case 1:
        stream.ReadVXInt64(-1, check);
        break;
    case 2:
        stream.ReadVXDouble(-1, check);
        break;
    case 3:
        stream.ReadVXDatetime(-1, check);
        break;
    case 4:
        stream.ReadVXString(-1, check);
        break;
    case 5:
        stream.ReadSmallVXString(-1, check);
        break;
    case 6: {
        tStringList list;
        stream.ReadVXStringList(list, -1, check);
        break;
    }
    case 7: {
        tVariant value;
        stream.ReadVXVariant(value, -1, check);
        break;
    }
    case 8: {
        tVariantList list;
        stream.ReadVXVariantList(list, -1, check);
        break;
    }
    case 9: {
        tBinaryBuffer buffer;
        stream.ReadVXBinaryBuffer(buffer, -1, check);
        break;
    }
    case 10: {
        const int size = stream.ReadVXBinSize(-1, check);
        if (size > 0 && static_cast<unsigned>(size) <= stream.Length()) {
            auto* bytes = new unsigned char[size];
            stream.ReadVXBin(bytes, -1, check);
            delete[] bytes;
        }
        break;
    }
    case 11: {
        unsigned char bytes[255];
        const unsigned char n = stream.ReadSmallBufferSize(-1, check);
        stream.ReadSmallBufer(bytes, n, -1, check);
        break;
    }
    case 12: {
        TMemoryStream inner;
        stream.ReadStream(&inner, check);
        break;
    }
    case 13:
        stream.ReadVXWord(-1, check);
        break;
    case 14:
        stream.ReadVXChar(-1, check);
        break;
    case 15:
        stream.ReadVXFileTime(-1, check);
        break;
    case 16:
        stream.SetSwapFlag(!stream.SwapFlag());
        break;
    // Absolute offsets, which must stay inside the data whatever they name.
    case 17:
        stream.ReadVXInt(static_cast<int>(op >> 5) * 3, check);
        break;
    case 18:
        stream.ReadVXString(static_cast<int>(op >> 5) * 5, check);
        break;
    default:
        stream.ReadVXUint16(-1, check);
        break;
    }
}

} // namespace

int fuzz_memory_stream(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t ops = std::min<size_t>(data[0] % 32u + 1u, size - 1);
    TMemoryStream stream;
    stream.Write(data + 1 + ops, static_cast<unsigned>(size - 1 - ops), -1);
    stream.Position(0);
    for (size_t i = 0; i < ops; ++i) {
        try {
            readOne(stream, data[1 + i]);
        } catch (tAssertException* e) {
            delete e; // a checked read that found too few bytes: its documented failure
        }
    }
    return 0;
}
