// The types of the structured field kinds of messages, and the release of a binary field.
#pragma once

#include <cstdlib>

#include "list.h"
#include "memstream.h"
#include "messagekinds.h"
#include "stringz.h"
#include "tbinarybuffer.h"
#include "tvalue.h"
#include "tvariant.h"
#include "vxdatetime.h"

// A message owns the block of each of its binary fields; whoever fills one allocates it
// with malloc or realloc, so it goes back with free.
inline void releaseBinaryBuffer(TBinaryBuffer& field) {
    std::free(field.data);
    field.data = nullptr;
    field.length = 0;
}
