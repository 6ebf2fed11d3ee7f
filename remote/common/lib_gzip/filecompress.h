// Zip archives: tZip creates, lists and extracts standard zip files; tFileCompress puts the
// compression-method check in front (the only method, 0, is zip).
//
// minizip holds the container (its 64-bit calls: Zip64 when a source has 4 GiB or more, data
// descriptors and the central directory when reading) over descriptors we open ourselves,
// without blocking and for regular files only. The entries' data are ours: each is deflated
// here (level -1, raw, 32 KiB window, memory level 8) and handed to minizip raw, and read
// back raw, inflated and checked here; with a password the traditional encryption of
// zipcrypt.h wraps it (weak, see there).
//
// Results are the system's integer codes: 0 success; -1, -2, -104 as each operation says;
// otherwise minizip's status (-1 a system error, -102 a bad parameter such as an archive that
// failed to open, -103 a damaged zip file, -104 an internal error, -105 a CRC or length
// mismatch) or zlib's (-3 damaged data, also a wrong or missing password).
//
// Extraction never writes outside its destination (safeextract.h); names with a leading "/"
// or a ".." component, after back-slashes became slashes, fail with -1. Names are read at
// their stored length. Each entry is written to an unnamed file beside its name and given the
// name only once its CRC and length held, so a failed entry keeps the file it would have
// replaced and a killed extraction leaves nothing (safeextract.h). An entry whose
// data range meets one read before (two entries over one local header) fails with -103; an
// entry past the output cap of one extraction, or larger than the destination's free space,
// fails as a write does, with -1 (safeextract::Extraction).
#pragma once

#include <cstddef>
#include <string>

#include "safeextract.h"
#include "stringz.h"

class tDiskManLocal;
class tStringList;
struct tm_zip_s;

class tZip {
public:
    // The proxy is kept and not used. UnCompress makes its extraction with the options (the
    // defaults but in tests); the static extractions below use the defaults.
    explicit tZip(tDiskManLocal* disk, const safeextract::ExtractionOptions& extraction = {});
    virtual ~tZip() = default;

    // Writes a new archive (replacing a file of that name; ".zip" appended when the name has
    // no "." at all) holding each file of the list in order, stored under its name less the
    // first occurrence of the base directory, less anything up to its first ":", less leading
    // slashes and back-slashes. 0, -1 (a source or the archive could not be used), -104, or
    // the status of closing an entry.
    virtual int Compress(tString archive, tStringList* files, tString* baseDir, tString* password);
    // Extracts every entry below the destination ("/" added when missing; empty: the
    // current folder), overwriting files; stops at the first failing entry.
    virtual int UnCompress(tString archive, tString destination, tString* password);
    // Appends each entry's name and its uncompressed size ("%lu") to the list: 0; -1 when the
    // archive cannot be read; -2 when stepping to the next entry fails.
    virtual int ListFiles(tString archive, tStringList* list, tString* password);

    // The zip date fields of a file's modification time (local time; second 0 of 1970 for
    // "-" or a name whose status cannot be read); true when the status was read.
    static int filetime(char const* name, tm_zip_s* tmzip, unsigned long* dostime);
    // mkdir with 0775 before the umask.
    static int mymkdir(char const* dirname);
    // Makes a folder and its missing parents: 0 for an empty name or a missing parent that
    // could not be made, -104, or 1 otherwise.
    static int makedir(char* newdir);
    // 1 when the file can be opened for reading.
    static int check_exist_file(char const* filename);
    // Extracts every entry of an open archive (an unzFile) in order.
    static int do_extract(void* uf, int noPath, int overwrite, char const* password,
                          char const* destination);
    // Extracts the current entry below the destination prefix.
    static int do_extract_currentfile(void* uf, int const* noPath, int* overwrite,
                                      char const* password, char const* destination);
    // Locates one entry by its exact name (2 when it is missing) and extracts it.
    static int do_extract_onefile(void* uf, char const* filename, int noPath, int overwrite,
                                  char const* password, char const* destination);

protected:
    tDiskManLocal* disk;
    safeextract::ExtractionOptions extractionOptions;
};

class tFileCompress : public tZip {
public:
    explicit tFileCompress(tDiskManLocal* disk,
                           const safeextract::ExtractionOptions& extraction = {})
        : tZip(disk, extraction) {}
    ~tFileCompress() override = default;

    // The compression method for a file name: always 0 (zip).
    int CompressMethod(tString name);

    int Compress(tString archive, tStringList* files, tString* baseDir, tString* password) override;
    int UnCompress(tString archive, tString destination, tString* password) override;
    int ListFiles(tString archive, tStringList* list, tString* password) override;
};

// CRC-32 (zlib's, from 0) of a whole regular file, read in pieces of the buffer's size: 0, or
// -1 when the file cannot be opened (crc 0) or a read fails.
int getFileCrc(char const* filename, void* buffer, unsigned long size, unsigned long* crc);

// Plain entries over a zip archive in memory, for tests and fuzzing. Listing: as ListFiles.
// Testing: reads every entry as extraction does (names checked, password, inflate, CRC)
// without writing anything; the result UnCompress would give.
int zipListMemory(const unsigned char* data, std::size_t size, tStringList* list);
int zipTestMemory(const unsigned char* data, std::size_t size, char const* password);
