// TMemoryStream: the base library's growable byte buffer with a read/write position and
// typed readers and writers. It is the in-memory form of every binary blob the system builds
// or takes apart (directory listings, menu-item buffers, nested records, the memory data
// source).
//
// Byte layout: numbers in host order (little-endian) unless the swap flag is set, which
// reverses every 2-, 4- and 8-byte number; texts end with a NUL; a small text or buffer has a
// one-byte length; a binary block has a 32-bit signed length.
//
// Offsets: -1 means at the position (the position advances past the bytes); any other value
// is an absolute offset from the first byte of the block, inside the header reserve, and the
// position stays. Readers take a check flag: set, data that ends too early fails through
// DoAssert with the reader's text; clear, the reader gives 0 or an empty result and leaves the
// position where it was. A failing operation leaves the stream as it was.
//
// Every composite operation goes through the virtual operations, so a derived stream that
// replaces Read, Write, Position or a typed operation changes it everywhere.
#pragma once

#include "list.h"
#include "stringz.h"
#include "tbinarybuffer.h"
#include "tvariant.h"
#include "vxdatetime.h"

// The 7-byte key that scrambles the password field of RUDez archives (doCrp). Every writer
// and reader of such archives uses this same value.
extern const char cZipKey[7];

// Composite records kept in streams (streamrecords.h).
class tFileList;
class tMonitorUserInfo;
class tMonitorUserInfoList;
class tSymTab;

// The stream's block: capacity and length, then capacity + 1 data bytes (the last one lies
// past the usable ones). A block of capacity c takes c + 9 bytes of memory kind BUFFER.
struct tBuffer {
    unsigned int capacity;
    unsigned int length; // header reserve included

    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
    unsigned char const* data() const { return reinterpret_cast<unsigned char const*>(this + 1); }

    // Zeroed block of the given capacity; fails with the allocation text.
    static tBuffer* Allocate(unsigned int capacity);
    // The block grown to the capacity, contents kept, new bytes zero; fails with the
    // allocation text and leaves the block as it was.
    static tBuffer* Reallocate(tBuffer* block, unsigned int capacity);
    static void Release(tBuffer* block);
};

class TMemoryStream {
public:
    TMemoryStream();
    // reserve: bytes at the start of the data that lie before position 0.
    explicit TMemoryStream(unsigned int reserve);
    // Deep copy of source's data, position, header reserve and scratch text.
    TMemoryStream(TMemoryStream* source, bool unused);
    virtual ~TMemoryStream();
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    // Raw transfer. Read returns the bytes copied, Write returns n.
    virtual unsigned int Read(void* dest, unsigned int n, int offset);
    virtual unsigned int Write(void const* bytes, unsigned int n, int offset);
    virtual unsigned int Position();
    // Sets the position to the smaller of p and the data behind the header reserve.
    virtual unsigned int Position(unsigned int p);

    // Typed numbers.
    virtual unsigned short ReadVXHandleC(int offset, unsigned char check);
    virtual void WriteVXHandleC(unsigned short value, int offset);
    virtual int ReadVXHandleF(int offset, unsigned char check);
    virtual void WriteVXHandleF(int value, int offset);
    virtual unsigned int ReadVXHandleT(int offset, unsigned char check);
    virtual void WriteVXHandleT(unsigned int value, int offset);
    virtual unsigned int ReadVXHandleW(int offset, unsigned char check);
    virtual void WriteVXHandleW(unsigned int value, int offset);
    virtual unsigned short ReadVXMsg(int offset, unsigned char check);
    virtual void WriteVXMsg(unsigned short value, int offset);
    virtual int ReadVXInt(int offset, unsigned char check);
    virtual long ReadVXInt64(int offset, unsigned char check);
    virtual void WriteVXInt(int value, int offset);
    virtual void WriteVXInt64(long value, int offset);
    virtual void WriteVXShort(short value, int offset);
    // The 64-bit value of a same-process pointer; there is no reader.
    virtual void WriteVXInt64(void* pointer, int offset);
    virtual unsigned int ReadVXUint(int offset, unsigned char check);
    virtual unsigned long ReadVXUint64(int offset, unsigned char check);
    virtual void WriteVXUint(unsigned int value, int offset, unsigned char ignored);
    virtual void WriteVXUint64(unsigned long value, int offset);
    virtual unsigned short ReadVXUint16(int offset, unsigned char check);
    virtual void WriteVXUint16(unsigned short value, int offset);
    virtual short ReadVXint16(int offset, unsigned char check);
    virtual void WriteVXint16(short value, int offset);
    virtual int ReadVXColor(int offset, unsigned char check);
    virtual void WriteVXColor(int value, int offset);
    virtual char ReadVXChar(int offset, unsigned char check);
    virtual void WriteVXChar(char value, int offset);
    virtual unsigned char ReadVXBoolean(int offset, unsigned char check);
    virtual void WriteVXBoolean(unsigned char value, int offset);
    // Travels as the nearest IEEE 754 binary64.
    virtual vxdatetime ReadVXDatetime(int offset, unsigned char check);
    virtual void WriteVXDatetime(vxdatetime value, int offset);
    virtual double ReadVXDouble(int offset, unsigned char check);
    virtual void WriteVXDouble(double value, int offset);
    virtual char ReadVXDbgact(int offset, unsigned char check);
    virtual void WriteVXDbgact(char value, int offset);
    virtual char ReadVXDbgenv(int offset, unsigned char check);
    virtual void WriteVXDbgenv(char value, int offset);
    virtual short ReadVXCoords(int offset, unsigned char check);
    virtual void WriteVXCoords(short value, int offset);
    virtual unsigned char ReadVXByte(int offset, unsigned char check);
    virtual short ReadVXShort(int offset, unsigned char check);
    virtual void WriteVXByte(unsigned char value, int offset);
    virtual short ReadVXKeyCode(int offset, unsigned char check);
    virtual void WriteVXKeyCode(short value, int offset);
    virtual unsigned short ReadVXWord(int offset, unsigned char check);
    virtual void WriteVXWord(unsigned short value, int offset);
    virtual long ReadVXFileTime(int offset, unsigned char check);
    virtual void WriteVXFileTime(long value, int offset);

    // Lists of texts: a 32-bit count, then each text with its NUL at the position.
    // The reader appends to the list; it does not clear it.
    virtual void ReadVXStringList(tStringList& list, int offset, unsigned char check);
    virtual void WriteVXStringList(tStringList const& list, int offset);

    // Variants: a type letter and the value, always at the position.
    virtual void ReadVXVariant(tVariant& value, int offset, unsigned char check);
    virtual void WriteVXVariant(tVariant& value, int offset);
    virtual void ReadVXVariantList(tVariantList& list, int offset, unsigned char check);
    virtual void WriteVXVariantList(tVariantList& list, int offset);

    // A binary buffer as a binary block. Read back, a buffer is one zero byte longer.
    virtual void WriteVXBinaryBuffer(tBinaryBuffer& buffer, int offset);
    virtual void ReadVXBinaryBuffer(tBinaryBuffer& buffer, int offset, unsigned char check);

    // Binary blocks: the 32-bit length, then the bytes. ReadVXBinSize peeks the length
    // without consuming it; ReadVXBin returns the bytes copied into dest, which the caller
    // sized from ReadVXBinSize.
    virtual int ReadVXBinSize(int offset, unsigned char check);
    virtual int ReadVXBin(void* dest, int offset, unsigned char check);
    virtual void WriteVXBin(void const* bytes, int n, int offset, unsigned char preSize);

    // Texts ended by NUL. The readers return the stream's scratch text, which the next text
    // read overwrites; a text without its NUL inside the data reads as empty.
    virtual tString& ReadVXString(int offset, unsigned char check);
    virtual tString const& ReadVXStringConst(int offset, unsigned char check);
    virtual void WriteVXString(tString const& text, int offset);
    virtual void WriteVXStringWithoutTerm(tString const& text, int offset);
    // A null text writes one NUL.
    virtual void WriteVXString(char const* text, int offset);

    // Small buffers and texts: a length byte (at most 254 for texts), then the bytes.
    virtual void WriteSmallBuffer(void const* bytes, unsigned char n, int offset);
    virtual unsigned char ReadSmallBufferSize(int offset, unsigned char check);
    virtual unsigned int ReadSmallBufer(void* dest, unsigned char n, int offset,
                                        unsigned char ignored);
    virtual void WriteSmallVXString(tString const& text, int offset);
    virtual void WriteSmallVXString(char const* text, int offset);
    virtual tString& ReadSmallVXString(int offset, unsigned char check);

    // Streams inside streams: an unsigned 32-bit length and the inner stream's whole block.
    void WriteStream(TMemoryStream* inner);
    // Reads one inner stream into inner (its offset 0 on, its length set to the one read);
    // a null inner only consumes the length.
    void ReadStream(TMemoryStream* inner, unsigned char check);

    // Composite records (streamrecords.cpp). The offset of the list and record operations is
    // ignored (they work at the position) except where noted; readers take the check flag
    // as the typed readers do.
    //
    // Directory listing: per entry its name, its size (WriteVXInt), its modification time as
    // decimal digits ("%ld") with a NUL and its attribute bits (WriteVXInt); then the empty
    // name that ends the listing. The reader empties the list first and stops at the first
    // name that is empty or cannot be read; later fields missing read as 0.
    void WriteVXFileList(tFileList& list, int offset);
    void ReadVXFileList(tFileList& list, int offset, unsigned char check);
    // The monitor's user record: its sixteen fields in order, texts with their NUL.
    void WriteVXMonitorUserInfo(tMonitorUserInfo& record, int offset);
    void ReadVXMonitorUserInfo(tMonitorUserInfo& record, int offset, unsigned char check);
    // A 32-bit count (at the offset), then the records. The reader appends; a count the
    // bytes left cannot hold (31 bytes a record at least) fails as a short list
    // ("Invalid tMonitorUserInfoList") and reads nothing.
    void WriteVXMonitorUserInfoList(tMonitorUserInfoList& list, int offset);
    void ReadVXMonitorUserInfoList(tMonitorUserInfoList& list, int offset, unsigned char check);
    // A text with its NUL at the position, interned in the table (under its lock when the
    // table asks for one); null at the end of the data (or the failure with check), or for a
    // text without its NUL, which leaves the position alone.
    char const* ReadVXSymTab(tSymTab* table, unsigned char upper, unsigned char check);
    // The same for a text ended by a backslash instead of a NUL.
    char const* ReadProgramName(tSymTab* table, unsigned char upper, unsigned char check);

    // Two upper-case hex digits per byte of the whole block, header reserve included.
    tString toHexString();
    // Clears the stream and writes the bytes the hex digits stand for at the position. The
    // caller's text is trimmed of blanks and upper-cased in place first; a character that is
    // no digit fails through DoAssert, an odd count with "string index out of bounds".
    void fromHexString(tString& text);

    // Makes the block hold at least capacity bytes: exactly that many with exact, else the
    // next multiple of 256 above the request. Never shrinks.
    void Unlink(unsigned int capacity, unsigned char exact);
    // Sets the data length (header reserve included), growing the block when needed; new
    // bytes are zero and the position stays inside the data.
    void BufferSize(unsigned int length, unsigned char exact);
    // Empties the data behind the header reserve; the capacity stays.
    void Clear();

    unsigned int Length() const { return block->length; }
    unsigned int Capacity() const { return block->capacity; }
    unsigned int HeaderReserve() const { return headerReserve; }
    // The block's first byte (the header reserve included).
    unsigned char* Data() { return block->data(); }
    unsigned char const* Data() const { return block->data(); }
    unsigned char SwapFlag() const { return swap; }
    void SetSwapFlag(unsigned char on) { swap = on; }

    // XORs byte i of every keyLength + 1 bytes of data with key byte i; the last byte of
    // each such block stays. The same call scrambles and unscrambles.
    static void doCrp(char const* key, int keyLength, unsigned char ignored, char* data,
                      int dataLength);

private:
    // Bytes between the position and the end of the data.
    unsigned long long remaining() const;
    // Grows the block for a data length of end bytes.
    void reserveFor(unsigned long long end);
    template <class T> T readNumber(int offset, unsigned char check, char const* failure);
    template <class T> void writeNumber(T value, int offset);

    unsigned int position;
    unsigned int headerReserve;
    tString scratch;
    tBuffer* block;
    unsigned char swap;
    unsigned int growthStep;
};
