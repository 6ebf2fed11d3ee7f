// Binary blocks of the base library and of the messages.
//
// tBinaryRef: one heap block of bytes with its size and a count of the tBinaryBuffer handles
// that hold it; the last handle to let go deletes it and its block. The count is a plain
// integer: a block is used by one thread at a time.
// tBinaryBuffer: a handle to a tBinaryRef (or to none); copies share the block, the bytes
// are never copied.
// tBinaryList: an owning array of handles.
// TBinaryBuffer: the plain binary field of the messages, a block of the C allocator and its
// length; the message that holds it frees the block with free().
#pragma once

#include "list.h"

class tBinaryRef {
public:
    // Takes over data (from _vxmalloc or malloc, freed with _vxfree) holding size bytes;
    // the count starts at 0. A negative size is a DoAssert failure ("Invalid binary
    // buffer") and data stays the caller's.
    tBinaryRef(void* data, int size);
    virtual ~tBinaryRef();
    tBinaryRef(const tBinaryRef&) = delete;
    tBinaryRef& operator=(const tBinaryRef&) = delete;

    // A new block of size zeroed bytes (none for size 0). A negative size or a failed
    // allocation is a DoAssert failure with "Invalid binary buffer".
    static tBinaryRef* Create(int size);

    unsigned char* GetData() const { return data; }
    int GetSize() const { return size; }
    int GetRefCount() const { return refCount; }

private:
    friend class tBinaryBuffer;

    unsigned char* data;
    int size;
    int refCount = 0;
};

class tBinaryBuffer {
public:
    tBinaryBuffer() = default;
    // Shares the other buffer's block.
    tBinaryBuffer(tBinaryBuffer const& other);
    tBinaryBuffer& operator=(tBinaryBuffer const& other);
    virtual ~tBinaryBuffer();

    // Lets go of the block held and holds ref instead. Ref must not be null (a DoAssert
    // failure); giving the block already held keeps it.
    virtual tBinaryBuffer& operator=(tBinaryRef* ref);

    // Lets go of the block held; the buffer is empty afterwards.
    void Release();

    tBinaryRef* GetRef() const { return ref; }
    // The bytes and their number; null and 0 for an empty buffer.
    unsigned char* GetData() const { return ref ? ref->data : nullptr; }
    int GetSize() const { return ref ? ref->size : 0; }

private:
    tBinaryRef* ref = nullptr;
};

class tBinaryList : public tAutoArray<tBinaryBuffer> {
public:
    tBinaryList() = default;
};

// The plain binary field of the messages: no operations of its own.
struct TBinaryBuffer {
    void* data = nullptr; // block of the C allocator, null while the field holds nothing
    int length = 0;       // bytes
};
