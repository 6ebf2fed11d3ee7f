// RUDez: the system's own archive container. An 8-byte header (signature 0x40414243 for
// version 1 or 0x40414244 for version 2, then 0), one gzip member per stored file, and at the
// end a directory: password length P, the password scrambled with cZipKey and a 0 byte (only
// when P > 0), the entry count N, per entry its name field (length + 1, text, 0), in version 2
// its path field of the same form, start, end and file size; last, the directory's length D.
// All numbers are 32-bit little-endian; the writer always writes version 2.
//
// The password only decides whether this reader accepts the archive: the members are plain
// gzip members that any gzip reads. It is an access marker, not protection.
//
// A directory is checked against the file before it is trusted: D, P, N, every name and path
// length (1 to 1,024 with a 0 byte inside), 8 <= start <= end <= the directory's start, each
// entry's start at or after the end before it (no two entries over the same bytes), and the
// entries use up exactly D bytes. A member is read only within its own start and end.
//
// An entry's member must yield exactly the file size its directory entry gives: extraction
// stops a longer one at that size and fails a shorter one, either as damaged data. So the
// writer refuses a file of 4 GiB or more, whose size the field cannot hold, and stores the
// size of what it compressed.
//
// Extraction writes each entry to an unnamed file beside its name (safeextract::PendingFile)
// and gives it the name once the engine checked its CRC and length, so a failed entry keeps
// the file it would have replaced and a killed extraction leaves nothing; the output of one
// Extract is capped (safeextract::Extraction), and an entry larger than the destination's
// free space fails before anything is written.
//
// Every compression and extraction holds waitZip, the process-wide lock of the archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "critsec.h"
#include "list.h"
#include "safeextract.h"
#include "stringz.h"

class tGzip;

// Held for the whole of DoCompress, Extract and ExtractFile.
extern tCriticalSection waitZip;

struct sZipFile {
    tString name;          // base name of the stored file
    tString path;          // stored path, the name it is extracted under; empty in version 1
    uint32_t fileSize = 0; // the bytes compressed; extraction holds the member to it
    uint32_t time = 0;     // modification time when added; 0 for entries read from a directory
    int32_t start = 0;     // offset of the member's first byte
    int32_t end = 0;       // offset at which the member's range ends
    int handle = -1;       // source still to be compressed, -1 otherwise
    unsigned char deleteAfter = 0;
    // Identity of the source, to delete only that file when deleteAfter is set.
    tString source;
    dev_t device = 0;
    ino_t inode = 0;
};

// How a directory reading ended.
enum class RudezDirectory {
    Read,         // valid; password matches
    New,          // no archive: missing file, or under 4 bytes
    Unreadable,   // the file exists but cannot be read, or is no regular file
    BadSignature, // the first word is neither signature
    BadReserved,  // the second word is not 0
    Invalid,      // the directory does not fit the file
    BadPassword,
};

// A parsed directory (the reader's result).
struct tRudezContents {
    int version = 2;
    int32_t directoryStart = 0; // offset of P; members end at or before it
    std::string password;       // the stored password, unscrambled
    tAutoArray<sZipFile> entries;
};

// Reads an archive image's header and directory from memory and checks it against the
// given password (null: none). The plain entry of the directory parser for tests and fuzzing.
RudezDirectory rudezParseMemory(const unsigned char* data, std::size_t size, char const* password,
                                tRudezContents* contents);

class tRUDez {
public:
    // Stores the name (adjusted with adjFileName and the case option), the password and the
    // option, and reads the directory of an existing archive. Never fails: problems are kept
    // in the object. The extraction options are the defaults but in tests.
    tRUDez(tString name, char const* password, unsigned char caseOption,
           const safeextract::ExtractionOptions& extraction = {});
    virtual ~tRUDez();
    tRUDez(const tRUDez&) = delete;
    tRUDez& operator=(const tRUDez&) = delete;

    // True when the directory was read and the password matched. Called by the constructor.
    int GetHeader();
    // Queues first + second (adjusted) as a pending entry: true when it was opened as a
    // regular file under 4 GiB that is not the archive, its stored path is new, and its names
    // fit.
    int ZipAdd(tString& first, tString& second, unsigned char deleteAfter, unsigned char nameOnly);
    // Compresses every pending entry and writes the directory: true or false. On failure the
    // archive is put back as it was (a file it created is removed).
    int DoCompress();
    // Opens the archive for writing and writes the header, once per object.
    int Init();
    // Compresses one pending entry at the archive's position.
    int ZipArq(sZipFile* entry);
    // Extracts every entry below the destination: true, or false at the first failure.
    int Extract(tString destination);
    // Extracts one entry (an extraction of its own); the destination is adjusted in place.
    int ExtractFile(tString& destination, int index);
    // Prints the directory to the console; false when no directory was read.
    int List();
    int GetNameFile(int index, tString& name);

    // For callers and tests.
    bool HasError() const { return error != 0; }
    const tString& ErrorText() const { return errorText; }
    int Count() const { return entries.GetCount(); }
    const sZipFile* Entry(int index) const { return entries[index]; }

private:
    bool openForReading();
    // The size of the open archive (0 when fstat fails), which sets an extraction's cap.
    uint64_t openSize() const;
    // One entry of the extraction, read by the engine; Extract shares both over every entry.
    int extractEntry(tString& destination, int index, safeextract::Extraction& extraction,
                     tGzip& engine);
    void refuse(const char* format, bool consoleLine, const char* consolePrefix);
    void refuseFor(RudezDirectory result);
    bool writeDirectory();
    void closeArchive();

    tString name;
    tString password;
    int handle = -1;
    int32_t appendPosition = -1;
    unsigned char headerRead = 0;
    unsigned char initialised = 0;
    unsigned char error = 0;
    tString errorText;
    unsigned char caseOption;
    tAutoArray<sZipFile> entries;
    // The start of the directory that was read.
    int32_t directoryStart = 0;
    // How each Extract or ExtractFile makes its extraction.
    safeextract::ExtractionOptions extractionOptions;
    // What DoCompress needs to put the archive back.
    bool created = false;
    long long oldSize = -1;
    std::string oldHeader;
    std::string oldTail;
    long long tailFrom = 0;
};

// zlib's one-call interface for memory buffers, with 32-bit lengths in and out; zlib's
// status unchanged.
int ap_compress(char* dest, unsigned int* destLen, char const* source, unsigned int sourceLen);
int ap_compress2(char* dest, unsigned int* destLen, char const* source, unsigned int sourceLen,
                 int level);
int ap_uncompress(char* dest, unsigned int* destLen, char const* source, unsigned int sourceLen);
