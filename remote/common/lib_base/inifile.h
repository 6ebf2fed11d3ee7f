// tIniFile: the base library's own INI reader and writer. Its dialect is not the one of the
// settings and profile files (shared/utils/inifilea.h) and the two must not be merged:
//
// - every line stays: lines before the first header (in an unnamed section at the front),
//   comments (";" or "#"), blank lines and lines that are neither header nor key are kept as
//   raw lines and written back unchanged;
// - a header is any line with a "[" and a "]" after it (so "a=[b]" opens section "b"); a key
//   line is one whose first "=" is not its first character; key and value are trimmed of
//   spaces only (tabs stay);
// - a repeated section continues the earlier one, a repeated key replaces its value;
// - lines are read in pieces of at most 1,023 bytes;
// - the file is rewritten whole, in place, under an exclusive lock and without truncation:
//   a shorter text is padded with blanks up to the former length.
//
// Names compare without regard to case (_stricmp). The first file initialised in the process
// (whose name contains getAPIniName()) becomes the default INI file: every object on it shares
// one copy of its sections (the cache), so that it is read again only when its modification
// time (seconds) changes. Every operation runs under the process-wide lock critSec_global();
// the cache has its own lock critSecIniDefault(), always taken inside the first.
//
// A custom overlay file (sIniCustom()) is searched before the main file when its name is set;
// nothing in this program sets it.
#pragma once

#include <cstddef>

#include "critsec.h"
#include "datasource.h"
#include "list.h"
#include "stringz.h"

// One entry of a section: a key with its value, or a raw line kept as read.
class tIniKey {
public:
    static constexpr int kKey = 0;
    static constexpr int kRaw = 1;

    tString key;   // empty for a raw line
    tString value; // the whole line for a raw line
    int kind = kKey;
};

class tIniSection {
public:
    tAutoArray<tIniKey> keys; // owned, in file order
    tString name;             // empty for the lines before the first header
};

using tIniSectionList = tAutoArray<tIniSection>;

class tIniFile {
public:
    tIniFile() = default;
    tIniFile(const tIniFile&) = delete;
    tIniFile& operator=(const tIniFile&) = delete;

    // Binds the object to its file (lower-cased: names are not case-sensitive here) and its
    // default section, and loads it; a null argument keeps the current value. Init(nullptr,
    // nullptr) is the reload step of every other operation.
    void Init(char const* fileName, char const* defaultSection);

    // A null section means the default section given to Init. Every read first reloads the
    // file when its modification time changed; a file that cannot be read leaves the
    // sections as they were.
    //
    // The value of the key (custom overlay first); the default (empty for null) when missing.
    // With a null key, the key names of the section, each followed by ",".
    void ReadString(char const* section, char const* key, char const* defaultValue,
                    tString& result);
    // strtol base 10 of the value, cut to 32 bits; the default when missing.
    int ReadInteger(char const* section, char const* key, int defaultValue);
    // ReadInteger with 1 or 0 as default, true when not 0 ("yes" reads as false).
    unsigned char ReadBool(char const* section, char const* key, unsigned char defaultValue);
    // Appends a copy of every section name in file order (the unnamed section as "").
    void ReadSections(tAutoArray<tString>& names);
    // Appends the key of every entry of the sections of that name (raw lines as ""). No lock
    // and no reload: it must not overlap another operation on this object.
    void ReadKeys(char const* section, tAutoArray<tString>& keys);

    // Set the key (a null value writes ""), then rewrite the file; 1 on success, 0 after four
    // failed writes 100 milliseconds apart (the change stays in memory). A name or value is
    // cut at its first line break, which would otherwise add lines to the file.
    int WriteString(char const* section, char const* key, char const* value);
    int WriteInteger(char const* section, char const* key, int value);
    int WriteBool(char const* section, char const* key, unsigned char value);
    // Remove the section or the key, then rewrite the file; results as WriteString.
    int EraseSection(char const* section);
    int DeleteKey(char const* section, char const* key);

    // The steps the operations above are made of; they take no lock and do not check the
    // file for changes.
    //
    // Replaces the main (custom 0) or overlay (custom 1) sections by the file's lines. False
    // for an empty name or "/", a file that cannot be opened (an exclusive lock held elsewhere
    // is waited out through 10,001 attempts) or an empty file; the sections stay then.
    bool loadini(char const* fileName, unsigned char custom);
    // Rewrites the main file (custom 0) or the overlay (custom 1) from the sections.
    bool WriteIni(unsigned char custom);
    // The key entry; scope 1 main sections, 2 overlay, 3 overlay then main. Only the first
    // section of the name is searched in each list.
    tIniKey* GetSecKey(char const* section, char const* key, int scope);
    // Remove every section of the name / every key entry of the key in those sections,
    // overlay first.
    void DeleteSec(char const* section);
    void DeleteSecKey(char const* section, char const* key);

    // Replaces the sections by the lines of the source, from its position to its end. The
    // parser of the file format: tests and fuzz targets call it on bytes in memory.
    static void ParseIniLines(tDatasourceAbs& source, tIniSectionList& sections);
    // The text WriteIni writes for the sections (without padding).
    static tString IniText(tIniSectionList const& sections);

    bool IsDefault() const { return isDefault != 0; }
    tString const& FileName() const { return fileName; }
    tString const& DefaultSection() const { return defaultSection; }
    tIniSectionList const& Sections() const { return sections; }
    tIniSectionList const& CustomSections() const { return customSections; }
    long CurrentTime() const { return currentTime; }

private:
    // Runs Init(nullptr, nullptr) when the file (or the overlay) changed or cannot be examined.
    void reloadIfChanged();
    void readTimes();
    bool cacheIsCurrent() const;
    void takeCache();
    // The key entry of a read, after the reload check; null when missing.
    tIniKey* lookup(char const* section, char const* key);
    void setValue(tString const& section, tString const& key, tString const& value, bool custom);
    template <class Remove> int removeAndWrite(Remove remove);
    // Repeats attempt while it fails because another holder has the file locked, up to
    // 10,001 attempts; the default file lets others at the cache in between.
    template <class Attempt, class WouldBlock>
    bool retryLocked(Attempt attempt, WouldBlock wouldBlock);

    unsigned char isDefault = 0;
    long loadedTime = 0;
    long loadedTimeCustom = 0;
    long currentTime = 0;
    long currentTimeCustom = 0;
    tIniSectionList sections;
    tIniSectionList customSections;
    tString fileName;
    tString defaultSection;
};

// Process-wide state, made on first use so that no order of static initialisation can find
// it unmade.
tCriticalSection& critSec_global();
tCriticalSection& critSecIniDefault();
// The custom overlay file's name; empty.
tString& sIniCustom();

// Under the cache lock: the list becomes a copy of the cache (main, or overlay for custom 1)
// and both times the cache's time.
void tIniFile_get_ini_default(tIniSectionList& sections, long& currentTime, long& loadedTime,
                              unsigned char custom);
// Under the cache lock: the cache becomes a copy of the list, its time and loadedTime the
// current time.
void tIniFile_set_ini_default(tIniSectionList& sections, long& currentTime, long& loadedTime,
                              unsigned char custom);

// The INI parser over bytes in memory: the entry a fuzz target calls.
void ParseIniBytes(unsigned char const* bytes, size_t length, tIniSectionList& sections);
