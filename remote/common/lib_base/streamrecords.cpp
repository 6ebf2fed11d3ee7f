/*
 * Implements the stream readers and writers for directory lists, monitor user records and symbol
 * texts, together with the interning table, data-pack walking, hex conversion and byte mixing.
 * Readers take a check flag and report bad input through DoAssert. parseBytes loads outside bytes
 * into a fresh stream, runs one reader, and turns a thrown tAssertException into false. Symbol
 * texts pass through readSymbol, which finds the end byte and hands the text to _getSymTabRef
 * under the table's lock when useLock is set. _getSymTabRef binary-searches the sorted pointer
 * array and copies each new text into a page through store and addPage.
 */
#include "streamrecords.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vxbase.h"

namespace {

// The fewest bytes one monitor record takes: eleven empty texts and five numbers.
const unsigned long long kSmallestMonitorRecord = 11 * 1 + 5 * 4;

// Positions count from after the header reserve, so the reserve is added to find the absolute
// start; a position past the end gives 0 instead of wrapping.
unsigned long long remainingOf(TMemoryStream& stream) {
    unsigned long long start =
        static_cast<unsigned long long>(stream.HeaderReserve()) + stream.Position();
    return stream.Length() > start ? stream.Length() - start : 0;
}

// Reads a text ended by `end` at the position and interns it (see ReadVXSymTab).
char const* readSymbol(TMemoryStream& stream, tSymTab* table, unsigned char upper,
                       unsigned char check, char end) {
    unsigned long long left = remainingOf(stream);
    // With no bytes left the answer is null; DoAssert runs only when check is set.
    if (left == 0) {
        if (check)
            DoAssert(__FILE__, __LINE__, "Invalid TMemoryStream::ReadVXString", 0);
        return nullptr;
    }
    if (table == nullptr)
        DoAssert(__FILE__, __LINE__, nullptr, 0);
    char const* text =
        reinterpret_cast<char const*>(stream.Data()) + stream.HeaderReserve() + stream.Position();
    // The search is bounded by the bytes left; with no end byte the position stays put and null is
    // returned, which ends ParseVXSymTab's loop.
    void const* stop = std::memchr(text, end, left);
    if (stop == nullptr)
        return nullptr;
    unsigned long length = static_cast<char const*>(stop) - text;
    // A text ended by anything but its NUL is copied so that it has one.
    tString copy;
    // A zero-length text leaves copy empty, and _getSymTabRef then answers the table's empty text
    // because size is 0.
    if (end != '\0' && length > 0)
        copy = tString(text, static_cast<unsigned char>(0), length);
    char const* symbol = end != '\0' ? copy.c_str() : text;
    // The size is clamped because _getSymTabRef only tells zero from nonzero and measures the text
    // itself.
    int size = static_cast<int>(length < INT_MAX ? length : INT_MAX);
    char const* interned;
    // The lock covers only the lookup, not the position update below.
    if (table->useLock) {
        tCriticalSectionHold hold(table->lock);
        interned = table->_getSymTabRef(symbol, size, upper);
    } else {
        interned = table->_getSymTabRef(symbol, size, upper);
    }
    // Skips the text and its end byte; "AB" followed by its end at position 0 leaves the position
    // at 3.
    stream.Position(stream.Position() + static_cast<unsigned int>(length) + 1);
    return interned;
}

// Runs a reader over bytes loaded into a stream; false when it failed.
template <class Stream, class Reader>
bool parseBytes(unsigned char const* bytes, size_t length, Reader read) {
    // Write takes an unsigned int length, so larger buffers are refused before any copy.
    if (length > UINT_MAX)
        return false;
    Stream stream;
    stream.Write(bytes, static_cast<unsigned int>(length), -1);
    stream.Position(0);
    try {
        read(stream);
    } catch (tAssertException* e) {
        delete e;
        return false;
    }
    return true;
}

// One step of the mix: the last byte of an odd run, the middle-left byte of an even one.
std::vector<char> mixStep(std::vector<char> work) {
    std::vector<char> out;
    out.reserve(work.size());
    while (!work.empty()) {
        size_t index = work.size() % 2 == 1 ? work.size() - 1 : work.size() / 2 - 1;
        out.push_back(work[index]);
        work.erase(work.begin() + static_cast<long>(index));
    }
    return out;
}

// The inverse of mixStep.
std::vector<char> restoreStep(std::vector<char> work) {
    // Example: "BDAC" has half 2, so A (index 2) and then B (index 0) are pulled; the rest "DC" is
    // appended reversed, giving "ABCD" back.
    std::vector<char> out;
    out.reserve(work.size());
    size_t half = work.size() / 2;
    for (size_t i = 1; i <= half; ++i) {
        size_t index = work.size() - i - 1;
        out.push_back(work[index]);
        work.erase(work.begin() + static_cast<long>(index));
    }
    out.insert(out.end(), work.rbegin(), work.rend());
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Directory listing

void TMemoryStream::WriteVXFileList(tFileList& list, int) {
    // Each entry is name, size, time as decimal text, then attribute; the list ends with an empty
    // name, which is how ReadVXFileList detects its end.
    for (int i = 0; i < list.GetCount(); ++i) {
        tFileInfo const* entry = list[i];
        WriteVXString(entry->getName(), -1);
        WriteVXInt(entry->getSize(), -1);
        char time[32];
        std::snprintf(time, sizeof time, "%ld", static_cast<long>(entry->getTime()));
        WriteVXString(time, -1);
        WriteVXInt(static_cast<int>(entry->getAttrib()), -1);
    }
    WriteVXString("", -1);
}

void TMemoryStream::ReadVXFileList(tFileList& list, int, unsigned char check) {
    // The list is emptied first, so it holds only what this stream describes.
    list.Destroy();
    for (;;) {
        tString name = ReadVXString(-1, check);
        if (name.IsEmpty())
            return;
        // The entry stays in the unique_ptr until every field is read, so a failing read frees it
        // instead of leaking it.
        auto entry = std::make_unique<tFileInfo>();
        entry->setName(name.c_str());
        entry->setSize(ReadVXInt(-1, check));
        // strtol with base 10 turns text that is not a number into 0.
        entry->setTime(std::strtol(ReadVXString(-1, check).c_str(), nullptr, 10));
        entry->setAttrib(static_cast<unsigned int>(ReadVXInt(-1, check)));
        entry->setStatusFailed(0);
        list.Add(entry.release());
    }
}

// ---------------------------------------------------------------------------------------------
// Monitor records

void TMemoryStream::WriteVXMonitorUserInfo(tMonitorUserInfo& r, int) {
    // The field order here is the wire order; ReadVXMonitorUserInfo must keep exactly the same
    // sequence.
    WriteVXString(r.text1, -1);
    WriteVXString(r.text2, -1);
    WriteVXHandleT(r.handle3, -1);
    WriteVXString(r.text4, -1);
    WriteVXString(r.text5, -1);
    WriteVXString(r.text6, -1);
    WriteVXString(r.text7, -1);
    WriteVXString(r.text8, -1);
    WriteVXInt(r.number9, -1);
    WriteVXInt(r.number10, -1);
    WriteVXString(r.text11, -1);
    WriteVXInt(r.number12, -1);
    WriteVXString(r.text13, -1);
    WriteVXInt(r.number14, -1);
    WriteVXString(r.text15, -1);
    WriteVXString(r.text16, -1);
}

void TMemoryStream::ReadVXMonitorUserInfo(tMonitorUserInfo& r, int, unsigned char check) {
    r.text1 = ReadVXString(-1, check);
    r.text2 = ReadVXString(-1, check);
    r.handle3 = ReadVXHandleT(-1, check);
    r.text4 = ReadVXString(-1, check);
    r.text5 = ReadVXString(-1, check);
    r.text6 = ReadVXString(-1, check);
    r.text7 = ReadVXString(-1, check);
    r.text8 = ReadVXString(-1, check);
    r.number9 = ReadVXInt(-1, check);
    r.number10 = ReadVXInt(-1, check);
    r.text11 = ReadVXString(-1, check);
    r.number12 = ReadVXInt(-1, check);
    r.text13 = ReadVXString(-1, check);
    r.number14 = ReadVXInt(-1, check);
    r.text15 = ReadVXString(-1, check);
    r.text16 = ReadVXString(-1, check);
}

void TMemoryStream::WriteVXMonitorUserInfoList(tMonitorUserInfoList& list, int) {
    WriteVXInt(list.GetCount(), -1);
    for (int i = 0; i < list.GetCount(); ++i)
        WriteVXMonitorUserInfo(*list[i], -1);
}

void TMemoryStream::ReadVXMonitorUserInfoList(tMonitorUserInfoList& list, int offset,
                                              unsigned char check) {
    // The count alone takes 4 bytes.
    if (remaining() < 4) {
        if (check)
            DoAssert(__FILE__, __LINE__, "Invalid tMonitorUserInfoList", 0);
        return;
    }
    // Saved so that a refused count can be unread.
    unsigned int start = Position();
    int count = ReadVXInt(offset, check);
    // A zero or negative count is consumed and leaves the list unchanged.
    if (count < 1)
        return;
    // Checked before any record is made: a count the bytes left cannot hold is a short list.
    if (static_cast<unsigned long long>(count) > remaining() / kSmallestMonitorRecord) {
        // Example: with 100 bytes left, 100 / 31 allows at most 3 records; a count of 4 rewinds to
        // before the count.
        Position(start);
        if (check)
            DoAssert(__FILE__, __LINE__, "Invalid tMonitorUserInfoList", 0);
        return;
    }
    for (int i = 0; i < count; ++i) {
        // Records already added stay in the list when a later record fails.
        auto record = std::make_unique<tMonitorUserInfo>();
        ReadVXMonitorUserInfo(*record, -1, check);
        list.Add(record.release());
    }
}

// ---------------------------------------------------------------------------------------------
// Symbol table

tCharPage::tCharPage(unsigned int size)
    : bytes(static_cast<char*>(_vxcalloc(1, size, MEMTYPE_CHARPAGE, __FILE__, __LINE__))),
      capacity(size) {
    // The failure text carries the requested size.
    if (bytes == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "%s ( %u bytes )", "Memory Allocation Failure", size);
        DoAssert(__FILE__, __LINE__, text, 0);
    }
}

tCharPage::~tCharPage() {
    _vxfree(bytes, MEMTYPE_CHARPAGE, __FILE__, __LINE__);
}

// Store does no bounds check; store in tSymTab makes sure the text and its NUL fit.
char const* tCharPage::Store(char const* text, unsigned int length) {
    char* place = bytes + used;
    std::memcpy(place, text, length);
    place[length] = '\0';
    used += length + 1;
    ++texts;
    return place;
}

tSymTab::~tSymTab() {
    // Each node was made owning its page, so deleting the node frees the page as well.
    while (first != nullptr) {
        tNode<tCharPage>* next = first->next;
        delete first;
        first = next;
    }
}

tCharPage* tSymTab::addPage(unsigned int capacity) {
    // The page stays in the unique_ptr until the node takes it, so a throwing node allocation does
    // not leak it.
    auto page = std::make_unique<tCharPage>(capacity);
    auto* node = new tNode<tCharPage>(page.release(), 1);
    node->prev = last;
    if (last != nullptr)
        last->next = node;
    else
        first = node;
    last = node;
    ++pageCount;
    return node->item;
}

char const* tSymTab::store(char const* text, unsigned int length) {
    // kept: a page whose free space is not above the length is replaced as the current page,
    // and a text goes into it only when its length + 1 is below the free space.
    bool renew = current == nullptr || current->Free() <= length;
    // Worked numbers: a fresh page offers 524288 - 10 = 524278 bytes, so a 100-byte text needs 101
    // and goes into a new current page.
    unsigned long long free = renew ? tCharPage::kSize - tCharPage::kReserved : current->Free();
    if (static_cast<unsigned long long>(length) + 1 < free) {
        if (renew)
            current = addPage(tCharPage::kSize);
        return current->Store(text, length);
    }
    // A page of its own (texts above the string limit were refused before). The check comes
    // before the first page is made, so that a failed lookup leaves the table as it was.
    unsigned long long size = length > tCharPage::kSize ? length + 12ULL : tCharPage::kSize;
    if (static_cast<unsigned long long>(length) + 1 >= size - tCharPage::kReserved)
        DoAssert(__FILE__, __LINE__, "Cannot allocate a new char page size with actual object", 0);
    tCharPage* own = addPage(static_cast<unsigned int>(size));
    // The oversized page is appended first, then a fresh current page when the old one was full.
    if (renew)
        current = addPage(tCharPage::kSize);
    return own->Store(text, length);
}

char const* tSymTab::_getSymTabRef(char const* text, int length, unsigned char upper) {
    // The count includes lookups that fail.
    ++lookups;
    if (busy)
        DoAssert(__FILE__, __LINE__, "*** GETSYMTABREF COLLISION ***", 0);
    // ClearBusy resets the flag on every return and throw, so only truly overlapping calls
    // collide.
    busy = 1;
    struct ClearBusy {
        unsigned char& flag;
        ~ClearBusy() { flag = 0; }
    } clearBusy{busy};

    if (text == nullptr)
        return nullptr;
    if (length == 0)
        return empty;
    // The limit is checked against the real length of text, not the length argument.
    if (std::strlen(text) > static_cast<size_t>(glbMaxStringSize))
        DoAssert(__FILE__, __LINE__,
                 "Cannot allocate a new char page size. Check constant size configuration.", 0);
    // key points into scratch and is only valid until the next lookup; store copies it into a
    // page.
    scratch = text;
    if (upper)
        scratch.ToUpper();
    char const* key = scratch.c_str();

    // On a miss, low ends as the insertion index. Example: in {"A","C"} the key "B" moves low to 1
    // and high to 0, so it goes between them.
    int low = 0;
    int high = symbols.GetCount() - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        char const* entry = symbols[middle];
        if (entry == nullptr)
            DoAssert(__FILE__, __LINE__, "invalid symbol found", 0);
        int order = std::strcmp(key, entry);
        if (order == 0)
            return entry;
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }

    // The slot is made before the text is stored, so a failure in either leaves no trace.
    symbols.Add(nullptr);
    char const* stored;
    try {
        stored = store(key, static_cast<unsigned int>(scratch.Length()));
    } catch (...) {
        symbols.Remove(symbols.GetCount() - 1);
        throw;
    }
    for (int i = symbols.GetCount() - 1; i > low; --i)
        symbols[i] = symbols[i - 1];
    symbols[low] = const_cast<char*>(stored);
    totalLength += static_cast<unsigned long>(scratch.Length());
    return stored;
}

char const* TMemoryStream::ReadVXSymTab(tSymTab* table, unsigned char upper, unsigned char check) {
    return readSymbol(*this, table, upper, check, '\0');
}

char const* TMemoryStream::ReadProgramName(tSymTab* table, unsigned char upper,
                                           unsigned char check) {
    // Program names end with a backslash, which is consumed but not kept in the text.
    return readSymbol(*this, table, upper, check, '\\');
}

// ---------------------------------------------------------------------------------------------
// Packs, hex texts, mixing

int TDataPack::NextMsgPack(TMsgPack* pack) {
    // The data length excludes the header reserve, which matches how positions are counted.
    if (Position() >= Length() - HeaderReserve())
        return 0;
    if (pack != nullptr)
        pack->Clear();
    ReadStream(pack, 1);
    if (pack != nullptr)
        pack->Position(0);
    return 1;
}

tString TMemoryStream::toHexString() {
    static char const digits[] = "0123456789ABCDEF";
    // Two digits per byte, high nibble first; the byte 0x3A becomes "3A".
    std::vector<char> text(static_cast<size_t>(Length()) * 2);
    for (unsigned int i = 0; i < Length(); ++i) {
        text[2 * i] = digits[Data()[i] >> 4];
        text[2 * i + 1] = digits[Data()[i] & 0x0F];
    }
    if (text.empty())
        return tString();
    return tString(text.data(), static_cast<unsigned char>(0), text.size());
}

void TMemoryStream::fromHexString(tString& text) {
    static char const digits[] = "0123456789ABCDEF";
    // Clear runs first and Write runs only after every pair parsed, so a failure leaves the stream
    // empty.
    Clear();
    text.RTrim();
    text.LTrim();
    // Upper-casing lets lowercase digits through: "0f" becomes the byte 0x0F.
    text.ToUpper();
    int length = text.Length();
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(length / 2 + 1));
    for (int i = 0; i < length; i += 2) {
        // text[i + 1] of an odd count fails with the string's index failure.
        char const* high = std::strchr(digits, text[i]);
        char const* low = std::strchr(digits, text[i + 1]);
        // strchr also finds the table's own terminating NUL, so a NUL character has to be rejected
        // explicitly.
        if (high == nullptr || low == nullptr || *high == '\0' || *low == '\0')
            DoAssert(__FILE__, __LINE__, nullptr, 0);
        bytes.push_back(static_cast<unsigned char>((high - digits) << 4 | (low - digits)));
    }
    if (!bytes.empty())
        Write(bytes.data(), static_cast<unsigned int>(bytes.size()), -1);
}

void mixbytes(char* bytes, int length, int mode) {
    // Null bytes, a non-positive length or another mode leave the buffer untouched.
    if (bytes == nullptr || length <= 0 || (mode != 0 && mode != 1))
        return;
    std::vector<char> work(bytes, bytes + length);
    // Both directions apply their step twice, so each restores exactly what the other did.
    if (mode == 0)
        work = mixStep(mixStep(std::move(work)));
    else
        work = restoreStep(restoreStep(std::move(work)));
    std::memcpy(bytes, work.data(), static_cast<size_t>(length));
}

// ---------------------------------------------------------------------------------------------
// Entries over outside bytes

bool ParseVXFileList(unsigned char const* bytes, size_t length, tFileList& list) {
    // Runs with check set, so malformed input raises an assertion and the answer is false.
    return parseBytes<TMemoryStream>(
        bytes, length, [&](TMemoryStream& stream) { stream.ReadVXFileList(list, -1, 1); });
}

bool ParseVXMonitorUserInfoList(unsigned char const* bytes, size_t length,
                                tMonitorUserInfoList& list) {
    return parseBytes<TMemoryStream>(bytes, length, [&](TMemoryStream& stream) {
        stream.ReadVXMonitorUserInfoList(list, -1, 1);
    });
}

bool ParseVXSymTab(unsigned char const* bytes, size_t length, tSymTab& table, bool programNames) {
    return parseBytes<TMemoryStream>(bytes, length, [&](TMemoryStream& stream) {
        // Stops when every byte is used or when a last text lacks its end byte; that case still
        // answers true.
        while (remainingOf(stream) > 0) {
            char const* symbol = programNames ? stream.ReadProgramName(&table, 0, 1)
                                              : stream.ReadVXSymTab(&table, 0, 1);
            if (symbol == nullptr)
                return; // a last text without its end
        }
    });
}

bool ParseDataPack(unsigned char const* bytes, size_t length) {
    return parseBytes<TDataPack>(bytes, length, [](TDataPack& pack) {
        TMsgPack inner;
        // One reused pack is cleared by each call until no data remains.
        while (pack.NextMsgPack(&inner) != 0) {
        }
    });
}
