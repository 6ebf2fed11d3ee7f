/*
 * Reads INI text into lists of sections and keys, answers reads and writes against those lists,
 * and rewrites the whole file for each change. The first file whose name contains getAPIniName()
 * becomes the default file. Its parsed lists are kept in one process-wide cache under
 * critSecIniDefault and copied into each object bound to it, so such objects read the disk only
 * when a modification time differs. Init, the reloading reads and the writes hold critSec_global.
 * A change runs through Init, an in-memory edit and WriteIni, and is retried on lock conflicts. A
 * custom file named by sIniCustom lies over the main one: it is searched first and written
 * separately.
 */
#include "inifile.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "systexts.h"
#include "vxbase.h"

namespace {

// Lines are read in pieces of at most this many bytes.
const unsigned int kLineBuffer = 1024;
// Lock conflicts on open are retried up to 10001 times, and a whole write is redone up to 4 times,
// 100 ms apart, so one change can spend 300 ms in pauses alone.
const int kOpenAttempts = 10001;
const int kWriteAttempts = 4;
const std::chrono::milliseconds kWritePause(100);
// Opening a file that exists, read-write, exclusively locked, not truncated.
const int kRewriteMode = VXOPEN_EXCLUSIVE | 0x02;

// cacheIsCurrent compares these times with an object's file times to decide whether the lists may
// be copied instead of reading the file.
struct IniDefaultCache {
    tString stIniDefault_Name;
    tIniSectionList taaIniDefault_SecArr;
    tIniSectionList taaIniDefault_SecArrCustom;
    long tIniDef_LastWrite = -1; // never a file time
    long tIniDef_LastWriteCustom = -1;
};

// Made on first use and never destroyed, so that no static destructor can remove it from
// under a late user.
IniDefaultCache& defaults() {
    static IniDefaultCache* cache = new IniDefaultCache;
    return *cache;
}

// How many times this thread holds the cache lock, so that a retry can let it go entirely
// and take it back as deep as it was.
thread_local int cacheDepth = 0;

// Holds nest within one thread, such as WriteIni's hold around tIniFile_set_ini_default's own, so
// the depth can exceed 1.
class CacheLock {
public:
    CacheLock() {
        critSecIniDefault().Enter();
        ++cacheDepth;
    }
    ~CacheLock() {
        --cacheDepth;
        critSecIniDefault().Exit();
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
};

// Releases every level this thread holds and takes them all back, letting a thread waiting for the
// cache run between two open attempts. The depth is copied first because it is not changed by Exit
// and Enter.
void yieldCacheLock() {
    int depth = cacheDepth;
    for (int i = 0; i < depth; ++i)
        critSecIniDefault().Exit();
    for (int i = 0; i < depth; ++i)
        critSecIniDefault().Enter();
}

// Section and key names compare without regard to case.
bool sameName(tString const& a, char const* b) {
    return _stricmp(a.c_str(), b) == 0;
}

tIniSection* findSection(tIniSectionList& list, char const* name) {
    for (int i = 0; i < list.GetCount(); ++i) {
        if (sameName(list[i]->name, name))
            return list[i];
    }
    return nullptr;
}

// Raw entries (comments and blank lines) are skipped; only key entries are found.
tIniKey* findKey(tIniSection& section, char const* key) {
    for (int i = 0; i < section.keys.GetCount(); ++i) {
        tIniKey* entry = section.keys[i];
        if (entry->kind == tIniKey::kKey && sameName(entry->key, key))
            return entry;
    }
    return nullptr;
}

tIniKey* addEntry(tIniSection& section, tString const& key, tString const& value, int kind) {
    auto* entry = new tIniKey;
    entry->key = key;
    entry->value = value;
    entry->kind = kind;
    section.keys.Add(entry);
    return entry;
}

tIniSection* addSection(tIniSectionList& list, tString const& name) {
    auto* section = new tIniSection;
    section->name = name;
    list.Add(section);
    return section;
}

// A deep copy: the target's entries are destroyed first, so objects and the cache never share a
// section.
void copySections(tIniSectionList const& from, tIniSectionList& to) {
    to.Destroy();
    for (int i = 0; i < from.GetCount(); ++i) {
        tIniSection* copy = addSection(to, from[i]->name);
        for (int k = 0; k < from[i]->keys.GetCount(); ++k) {
            tIniKey const* entry = from[i]->keys[k];
            addEntry(*copy, entry->key, entry->value, entry->kind);
        }
    }
}

// The text of [begin, end) without spaces at either end (tabs stay).
tString spaceTrimmed(char const* begin, char const* end) {
    while (begin < end && *begin == ' ')
        ++begin;
    while (end > begin && end[-1] == ' ')
        --end;
    if (begin == end)
        return tString();
    return tString(begin, static_cast<unsigned char>(0), static_cast<unsigned long>(end - begin));
}

// One line of the file (line end already removed) into the sections.
void takeLine(tIniSectionList& list, tIniSection*& current, char* line) {
    // Cuts at the first LF and then at the first CR, so a CR inside the line ends it as well.
    if (char* lf = std::strchr(line, '\n'))
        *lf = '\0';
    if (char* cr = std::strchr(line, '\r'))
        *cr = '\0';
    // Blank lines and lines starting with ';' or '#' become raw entries, so they are written back
    // in place.
    bool raw = line[0] == '\0' || line[0] == ';' || line[0] == '#';
    if (!raw) {
        char const* open = std::strchr(line, '[');
        char const* close = std::strchr(line, ']');
        char const* equals = std::strchr(line, '=');
        // The header test runs before the key test. A second header of the same name continues the
        // earlier section instead of making another.
        if (open != nullptr && close != nullptr && close > open) {
            tString name = spaceTrimmed(open + 1, close);
            current = findSection(list, name.c_str());
            if (current == nullptr)
                current = addSection(list, name);
            return;
        }
        // An '=' in first place makes no key, and such a line falls through to a raw entry. A
        // repeated key keeps its first position with the last value: "a=1" then "a=2" leaves one
        // entry a=2.
        if (equals != nullptr && equals != line) {
            if (current == nullptr)
                current = addSection(list, tString());
            tString key = spaceTrimmed(line, equals);
            tString value = spaceTrimmed(equals + 1, equals + std::strlen(equals));
            if (tIniKey* entry = findKey(*current, key.c_str()))
                entry->value = value;
            else
                addEntry(*current, key, value, tIniKey::kKey);
            return;
        }
    }
    // Lines before any header go into one unnamed section, made on first need.
    if (current == nullptr)
        current = addSection(list, tString());
    addEntry(*current, tString(), tString(line), tIniKey::kRaw);
}

// Modification time of the file through the file layer (read-only, shared lock); 0 when it
// cannot be examined.
long modificationTime(char const* name) {
    // A manager of its own opens the file for reading. The 0 for a missing, locked or unreadable
    // file is taken as a change by reloadIfChanged.
    if (name == nullptr || *name == '\0')
        return 0;
    tDiskManLocal disk("", "");
    int handle = disk.FileOpen(name, 0, VXLD_DEFAULT, nullptr, 1, 1);
    if (handle < 1)
        return 0;
    int64_t time = 0;
    if (!disk.FileGetTime(handle, &time, nullptr, 1))
        time = 0;
    disk.FileClose(handle);
    return static_cast<long>(time);
}

bool hasCustom() {
    return !sIniCustom().IsEmpty();
}

// A name or value up to its first line break: the rest would become lines of its own.
tString oneLine(char const* text) {
    // Example: "a\r\nb" gives "a"; a text starting with a line break gives the empty text.
    size_t length = std::strcspn(text, "\r\n");
    if (length == 0)
        return tString();
    return tString(text, static_cast<unsigned char>(0), static_cast<unsigned long>(length));
}

} // namespace

// Made on first use and never destroyed, like the cache.
tCriticalSection& critSec_global() {
    static tCriticalSection* lock = new tCriticalSection;
    return *lock;
}

tCriticalSection& critSecIniDefault() {
    static tCriticalSection* lock = new tCriticalSection;
    return *lock;
}

tString& sIniCustom() {
    static tString* name = new tString;
    return *name;
}

// The object's list is destroyed before the lock is taken. Both of its times become the cache
// time, so a later Init sees no change until the file's time moves.
void tIniFile_get_ini_default(tIniSectionList& sections, long& currentTime, long& loadedTime,
                              unsigned char custom) {
    sections.Destroy();
    CacheLock hold;
    IniDefaultCache& cache = defaults();
    currentTime = loadedTime = custom ? cache.tIniDef_LastWriteCustom : cache.tIniDef_LastWrite;
    copySections(custom ? cache.taaIniDefault_SecArrCustom : cache.taaIniDefault_SecArr, sections);
}

// Stores the object's time as the cache time and marks the object as loaded at it; the lists are
// copied, so the object keeps its own.
void tIniFile_set_ini_default(tIniSectionList& sections, long& currentTime, long& loadedTime,
                              unsigned char custom) {
    CacheLock hold;
    IniDefaultCache& cache = defaults();
    (custom ? cache.tIniDef_LastWriteCustom : cache.tIniDef_LastWrite) = currentTime;
    loadedTime = currentTime;
    copySections(sections, custom ? cache.taaIniDefault_SecArrCustom : cache.taaIniDefault_SecArr);
}

void ParseIniBytes(unsigned char const* bytes, size_t length, tIniSectionList& sections) {
    // Input beyond UINT_MAX bytes is cut, since the memory source takes an unsigned int length.
    if (length > UINT_MAX)
        length = UINT_MAX;
    std::vector<char> copy(bytes, bytes + length);
    tMemDatasource source(copy.data(), static_cast<unsigned int>(length), nullptr);
    source.Position(0);
    tIniFile::ParseIniLines(source, sections);
}

// ---------------------------------------------------------------------------------------------
// Text format

void tIniFile::ParseIniLines(tDatasourceAbs& source, tIniSectionList& list) {
    // Parsing replaces the list, never merges into it.
    list.Destroy();
    tIniSection* current = nullptr;
    char line[kLineBuffer];
    // A piece that filled the buffer without a line end: the line end right after it ends that
    // piece, no empty line of its own (else every rewrite would add one after a long line).
    bool cut = false;
    // Read to the end: a last line of one byte without line end is a line too.
    int read;
    // Example: a line of exactly 1023 characters followed by LF reads as one full piece marked
    // cut, and the lone LF read next is dropped rather than becoming an empty raw line. Each piece
    // of a longer line is taken as a line of its own.
    while ((read = source.ReadLine(line, kLineBuffer, 0)) > 0) {
        const bool lineEndOnly = (read == 1 && (line[0] == '\n' || line[0] == '\r')) ||
                                 (read == 2 && line[0] == '\r' && line[1] == '\n');
        if (cut && lineEndOnly) {
            cut = false;
            continue;
        }
        cut = read == static_cast<int>(kLineBuffer) - 1 && line[read - 1] != '\n' &&
              line[read - 1] != '\r';
        takeLine(list, current, line);
    }
}

tString tIniFile::IniText(tIniSectionList const& list) {
    std::string text;
    for (int i = 0; i < list.GetCount(); ++i) {
        tIniSection const* section = list[i];
        // The unnamed section needs no header in front; anywhere else (an empty header with no
        // line before the first header) it does, or its keys would join the section above.
        if (!section->name.IsEmpty() || i > 0)
            text.append("[").append(section->name.c_str()).append("]\n");
        for (int k = 0; k < section->keys.GetCount(); ++k) {
            tIniKey const* entry = section->keys[k];
            // Raw entries keep their whole text in value and are written back unchanged. Keys are
            // written as key=value with no spaces around '='.
            if (entry->kind == tIniKey::kKey)
                text.append(entry->key.c_str()).append("=");
            text.append(entry->value.c_str()).append("\n");
        }
    }
    if (text.empty())
        return tString();
    return tString(text.data(), static_cast<unsigned char>(0), text.size());
}

template <class Attempt, class WouldBlock>
bool tIniFile::retryLocked(Attempt attempt, WouldBlock wouldBlock) {
    // kept: retried at once, without a pause, as every user of these files expects
    for (int i = 0; i < kOpenAttempts; ++i) {
        // Stops at once on success or on any failure other than would-block, so only lock
        // conflicts are retried.
        if (attempt())
            return true;
        if (!wouldBlock())
            return false;
        if (isDefault)
            yieldCacheLock();
    }
    return false;
}

bool tIniFile::loadini(char const* name, unsigned char custom) {
    // "/" is refused together with null and empty names.
    if (name == nullptr || *name == '\0' || std::strcmp(name, "/") == 0)
        return false;
    tFileDatasource source(name, nullptr);
    source.readOnly = 1;
    if (!retryLocked([&] { return source.Open(OMT_READ) == 0; },
                     [&] { return source.FileError() == VXFE_WOULD_BLOCK; }))
        return false;
    // An empty file counts as not loaded and leaves the object's lists as they were, since parsing
    // never starts.
    if (source.Size64() == 0)
        return false;
    int64_t time = 0;
    if (!source.FileGetTime(source.Handle(), &time, nullptr, 1))
        time = 0;
    (custom ? currentTimeCustom : currentTime) = static_cast<long>(time);
    ParseIniLines(source, custom ? customSections : sections);
    return true;
}

bool tIniFile::WriteIni(unsigned char custom) {
    tString const& name = custom ? sIniCustom() : fileName;
    if (name.IsEmpty())
        return false;
    std::string text = IniText(custom ? customSections : sections).c_str();

    std::optional<CacheLock> hold;
    // For the default file the cache lock is held from the open to the cache update, so no thread
    // copies the cache between the write and its refresh; it is released only inside retryLocked,
    // before anything is written.
    if (isDefault)
        hold.emplace();
    tDiskManLocal disk("", "");
    int handle = -1;
    bool opened = retryLocked(
        [&] {
            // An existing file is opened exclusively without truncation; a missing one is created.
            handle = disk.FileExists(name, VXLD_DEFAULT, 1)
                         ? disk.FileOpen(name, kRewriteMode, VXLD_DEFAULT, nullptr, 1, 0)
                         : disk.FileCreate(name.c_str(), VXFA_NORMAL, VXLD_DEFAULT, 1);
            return handle >= 1;
        },
        [&] { return disk.FileError() == VXFE_WOULD_BLOCK; });
    if (!opened)
        return false;

    // Never truncated: a shorter text is padded so that it covers the old one whole.
    int64_t former = disk.FileSize64(handle);
    if (former > static_cast<int64_t>(text.size()))
        text.append(static_cast<size_t>(former) - text.size(), ' ');
    // The write counts only when every byte went out and the close succeeded. The time is read
    // from the open handle, before the close.
    bool written = disk.FileWriteString(handle, text.c_str()) == static_cast<int>(text.size());
    int64_t time = 0;
    if (!disk.FileGetTime(handle, &time, nullptr, 1))
        time = 0;
    written = disk.FileClose(handle) && written;
    (custom ? currentTimeCustom : currentTime) = static_cast<long>(time);

    if (isDefault && written) {
        // A custom write publishes both lists; a main write publishes the main list alone.
        tIniFile_set_ini_default(sections, currentTime, loadedTime, 0);
        if (custom)
            tIniFile_set_ini_default(customSections, currentTimeCustom, loadedTimeCustom, 1);
        // A time that cannot be read makes the next Init of any object read the file.
        if (time == 0)
            defaults().tIniDef_LastWrite = -3;
    }
    return written;
}

tIniKey* tIniFile::GetSecKey(char const* section, char const* key, int scope) {
    if (section == nullptr || key == nullptr)
        return nullptr;
    auto search = [&](tIniSectionList& list) -> tIniKey* {
        tIniSection* found = findSection(list, section);
        return found != nullptr ? findKey(*found, key) : nullptr;
    };
    // Scope 1 searches only the main lists, 2 only the custom ones, and 3 the custom lists first
    // and then the main ones; any other scope finds nothing.
    if (scope == 2 || scope == 3) {
        if (tIniKey* entry = search(customSections))
            return entry;
    }
    if (scope == 1 || scope == 3)
        return search(sections);
    return nullptr;
}

void tIniFile::DeleteSec(char const* section) {
    if (section == nullptr)
        return;
    for (tIniSectionList* list : {&customSections, &sections}) {
        // Walks backwards so a removal never shifts an entry not yet visited; every section of
        // that name in both lists goes.
        for (int i = list->GetCount() - 1; i >= 0; --i) {
            if (sameName((*list)[i]->name, section))
                delete list->Remove(i);
        }
    }
}

void tIniFile::DeleteSecKey(char const* section, char const* key) {
    if (section == nullptr || key == nullptr)
        return;
    for (tIniSectionList* list : {&customSections, &sections}) {
        for (int i = 0; i < list->GetCount(); ++i) {
            tIniSection* found = (*list)[i];
            if (!sameName(found->name, section))
                continue;
            // Every matching key entry in every section of that name, in both lists, is removed.
            for (int k = found->keys.GetCount() - 1; k >= 0; --k) {
                tIniKey* entry = found->keys[k];
                if (entry->kind == tIniKey::kKey && sameName(entry->key, key))
                    delete found->keys.Remove(k);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Binding, reload and the shared cache

void tIniFile::readTimes() {
    currentTime = modificationTime(fileName.c_str());
    // The custom time is read only when a custom file is set; otherwise it keeps its value.
    if (hasCustom())
        currentTimeCustom = modificationTime(sIniCustom().c_str());
}

bool tIniFile::cacheIsCurrent() const {
    IniDefaultCache const& cache = defaults();
    // A custom time of 0 (no custom file, or one that cannot be read) does not keep the main lists
    // from being taken.
    return currentTime == cache.tIniDef_LastWrite &&
           (currentTimeCustom == cache.tIniDef_LastWriteCustom || currentTimeCustom == 0);
}

void tIniFile::takeCache() {
    tIniFile_get_ini_default(sections, currentTime, loadedTime, 0);
    if (hasCustom())
        tIniFile_get_ini_default(customSections, currentTimeCustom, loadedTimeCustom, 1);
}

void tIniFile::Init(char const* name, char const* section) {
    tCriticalSectionHold global(critSec_global());
    if (name != nullptr) {
        fileName = name;
        // The name is folded to lower case unless caseSensitive() says otherwise.
        if (!caseSensitive())
            fileName.ToLower();
    }
    if (section != nullptr)
        defaultSection = section;
    if (fileName.IsEmpty())
        return;

    IniDefaultCache& cache = defaults();
    bool wasDefault = isDefault != 0;
    // The default file is the one whose name equals the cached default name. While none is set,
    // the first name containing getAPIniName() claims that role for the process.
    if (!isDefault) {
        if (fileName == cache.stIniDefault_Name) {
            isDefault = 1;
        } else if (cache.stIniDefault_Name.IsEmpty() &&
                   std::strstr(fileName.c_str(), getAPIniName()) != nullptr) {
            cache.stIniDefault_Name = fileName;
            isDefault = 1;
        }
    }
    // Other files are read straight from disk on every Init, the custom file only after the main
    // one loaded.
    if (!isDefault) {
        if (loadini(fileName.c_str(), 0) && hasCustom())
            loadini(sIniCustom().c_str(), 1);
        return;
    }

    // An object already bound to the default file first compares its times without the cache lock;
    // unchanged times mean its lists are still those it loaded.
    if (wasDefault) {
        readTimes();
        if (currentTime == loadedTime && currentTimeCustom == loadedTimeCustom)
            return;
        // Times are read again under the lock, since another thread may have refreshed the cache
        // in between.
        CacheLock hold;
        readTimes();
        if (cacheIsCurrent()) {
            takeCache();
            return;
        }
    }
    // Reached on a first Init of a default object or with a stale cache. A copy another thread has
    // published meanwhile is taken; otherwise the files are read and published.
    CacheLock hold;
    readTimes();
    if (cacheIsCurrent()) {
        takeCache();
        return;
    }
    bool loaded =
        loadini(fileName.c_str(), 0) && (!hasCustom() || loadini(sIniCustom().c_str(), 1));
    if (loaded) {
        tIniFile_set_ini_default(sections, currentTime, loadedTime, 0);
        if (hasCustom())
            tIniFile_set_ini_default(customSections, currentTimeCustom, loadedTimeCustom, 1);
    }
}

void tIniFile::reloadIfChanged() {
    long now = modificationTime(fileName.c_str());
    // A time of 0 counts as a change, so an unreadable file is bound again through Init on every
    // read.
    bool changed = now == 0 || now != currentTime;
    if (!changed && hasCustom()) {
        long custom = modificationTime(sIniCustom().c_str());
        changed = custom == 0 || custom != currentTimeCustom;
    }
    if (changed)
        Init(nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Reads

tIniKey* tIniFile::lookup(char const* section, char const* key) {
    reloadIfChanged();
    // A null section means the default section; scope 3 lets the custom file win.
    return GetSecKey(section != nullptr ? section : defaultSection.c_str(), key, 3);
}

void tIniFile::ReadString(char const* section, char const* key, char const* defaultValue,
                          tString& result) {
    tCriticalSectionHold global(critSec_global());
    tString fallback(defaultValue != nullptr ? defaultValue : "");
    if (key != nullptr) {
        tIniKey* entry = lookup(section, key);
        result = entry != nullptr ? entry->value : fallback;
        return;
    }
    reloadIfChanged();
    // Without a key the answer is the key names of that section in the main lists only, each
    // followed by a comma: keys a and b give "a,b,".
    tIniSection* found =
        findSection(sections, section != nullptr ? section : defaultSection.c_str());
    if (found == nullptr) {
        result = fallback;
        return;
    }
    // Open question settled as it always was: every key is followed by a comma.
    tString names;
    for (int i = 0; i < found->keys.GetCount(); ++i) {
        tIniKey const* entry = found->keys[i];
        if (entry->kind == tIniKey::kKey)
            names.Concat(entry->key).Concat(',');
    }
    result = names;
}

int tIniFile::ReadInteger(char const* section, char const* key, int defaultValue) {
    tCriticalSectionHold global(critSec_global());
    tIniKey* entry = key != nullptr ? lookup(section, key) : nullptr;
    if (entry == nullptr)
        return defaultValue;
    // strtol reads leading digits in base 10: "12abc" gives 12 and text without a number gives 0.
    return static_cast<int>(std::strtol(entry->value.c_str(), nullptr, 10));
}

unsigned char tIniFile::ReadBool(char const* section, char const* key, unsigned char defaultValue) {
    // Any nonzero integer reads as 1.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void tIniFile::ReadSections(tAutoArray<tString>& names) {
    tCriticalSectionHold global(critSec_global());
    reloadIfChanged();
    // Appends to names without clearing it, from the main lists only.
    for (int i = 0; i < sections.GetCount(); ++i)
        names.Add(new tString(sections[i]->name));
}

void tIniFile::ReadKeys(char const* section, tAutoArray<tString>& keys) {
    // No reload and no global lock here: names come from the lists as last loaded, from every main
    // section of that name, with raw entries giving empty names.
    if (section == nullptr)
        return;
    for (int i = 0; i < sections.GetCount(); ++i) {
        if (!sameName(sections[i]->name, section))
            continue;
        for (int k = 0; k < sections[i]->keys.GetCount(); ++k)
            keys.Add(new tString(sections[i]->keys[k]->key));
    }
}

// ---------------------------------------------------------------------------------------------
// Writes

void tIniFile::setValue(tString const& section, tString const& key, tString const& value,
                        bool custom) {
    // An existing key gets the new value in place. With a custom file only the custom lists are
    // searched; otherwise the custom and then the main lists are.
    if (tIniKey* entry = GetSecKey(section.c_str(), key.c_str(), custom ? 2 : 3)) {
        entry->value = value;
        return;
    }
    // Otherwise the key goes to a section of that name, looked for in the custom lists first. With
    // a custom file, a section found only in the main lists is not used and a new one is made in
    // the custom lists.
    tIniSection* found = findSection(customSections, section.c_str());
    if (found == nullptr && !custom)
        found = findSection(sections, section.c_str());
    if (found == nullptr)
        found = addSection(custom ? customSections : sections, section);
    addEntry(*found, key, value, tIniKey::kKey);
}

int tIniFile::WriteString(char const* section, char const* key, char const* value) {
    if (key == nullptr)
        return 0;
    tCriticalSectionHold global(critSec_global());
    reloadIfChanged();
    tString sectionName = oneLine(section != nullptr ? section : defaultSection.c_str());
    tString keyName = oneLine(key);
    tString text = oneLine(value != nullptr ? value : "");
    // Each attempt rebinds through Init before applying the change, so a retry works on the file
    // as it is now, not on the lists a failed write left behind.
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(kWritePause);
        Init(nullptr, nullptr);
        bool custom = hasCustom();
        setValue(sectionName, keyName, text, custom);
        if (WriteIni(custom ? 1 : 0))
            return 1;
    }
    return 0;
}

int tIniFile::WriteInteger(char const* section, char const* key, int value) {
    char text[16];
    // 16 bytes hold any int: "-2147483648" needs 12 with its NUL.
    std::snprintf(text, sizeof text, "%d", value);
    return WriteString(section, key, text);
}

int tIniFile::WriteBool(char const* section, char const* key, unsigned char value) {
    return WriteString(section, key, value ? "1" : "0");
}

template <class Remove> int tIniFile::removeAndWrite(Remove remove) {
    tCriticalSectionHold global(critSec_global());
    reloadIfChanged();
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(kWritePause);
        Init(nullptr, nullptr);
        remove();
        // For the default file with a custom file, the custom file is written first and its result
        // ignored; the main write alone decides success.
        if (isDefault && hasCustom())
            WriteIni(1);
        if (WriteIni(0))
            return 1;
    }
    return 0;
}

int tIniFile::EraseSection(char const* section) {
    // A null section means the default section, here and in DeleteKey.
    return removeAndWrite(
        [&] { DeleteSec(section != nullptr ? section : defaultSection.c_str()); });
}

int tIniFile::DeleteKey(char const* section, char const* key) {
    return removeAndWrite(
        [&] { DeleteSecKey(section != nullptr ? section : defaultSection.c_str(), key); });
}
