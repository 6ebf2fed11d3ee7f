// The records the binary stream carries from the wire: the first byte picks the reader (a
// directory listing, monitor records, a symbol table of texts or of program names, a data pack
// of nested streams), the rest is the stream. A reader fails only through DoAssert, which the
// entry turns into false.
#include <cstddef>
#include <cstdint>

#include "fileinfo.h"
#include "streamrecords.h"

int fuzz_stream_records(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const unsigned char* bytes = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 5) {
    case 0: {
        tFileList list;
        ParseVXFileList(bytes, length, list);
        break;
    }
    case 1: {
        tMonitorUserInfoList list;
        ParseVXMonitorUserInfoList(bytes, length, list);
        break;
    }
    case 2:
    case 3: {
        tSymTab table;
        ParseVXSymTab(bytes, length, table, data[0] % 5 == 3);
        break;
    }
    default:
        ParseDataPack(bytes, length);
        break;
    }
    return 0;
}
