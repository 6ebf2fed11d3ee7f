#include "utils/inifilea.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptors.h"

namespace {

const char* const kBlanks = " \t";

bool sameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Names given by callers: a line break would end the name in the file and turn its rest
// into a line of its own, so the name ends at its first CR or LF; then blanks and tabs go.
std::string cleanName(std::string name) {
    size_t lineBreak = name.find_first_of("\r\n");
    if (lineBreak != std::string::npos)
        name.resize(lineBreak);
    Trim(name, kBlanks);
    return name;
}

void writeLine(std::ostream& output, const std::string& text) {
    output.write(text.data(), static_cast<std::streamsize>(text.size()));
    output.put('\n');
}

// Creates a new hidden file in target's folder, exclusively and without following links, and
// returns its descriptor (-1 on failure) and name. The name does not grow with target's.
int createBeside(const std::string& target, mode_t mode, std::string& name) {
    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 8; ++i)
            suffix += letters[device() % (sizeof letters - 1)];
        name = folder + ".ini-" + suffix;
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Rewrites the file itself: for a file that its user may write in a folder that takes no new
// file, where no complete new file can be made beside it.
bool writeInPlace(const std::string& target, const std::string& content) {
    // Emptied only once it is known to be a regular file: the name may have changed since it
    // was examined, and an open of a FIFO must not wait for a reader.
    int fd = openRegularFile(target.c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, 0) == 0 && writeWhole(fd, content.data(), content.size()) &&
              ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

} // namespace

void LTrim(std::string& text, const std::string& chars) {
    size_t first = text.find_first_not_of(chars);
    text.erase(0, first == std::string::npos ? text.size() : first);
}

void RTrim(std::string& text, const std::string& chars) {
    size_t last = text.find_last_not_of(chars);
    text.resize(last == std::string::npos ? 0 : last + 1);
}

void Trim(std::string& text, const std::string& chars) {
    RTrim(text, chars);
    LTrim(text, chars);
}

// ---- entries

CIniFileA::CIniSectionA::CIniKeyA::CIniKeyA(CIniSectionA* owner, const std::string& name,
                                            bool comment)
    : owner(owner), name(name), comment(comment) {}

bool CIniFileA::CIniSectionA::CIniKeyA::SetKeyName(std::string newName) {
    newName = cleanName(std::move(newName));
    if (!owner) {
        name = newName;
        line.clear();
        return true;
    }
    KeyList& keys = owner->keys;
    if (owner->_find_key(newName) != keys.end())
        return false;
    auto self =
        std::find_if(keys.begin(), keys.end(), [this](const auto& k) { return k.get() == this; });
    if (self == keys.end())
        return false;
    std::unique_ptr<CIniKeyA> holder = std::move(*self);
    keys.erase(self);
    name = newName;
    // Renamed, the entry is written under its new name, no longer as it was read.
    line.clear();
    unknown = false;
    keys.push_back(std::move(holder));
    return true;
}

void CIniFileA::CIniSectionA::CIniKeyA::SetValue(const std::string& newValue) {
    value = newValue.substr(0, newValue.find_first_of("\r\n"));
}

// ---- sections

CIniFileA::CIniSectionA::CIniSectionA(CIniFileA* owner, const std::string& name, bool comment)
    : owner(owner), name(name), comment(comment) {}

CIniFileA::CIniSectionA::~CIniSectionA() {
    RemoveAllKeys();
}

bool CIniFileA::CIniSectionA::SetSectionName(std::string newName) {
    newName = cleanName(std::move(newName));
    if (!owner) {
        name = newName;
        line.clear();
        return true;
    }
    SectionList& sections = owner->sections;
    if (owner->_find_sec(newName) != sections.end())
        return false;
    auto self = std::find_if(sections.begin(), sections.end(),
                             [this](const auto& s) { return s.get() == this; });
    if (self == sections.end())
        return false;
    std::unique_ptr<CIniSectionA> holder = std::move(*self);
    sections.erase(self);
    name = newName;
    line.clear();
    sections.push_back(std::move(holder));
    return true;
}

CIniFileA::CIniSectionA::CIniKeyA* CIniFileA::CIniSectionA::GetKey(std::string keyName) const {
    auto found = _find_key(cleanName(std::move(keyName)));
    return found == keys.end() ? nullptr : found->get();
}

CIniFileA::CIniSectionA::CIniKeyA* CIniFileA::CIniSectionA::AddKey(std::string keyName,
                                                                   bool isComment) {
    return appendKey(cleanName(std::move(keyName)), isComment);
}

CIniFileA::CIniSectionA::CIniKeyA* CIniFileA::CIniSectionA::appendKey(const std::string& keyName,
                                                                      bool isComment) {
    keys.push_back(std::make_unique<CIniKeyA>(this, keyName, isComment));
    return keys.back().get();
}

void CIniFileA::CIniSectionA::appendLine(const std::string& trimmedName, const std::string& asRead,
                                         bool isUnknown) {
    CIniKeyA* key = appendKey(trimmedName, true);
    key->unknown = isUnknown;
    key->line = asRead;
}

std::string CIniFileA::CIniSectionA::GetKeyValue(std::string keyName) const {
    CIniKeyA* key = GetKey(std::move(keyName));
    return key ? key->value : std::string();
}

void CIniFileA::CIniSectionA::SetKeyValue(std::string keyName, const std::string& value) {
    CIniKeyA* key = GetKey(keyName);
    if (!key)
        key = AddKey(std::move(keyName), false);
    key->SetValue(value);
}

void CIniFileA::CIniSectionA::RemoveKey(std::string keyName) {
    auto found = _find_key(cleanName(std::move(keyName)));
    if (found != keys.end())
        keys.erase(found);
}

void CIniFileA::CIniSectionA::RemoveKey(CIniKeyA* key) {
    if (!key)
        return;
    if (key->unknown) {
        // Found by no name: removed as itself.
        auto self =
            std::find_if(keys.begin(), keys.end(), [key](const auto& k) { return k.get() == key; });
        if (self != keys.end())
            keys.erase(self);
        return;
    }
    auto found = _find_key(key->name);
    if (found != keys.end())
        keys.erase(found);
}

void CIniFileA::CIniSectionA::RemoveAllKeys() {
    keys.clear();
}

CIniFileA::CIniSectionA::KeyList::iterator
CIniFileA::CIniSectionA::_find_key(const std::string& keyName) {
    return std::find_if(keys.begin(), keys.end(), [&](const auto& key) {
        return !key->unknown && sameName(key->name, keyName);
    });
}

CIniFileA::CIniSectionA::KeyList::const_iterator
CIniFileA::CIniSectionA::_find_key(const std::string& keyName) const {
    return std::find_if(keys.begin(), keys.end(), [&](const auto& key) {
        return !key->unknown && sameName(key->name, keyName);
    });
}

// ---- document

CIniFileA::CIniFileA() = default;

CIniFileA::~CIniFileA() {
    RemoveAllSections();
}

void CIniFileA::Load(std::istream& input, bool merge) {
    if (!merge)
        RemoveAllSections();
    CIniSectionA* current = nullptr;
    // A line before the stream's first header belongs to no section. It stays where it stood:
    // in front of the document, or after the last section of a document merged into.
    auto keepLeading = [this](const std::string& asRead) {
        if (sections.empty())
            leadingLines.push_back(asRead);
        else
            sections.back()->appendLine(std::string(), asRead, true);
    };
    std::string line;
    while (std::getline(input, line)) {
        RTrim(line, "\r\n");
        // kept: every line that is not a header or key is written back as it stands here, so
        // a read-modify-write loses nothing of the user's file.
        const std::string asRead = line;
        LTrim(line, kBlanks);
        size_t last = line.find_last_not_of(" \t\r\n");
        bool closedByBracket = last != std::string::npos && line[last] == ']';
        if (!line.empty() && line[0] == '[' && closedByBracket) {
            std::string name = line.substr(1, last - 1);
            Trim(name, kBlanks);
            current = appendSection(name, false);
        } else if (!line.empty() && line[0] == ';' && closedByBracket &&
                   line.find('[') != std::string::npos) {
            Trim(line, kBlanks);
            current = appendSection(line, true);
            current->line = asRead;
        } else if (!current) {
            keepLeading(asRead);
        } else if (line.empty() || line[0] == ';') {
            // A blank line, or a comment named by its text without the surrounding blanks.
            Trim(line, kBlanks);
            current->appendLine(line, asRead, false);
        } else {
            size_t equals = line.find('=');
            if (equals == std::string::npos || equals == 0) {
                current->appendLine(std::string(), asRead, true);
                continue;
            }
            std::string name = line.substr(0, equals);
            Trim(name, kBlanks);
            current->appendKey(name, false)->value = line.substr(equals + 1);
        }
    }
}

bool CIniFileA::Load(const std::string& fileName, bool merge) {
    // Only a regular file is read, and the open never waits: the name may come from the wire,
    // and a FIFO would hold the open until someone writes to it, a device such as /dev/zero
    // would never end its line.
    int fd = openRegularFile(fileName.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    __gnu_cxx::stdio_filebuf<char> file(fd, std::ios::in | std::ios::binary); // closes fd
    std::istream input(&file);
    Load(input, merge);
    return true;
}

void CIniFileA::Save(std::ostream& output) const {
    for (const auto& text : leadingLines)
        writeLine(output, text);
    for (const auto& section : sections) {
        if (section->comment)
            writeLine(output, section->line.empty() ? section->name : section->line);
        else
            writeLine(output, "[" + section->name + "]");
        for (const auto& key : section->keys) {
            if (key->comment)
                writeLine(output, key->line.empty() ? key->name : key->line);
            else
                writeLine(output, key->name + "=" + key->value);
        }
    }
}

bool CIniFileA::Save(const std::string& fileName) const {
    if (fileName.empty())
        return false;
    std::ostringstream text;
    Save(text);
    const std::string content = text.str();

    // Through a symbolic link the file it names is replaced, as writing through it would.
    std::string target = fileName;
    if (char* resolved = realpath(fileName.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode))
        return false;
    // A file its user may not write stays as it is: renaming a new file over it would get
    // round its permission.
    if (replacing && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    // A new file gets 0666 less the umask, as any newly created file; a replaced one keeps
    // its permission bits.
    std::string temporary;
    int fd = createBeside(target, replacing ? S_IRUSR | S_IWUSR : 0666, temporary);
    if (fd < 0) {
        if (replacing && (errno == EACCES || errno == EPERM))
            return writeInPlace(target, content);
        return false;
    }
    bool ok = writeWhole(fd, content.data(), content.size());
    if (ok && replacing) {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)!::fchown(fd, old.st_uid, old.st_gid); // best effort: only root may
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

CIniFileA::CIniSectionA* CIniFileA::GetSection(std::string name) const {
    auto found = _find_sec(cleanName(std::move(name)));
    return found == sections.end() ? nullptr : found->get();
}

CIniFileA::CIniSectionA* CIniFileA::AddSection(std::string name, bool comment) {
    return appendSection(cleanName(std::move(name)), comment);
}

CIniFileA::CIniSectionA* CIniFileA::appendSection(const std::string& name, bool comment) {
    sections.push_back(std::make_unique<CIniSectionA>(this, name, comment));
    return sections.back().get();
}

void CIniFileA::RemoveSection(std::string name) {
    auto found = _find_sec(cleanName(std::move(name)));
    if (found != sections.end())
        sections.erase(found);
}

void CIniFileA::RemoveSection(CIniSectionA* section) {
    if (!section)
        return;
    auto found = _find_sec(section->name);
    if (found != sections.end())
        sections.erase(found);
}

void CIniFileA::RemoveAllSections() {
    sections.clear();
    leadingLines.clear();
}

std::string CIniFileA::GetKeyValue(const std::string& section, const std::string& key) const {
    CIniSectionA* found = GetSection(section);
    return found ? found->GetKeyValue(key) : std::string();
}

void CIniFileA::SetKeyValue(const std::string& section, const std::string& key,
                            const std::string& value) {
    CIniSectionA* found = GetSection(section);
    if (!found)
        found = AddSection(section, false);
    found->SetKeyValue(key, value);
}

bool CIniFileA::RenameSection(const std::string& oldName, const std::string& newName) {
    CIniSectionA* section = GetSection(oldName);
    return section ? section->SetSectionName(newName) : false;
}

bool CIniFileA::RenameKey(const std::string& section, const std::string& oldName,
                          const std::string& newName) {
    CIniSectionA* found = GetSection(section);
    if (!found)
        return false;
    CIniSectionA::CIniKeyA* key = found->GetKey(oldName);
    return key ? key->SetKeyName(newName) : false;
}

CIniFileA::SectionList::iterator CIniFileA::_find_sec(const std::string& name) {
    return std::find_if(sections.begin(), sections.end(),
                        [&](const auto& section) { return sameName(section->name, name); });
}

CIniFileA::SectionList::const_iterator CIniFileA::_find_sec(const std::string& name) const {
    return std::find_if(sections.begin(), sections.end(),
                        [&](const auto& section) { return sameName(section->name, name); });
}

std::ostream& operator<<(std::ostream& output, const CIniFileA& document) {
    document.Save(output);
    return output;
}

std::istream& operator>>(std::istream& input, CIniFileA& document) {
    document.Load(input, false);
    return input;
}

std::istream& operator>>(std::istream& input, CIniFileA::CIniMergeA merge) {
    merge.document.Load(input, true);
    return input;
}
