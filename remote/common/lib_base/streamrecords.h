// Records the base library keeps in binary streams beside the typed fields of memstream.h:
// the server monitor's user record and its list, the symbol table that interns texts read
// from streams, packs of nested streams, and the byte mixing routine. The stream operations
// that read and write them are members of TMemoryStream (memstream.h).
//
// Each reader of outside bytes has a plain entry over a byte buffer (the Parse... functions
// below) that runs it with the check flag set until the bytes are used up; it answers false
// when the reader failed. They are what a fuzz target calls.
#pragma once

#include <cstddef>

#include "critsec.h"
#include "fileinfo.h"
#include "list.h"
#include "memstream.h"
#include "stringz.h"

// One user of the server monitor. The monitor that fills these fields is not part of this
// program, so they carry no meaning here beyond their wire order and kind.
class tMonitorUserInfo {
public:
    tString text1;
    tString text2;
    unsigned int handle3 = 0; // WriteVXHandleT
    tString text4;
    tString text5;
    tString text6;
    tString text7;
    tString text8;
    int number9 = 0;
    int number10 = 0;
    tString text11;
    int number12 = 0;
    tString text13;
    int number14 = 0;
    tString text15;
    tString text16;
    unsigned char flag = 0; // not serialised
};

class tMonitorUserInfoList : public tAutoArray<tMonitorUserInfo> {};

// A character page of the symbol table: texts with their NUL, packed one after the other,
// never moved. A page counts its first 10 bytes as used.
class tCharPage {
public:
    static constexpr unsigned int kSize = 524288;
    static constexpr unsigned int kReserved = 10;

    // A zeroed page of capacity bytes; fails with the allocation text.
    explicit tCharPage(unsigned int capacity);
    ~tCharPage();
    tCharPage(const tCharPage&) = delete;
    tCharPage& operator=(const tCharPage&) = delete;

    unsigned int Free() const { return capacity - used; }
    // Copies the text with its NUL behind the used bytes; the caller checked that it fits.
    char const* Store(char const* text, unsigned int length);

    char* bytes;
    unsigned int capacity;
    unsigned int used = kReserved;
    unsigned int texts = 0;
};

// A node of a doubly linked list that deletes its item when it owns it.
template <class T> class tNode {
public:
    tNode(T* item, unsigned char owns) : item(item), owns(owns) {}
    ~tNode() {
        if (owns)
            delete item;
    }
    tNode(const tNode&) = delete;
    tNode& operator=(const tNode&) = delete;

    tNode* next = nullptr;
    tNode* prev = nullptr;
    T* item;
    unsigned char owns;
};

// Interning table: one stable pointer per distinct text, kept sorted (strcmp order) for
// binary search, the texts packed into large pages. Not safe for overlapping lookups by
// itself: a second lookup during one fails with "*** GETSYMTABREF COLLISION ***". Callers
// that share a table between threads set useLock, and the stream readers then hold lock
// around each lookup.
class tSymTab {
public:
    tSymTab() = default;
    ~tSymTab();
    tSymTab(const tSymTab&) = delete;
    tSymTab& operator=(const tSymTab&) = delete;

    // The interned pointer of the text (upper-cased first when upper is set). Null for a null
    // text; the table's empty text for a length of 0; any other length only means "not
    // empty": the text is taken up to its NUL. A failed lookup leaves the table unchanged.
    char const* _getSymTabRef(char const* text, int length, unsigned char upper);

    int GetCount() const { return symbols.GetCount(); }
    unsigned long Lookups() const { return lookups; }
    int PageCount() const { return pageCount; }
    unsigned long TotalLength() const { return totalLength; }
    tNode<tCharPage> const* FirstPage() const { return first; }

    unsigned char useLock = 0;
    tCriticalSection lock;

private:
    // Appends a new page to the list and answers it; fails with the allocation text.
    tCharPage* addPage(unsigned int capacity);
    char const* store(char const* text, unsigned int length);

    tArray<char> symbols; // sorted
    tNode<tCharPage>* first = nullptr;
    tNode<tCharPage>* last = nullptr;
    tCharPage* current = nullptr;
    tString scratch;
    char empty[1] = {0};
    unsigned long lookups = 0;
    int pageCount = 0;
    unsigned long totalLength = 0;
    unsigned char busy = 0;
};

// A stream whose data is one nested stream (as WriteStream writes it) after another.
class TMsgPack : public TMemoryStream {};

class TDataPack : public TMemoryStream {
public:
    // 0 at the end of the data, pack untouched. Otherwise reads the next nested stream into
    // pack (cleared first; a length beyond the data fails through DoAssert), puts pack's
    // position at 0 and answers 1.
    int NextMsgPack(TMsgPack* pack);
};

// Reorders length bytes in place: mode 0 mixes, mode 1 restores what mode 0 mixed. Other
// modes leave the bytes as they are.
void mixbytes(char* bytes, int length, int mode);

// Entries over outside bytes, for tests and fuzzing: false when the reader failed.
bool ParseVXFileList(unsigned char const* bytes, size_t length, tFileList& list);
bool ParseVXMonitorUserInfoList(unsigned char const* bytes, size_t length,
                                tMonitorUserInfoList& list);
// Interns every text of the bytes, each ended by a NUL (programNames: by a backslash).
bool ParseVXSymTab(unsigned char const* bytes, size_t length, tSymTab& table, bool programNames);
// Reads every nested stream of a pack.
bool ParseDataPack(unsigned char const* bytes, size_t length);
