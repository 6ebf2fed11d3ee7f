/*
 * Implements the reference-counted byte blocks. A tBinaryRef owns one block, which is freed with
 * _vxfree when the tBinaryRef is deleted. Each tBinaryBuffer handle raises the count when it takes
 * a block and lowers it in Release, which deletes the tBinaryRef at zero. Copy assignment goes
 * through the pointer assignment, so both paths share one rule for the block already held.
 */
#include "tbinarybuffer.h"

#include "vxbase.h"

tBinaryRef::tBinaryRef(void* data, int size) : data(static_cast<unsigned char*>(data)), size(size) {
    if (size < 0)
        DoAssert(__FILE__, __LINE__, "Invalid binary buffer", 0);
}

tBinaryRef::~tBinaryRef() {
    if (data != nullptr)
        _vxfree(data, MEMTYPE_BINARYREFBUFFER, __FILE__, __LINE__);
}

tBinaryRef* tBinaryRef::Create(int size) {
    if (size < 0)
        DoAssert(__FILE__, __LINE__, "Invalid binary buffer", 0);
    // Built empty first, so size 0 leaves a block with null data and size 0, and a failed
    // allocation can delete the object before the assert.
    tBinaryRef* made = new tBinaryRef(nullptr, 0);
    if (size > 0) {
        // calloc zeroes the bytes; the size is checked non-negative above, so the cast cannot
        // wrap.
        made->data = static_cast<unsigned char*>(_vxcalloc(
            static_cast<unsigned long>(size), 1, MEMTYPE_BINARYREFBUFFER, __FILE__, __LINE__));
        if (made->data == nullptr) {
            delete made;
            DoAssert(__FILE__, __LINE__, "Invalid binary buffer", 0);
        }
        made->size = size;
    }
    return made;
}

tBinaryBuffer::tBinaryBuffer(tBinaryBuffer const& other) : ref(other.ref) {
    if (ref != nullptr)
        ++ref->refCount;
}

tBinaryBuffer& tBinaryBuffer::operator=(tBinaryBuffer const& other) {
    // An empty source empties this handle instead of reaching the null assert in the pointer
    // assignment.
    if (other.ref == nullptr)
        Release();
    else
        *this = other.ref;
    return *this;
}

tBinaryBuffer::~tBinaryBuffer() {
    Release();
}

tBinaryBuffer& tBinaryBuffer::operator=(tBinaryRef* newRef) {
    if (newRef == nullptr)
        DoAssert(__FILE__, __LINE__, nullptr, 0);
    // Releasing first would delete a block this buffer alone holds before taking it again.
    if (newRef == ref)
        return *this;
    Release();
    ref = newRef;
    ++ref->refCount;
    return *this;
}

void tBinaryBuffer::Release() {
    if (ref == nullptr)
        return;
    // The handle is emptied before the count drops, so it never points at a deleted block.
    tBinaryRef* held = ref;
    ref = nullptr;
    if (--held->refCount <= 0)
        delete held;
}
