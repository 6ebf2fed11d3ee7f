// The base library's containers: tArray<T>, a growable table of pointers to T that does not
// own them; tAutoArray<T>, the same table owning its items; and tStringList, an ordered list
// of heap copies of texts guarded by its own recursive lock.
//
// Arrays take no lock: one thread uses an array at a time. Every misuse (an index outside
// the table, a capacity below the count, a growth that overflows) is a DoAssert failure
// without a message; allocation failures carry "Memory Allocation Failure" and the size.
#pragma once

#include <climits>
#include <cstdio>
#include <cstring>

#include "critsec.h"
#include "vxbase.h"

template <class T> class tArray {
public:
    tArray() = default;
    virtual ~tArray() { freeTable(); }

    // Copying would let two arrays free one table; the owners copy item by item.
    tArray(const tArray&) = delete;
    tArray& operator=(const tArray&) = delete;

    // Sets count to 0 and frees the table; the items are left alone.
    virtual void Destroy() {
        count = 0;
        freeTable();
    }

    int GetCount() const { return count; }
    int GetCapacity() const { return capacity; }

    // Appends the item pointer (null is allowed) and returns its index.
    int Add(T* item) {
        if (count == capacity)
            SetCapacity(NextCapacity(capacity));
        items[count] = item;
        return count++;
    }

    // The item pointer at the index; a reference, so that owners may reorder the table.
    T*& operator[](int index) {
        checkIndex(index);
        return items[index];
    }
    T* operator[](int index) const {
        checkIndex(index);
        return items[index];
    }

    // Takes the item out of the table (it is not deleted) and moves those behind it up.
    T* Remove(int index) {
        checkIndex(index);
        T* item = items[index];
        std::memmove(items + index, items + index + 1, sizeof(T*) * (count - index - 1));
        --count;
        return item;
    }

    void SetCapacity(int newCapacity) {
        if (newCapacity < count)
            DoAssert(__FILE__, __LINE__, nullptr, 0);
        if (newCapacity == capacity)
            return;
        if (newCapacity == 0) {
            freeTable();
            return;
        }
        unsigned long bytes = sizeof(T*) * static_cast<unsigned long>(newCapacity);
        T** table;
        if (capacity == 0) {
            if (items != nullptr)
                DoAssert(__FILE__, __LINE__, nullptr, 0);
            table = static_cast<T**>(_vxmalloc(bytes, MEMTYPE_LSTBUFF, __FILE__, __LINE__));
        } else {
            table = static_cast<T**>(_vxrealloc(items, bytes, MEMTYPE_LSTBUFF, __FILE__, __LINE__));
        }
        // On failure the old table stays in place, so no item pointer is lost.
        if (table == nullptr)
            allocationFailure(bytes);
        items = table;
        capacity = newCapacity;
    }

    // The capacity after one more growth step from c: small tables grow by 2, then by 16,
    // then by a quarter up to 131,072 slots (1 MiB of pointers), then by a tenth.
    static int NextCapacity(int c) {
        if (c <= 8)
            return c + 2;
        if (c <= 64)
            return c + 16;
        if (c <= 131072)
            return c + c / 4;
        long long next = static_cast<long long>(c) + c / 10;
        if (next > INT_MAX)
            DoAssert(__FILE__, __LINE__, nullptr, 0);
        return static_cast<int>(next);
    }

protected:
    T** items = nullptr;
    int count = 0;
    int capacity = 0;

private:
    void checkIndex(int index) const {
        if (items == nullptr)
            DoAssert(__FILE__, __LINE__, nullptr, 0);
        if (index < 0)
            DoAssert(__FILE__, __LINE__, nullptr, 0);
        if (index >= count)
            DoAssert(__FILE__, __LINE__, nullptr, 0);
    }

    void freeTable() {
        if (items != nullptr)
            _vxfree(items, MEMTYPE_LSTBUFF, __FILE__, __LINE__);
        items = nullptr;
        capacity = 0;
    }

    [[noreturn]] static void allocationFailure(unsigned long bytes) {
        char text[64];
        std::snprintf(text, sizeof text, "%s ( %u bytes )", "Memory Allocation Failure",
                      static_cast<unsigned int>(bytes));
        DoAssert(__FILE__, __LINE__, text, 0);
    }
};

// A tArray that owns its items: Destroy() and the destructor delete them, last first.
template <class T> class tAutoArray : public tArray<T> {
public:
    // itemsAreArrays: each item was made with new T[] and is released with delete[].
    explicit tAutoArray(unsigned char itemsAreArrays = 0) : itemsAreArrays(itemsAreArrays) {}

    ~tAutoArray() override {
        if (!destroyed) {
            destroyed = 1;
            deleteItems();
        }
    }

    void Destroy() override {
        deleteItems();
        tArray<T>::Destroy();
    }

private:
    void deleteItems() {
        // The count drops with every item, so an item's destructor never sees a slot that
        // was already released.
        while (this->count > 0) {
            T* item = this->items[this->count - 1];
            --this->count;
            if (item == nullptr)
                continue;
            if (itemsAreArrays)
                delete[] item;
            else
                delete item;
        }
    }

    unsigned char itemsAreArrays;
    unsigned char destroyed = 0;
};

// Ordered list of heap copies of texts. Every operation holds the list's recursive lock for
// its whole duration. Texts handed out stay valid until their node is deleted.
class tStringList {
public:
    tStringList();
    tStringList(tStringList const& source);
    tStringList& operator=(tStringList const& source);
    virtual ~tStringList();

    // 1 when a copy of text was appended, 0 for a null text.
    int AddString(char const* text);
    int GetCount() const;
    // The text at index, null outside 0 .. count - 1.
    char const* GetString(int index) const;
    // The first text that contains pattern; the offset of the match goes to offset when it
    // is not null. Null for a null pattern or no match.
    char const* GetString(char const* pattern, int* offset) const;
    // 1 when a text equals text exactly.
    int Exists(char const* text) const;
    // Index of the first text equal to text, -1 when none.
    int Find(char const* text) const;
    // 1 when the node at index was deleted, 0 for an index outside the list.
    int DeleteString(int index);
    // Frees every text; returns 1.
    int ClearList();

private:
    struct Node {
        char* text;
        Node* next;
        Node* prev;
    };

    Node* nodeAt(int index) const;
    void appendCopies(tStringList const& source);

    tCriticalSection* lock;
    Node* head = nullptr;
    int count = 0;
    // Last node, so that appending does not walk the chain.
    Node* tail = nullptr;
    // Node of the last lookup by index, so that reading the list in order is linear.
    mutable Node* cursor = nullptr;
    mutable int cursorIndex = -1;
};
