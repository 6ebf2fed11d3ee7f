/*
 * Implements tStringList as a doubly linked chain of heap copies of texts, each operation holding
 * the list's own lock. Copying builds a new lock and then copies every text. Lookups by index go
 * through nodeAt, which resumes from the node of the previous lookup; a deletion forgets that node
 * so that no freed node is reached.
 */
#include "list.h"

#include <climits>
#include <cstring>

namespace {

// Copies length + 1 bytes so that the terminating zero comes along; DeleteString and ClearList
// release the copy with delete[].
char* copyText(char const* text) {
    size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

} // namespace

tStringList::tStringList() : lock(new tCriticalSection) {}

tStringList::tStringList(tStringList const& source) : lock(new tCriticalSection) {
    // A constructor that throws gets no destructor call, so the nodes appended so far and the lock
    // are released here before the exception goes on.
    try {
        appendCopies(source);
    } catch (...) {
        ClearList();
        delete lock;
        throw;
    }
}

tStringList& tStringList::operator=(tStringList const& source) {
    if (&source == this)
        return *this;
    // The source is copied out under its own lock before this list is locked: holding both
    // at once would deadlock two threads assigning two lists to each other.
    tStringList copy(source);
    tCriticalSectionHold guard(*lock);
    ClearList();
    appendCopies(copy);
    return *this;
}

tStringList::~tStringList() {
    ClearList();
    delete lock;
}

void tStringList::appendCopies(tStringList const& source) {
    // The source's lock is held across the whole walk: a text handed out by GetString may
    // otherwise be freed by another thread before it is copied.
    tCriticalSectionHold guard(*source.lock);
    int n = source.GetCount();
    for (int i = 0; i < n; ++i)
        AddString(source.GetString(i));
}

int tStringList::AddString(char const* text) {
    if (text == nullptr)
        return 0;
    tCriticalSectionHold guard(*lock);
    // count is an int, so a list already holding INT_MAX texts refuses more with 0 instead of
    // overflowing.
    if (count == INT_MAX)
        return 0;
    // The new node's next is null and its prev is the old tail; appending keeps the cursor valid,
    // since no earlier index moves.
    Node* node = new Node{copyText(text), nullptr, tail};
    if (tail == nullptr)
        head = node;
    else
        tail->next = node;
    tail = node;
    ++count;
    return 1;
}

int tStringList::GetCount() const {
    tCriticalSectionHold guard(*lock);
    return count;
}

tStringList::Node* tStringList::nodeAt(int index) const {
    if (index < 0 || index >= count)
        return nullptr;
    Node* node;
    int at;
    // Start from the remembered node when it lies at or before the index.
    if (cursor != nullptr && cursorIndex <= index) {
        node = cursor;
        at = cursorIndex;
    } else {
        node = head;
        at = 0;
    }
    // Example: after a lookup of index 5, index 7 is reached in two steps from the cursor, while
    // index 3 walks three steps from head.
    for (; at < index; ++at)
        node = node->next;
    cursor = node;
    cursorIndex = index;
    return node;
}

char const* tStringList::GetString(int index) const {
    tCriticalSectionHold guard(*lock);
    Node* node = nodeAt(index);
    return node ? node->text : nullptr;
}

char const* tStringList::GetString(char const* pattern, int* offset) const {
    if (pattern == nullptr)
        return nullptr;
    tCriticalSectionHold guard(*lock);
    for (Node* node = head; node != nullptr; node = node->next) {
        char const* match = std::strstr(node->text, pattern);
        if (match != nullptr) {
            if (offset != nullptr)
                *offset = static_cast<int>(match - node->text);
            return node->text;
        }
    }
    return nullptr;
}

int tStringList::Exists(char const* text) const {
    return Find(text) >= 0 ? 1 : 0;
}

int tStringList::Find(char const* text) const {
    if (text == nullptr)
        return -1;
    tCriticalSectionHold guard(*lock);
    int index = 0;
    for (Node* node = head; node != nullptr; node = node->next, ++index)
        if (std::strcmp(node->text, text) == 0)
            return index;
    return -1;
}

int tStringList::DeleteString(int index) {
    tCriticalSectionHold guard(*lock);
    Node* node = nodeAt(index);
    if (node == nullptr)
        return 0;
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        tail = node->prev;
    --count;
    // The cursor may be the node being freed, and every later index drops by one, so the
    // remembered position is dropped.
    cursor = nullptr;
    cursorIndex = -1;
    delete[] node->text;
    delete node;
    return 1;
}

int tStringList::ClearList() {
    tCriticalSectionHold guard(*lock);
    Node* node = head;
    while (node != nullptr) {
        Node* next = node->next;
        delete[] node->text;
        delete node;
        node = next;
    }
    head = tail = cursor = nullptr;
    cursorIndex = -1;
    count = 0;
    return 1;
}
