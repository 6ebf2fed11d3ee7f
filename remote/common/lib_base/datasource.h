// Data sources: a byte sequence with a position that is opened, read and written, read line
// by line, searched and copied, whatever holds the bytes. tDatasourceAbs is the interface and
// implements the line, search and copy operations through the others; tMemDatasource keeps
// the bytes in a TMemoryStream, tFileDatasource in a file reached through the file-system
// proxy. A source has no lock: one thread uses it at a time.
//
// Offsets of Read and Write follow the stream's rule: -1 means at the position. A file
// source's operations need an open file: on a closed one the file layer raises its "invalid
// handle used" failure.
#pragma once

#include "diskman.h"
#include "memstream.h"

enum OpenMsgType : int {
    OMT_READ = 1,   // data kept, position at the start
    OMT_CREATE = 2, // data start empty
    OMT_APPEND = 3, // data kept, position at the end
};

enum seek_offset : int {
    SO_BEGIN = 0,
    SO_CURRENT = 1,
    SO_END = 2,
};

class tDatasourceAbs {
public:
    // Longest name a source keeps; longer names are cut.
    static constexpr unsigned int kNameSize = 32768;

    tDatasourceAbs() = default;
    virtual ~tDatasourceAbs();
    tDatasourceAbs(const tDatasourceAbs&) = delete;
    tDatasourceAbs& operator=(const tDatasourceAbs&) = delete;

    // A new source holding a copy of the bytes (the caller owns it), or null.
    virtual tDatasourceAbs* clone(char const* target) = 0;
    // 0 when open; the mode is recorded.
    virtual int Open(OpenMsgType mode) = 0;
    virtual int Close() = 0;

    // Reads one line of at most size - 1 bytes at the position into buffer, NUL-terminated,
    // and leaves the position just after it. A line ends at LF, CR LF or a lone CR; with
    // strip the text stops before its line end, else it keeps it. Answers the bytes consumed
    // (line end included), 0 at the end of the data, -1 for a null buffer, a size of 0
    // (buffer untouched) or a failed read.
    virtual int ReadLine(char* buffer, unsigned int size, unsigned char strip);
    virtual long ReadLine64(char* buffer, unsigned long size, unsigned char strip);
    // Writes the text and, unless it ends in CR or LF, CR LF. Answers -1 for a null text or
    // a failed write, else the smaller of the text's length and the bytes that lay after the
    // position before writing.
    virtual int WriteLine(char const* text);

    virtual unsigned int Size() = 0;
    virtual long Size64() = 0;
    virtual void Size(unsigned int capacity) = 0;
    virtual void Size64(unsigned long capacity) = 0;
    virtual unsigned int Read(void* dest, unsigned int n, int offset) = 0;
    virtual long Read64(void* dest, unsigned long n, long offset) = 0;
    virtual unsigned int Write(void const* bytes, unsigned int n, int offset) = 0;
    virtual long Write64(void const* bytes, unsigned long n, long offset) = 0;
    // Moves to offset from the origin and answers the target; -1 (nothing moves) for a
    // target before the start or beyond the size.
    virtual int ValidSeek(int offset, seek_offset origin) = 0;
    virtual long ValidSeek64(long offset, seek_offset origin) = 0;
    virtual unsigned int Position() = 0;
    virtual long Position64() = 0;
    virtual unsigned int Position(unsigned int position) = 0;
    virtual long Position64(long position) = 0;

    // The position of the first match of pattern (below 4,096 bytes) from start, within range
    // bytes of start (0: no limit), without regard to case unless caseSensitive; -1 when
    // none. A match never spans a 0 byte. A negative range fails through DoAssert.
    virtual int Find(char const* pattern, int start, unsigned char caseSensitive, int range);
    // The same with the 64-bit operations; a negative range means no limit and a match is
    // answered without the range test.
    virtual long Find64(char const* pattern, long start, unsigned char caseSensitive, long range);
    // The position of the MIME field name (case ignored) that follows CR LF between start and
    // range, or that begins the data; -1 when absent.
    virtual int FindMIMEField(char const* field, int start, int range);

    virtual unsigned int SeekFromBeginning(int offset) = 0;
    virtual unsigned int SeekFromEnd(int offset) = 0;
    virtual unsigned int SeekFromCurrent(int offset) = 0;

    // Copies the other source, or the stream, from its start to this source's position in
    // pieces of 1,024 bytes; both end at their starts. Answers the bytes written.
    virtual int CopyData(tDatasourceAbs& source);
    virtual int CopyData(TMemoryStream& source);

    int OpenMode() const { return openMode; }

protected:
    // Copies a name, cut to kNameSize - 1 bytes.
    static void copyName(char* dest, char const* name);

    // 0 closed, else the mode of the last successful Open.
    int openMode = 0;

private:
    // The search of Find (wide false) and Find64 (wide true).
    long search(char const* pattern, long start, unsigned char caseSensitive, long range,
                bool wide);
};

// Bytes in a stream (header reserve 0). Works whether open or not: Open and Close only
// record the mode and, per Open, set the position and keep or empty the data.
class tMemDatasource : public tDatasourceAbs, public TMemoryStream {
public:
    // The data (when given) are written, leaving the position at their end.
    tMemDatasource(char* data, unsigned int length, char const* name);
    // The other's data from position 0 and its name.
    tMemDatasource(tMemDatasource& other);
    ~tMemDatasource() override;

    tDatasourceAbs* clone(char const* target) override;
    virtual tDatasourceAbs* clone64(char const* target);
    int Open(OpenMsgType mode) override;
    virtual int Open64(OpenMsgType mode);
    int Close() override;

    unsigned int Size() override;
    long Size64() override;
    // Makes the capacity at least the value; the data stay.
    void Size(unsigned int capacity) override;
    void Size64(unsigned long capacity) override;
    // The stream's own transfer: an explicit offset is absolute and leaves the position.
    unsigned int Read(void* dest, unsigned int n, int offset) override;
    long Read64(void* dest, unsigned long n, long offset) override;
    unsigned int Write(void const* bytes, unsigned int n, int offset) override;
    long Write64(void const* bytes, unsigned long n, long offset) override;
    int ValidSeek(int offset, seek_offset origin) override;
    long ValidSeek64(long offset, seek_offset origin) override;
    unsigned int Position() override;
    long Position64() override;
    // The smaller of the value (its low 32 bits) and the size.
    unsigned int Position(unsigned int position) override;
    long Position64(long position) override;
    // Target clipped to the size, compared as unsigned (a negative one lands at the end);
    // answers the new position.
    unsigned int SeekFromBeginning(int offset) override;
    unsigned int SeekFromEnd(int offset) override;
    unsigned int SeekFromCurrent(int offset) override;

    using tDatasourceAbs::CopyData;
    // Replaces the data by the stream's, position 0.
    int CopyData(TMemoryStream& source) override;

    char const* Name() const { return name; }

private:
    unsigned int seekTo(unsigned int target);

    char name[kNameSize];
};

// Bytes in a file, reached through the proxy this source is (case option 1).
class tFileDatasource : public tDatasourceAbs, public tDiskManLocal {
public:
    // The second text is not used.
    tFileDatasource(char const* fileName, char const* unused);
    ~tFileDatasource() override;

    // A closed copy of the file, or null. Without a target the copy takes a new temporary
    // name (getTempFileName), which it uses only as the regular file of this user with one
    // link that was reserved there.
    tDatasourceAbs* clone(char const* target) override;
    // Read: the file must exist (read-only when readOnly is set, else read-write). Create:
    // created or truncated, exclusively locked. Append: write access to an existing file,
    // position at its end. Answers 0 when open, 1 otherwise.
    int Open(OpenMsgType mode) override;
    int Close() override;

    unsigned int Size() override;
    long Size64() override;
    // Nothing: a file's size is what is written.
    void Size(unsigned int capacity) override;
    void Size64(unsigned long capacity) override;
    // An explicit offset first moves the position there.
    unsigned int Read(void* dest, unsigned int n, int offset) override;
    long Read64(void* dest, unsigned long n, long offset) override;
    unsigned int Write(void const* bytes, unsigned int n, int offset) override;
    long Write64(void const* bytes, unsigned long n, long offset) override;
    // An origin other than the three counts as a target of 0.
    int ValidSeek(int offset, seek_offset origin) override;
    long ValidSeek64(long offset, seek_offset origin) override;
    unsigned int Position() override;
    long Position64() override;
    unsigned int Position(unsigned int position) override;
    long Position64(long position) override;
    // Move and answer the position from before the move.
    unsigned int SeekFromBeginning(int offset) override;
    unsigned int SeekFromEnd(int offset) override;
    unsigned int SeekFromCurrent(int offset) override;

    char const* Name() const { return name; }
    // The proxy's handle of the open file, -1 when closed.
    int Handle() const { return handle; }

    // Set before Open: a read opens the file read-only.
    unsigned char readOnly = 0;

private:
    // Opens the reserved temporary name for writing without following a link; 0 when it is
    // the regular file of this user with one link.
    int openReserved();
    unsigned char caseOption() const;

    char name[kNameSize];
    int handle = -1;
};
