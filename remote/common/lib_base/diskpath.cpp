/*
 * Cuts path texts into drive, directory, name and extension, joins them again through adjFileName,
 * and repairs the case of names folded to lower case. CorrectNameCase walks a name one component
 * at a time. It keeps each component that lstat finds and replaces the others with the first
 * directory entry whose folded form matches. GetFileNameCorrect applies the same walk to a
 * tString. The helpers share one folding (case option 1), so a request and the entry it was folded
 * from compare equal.
 */
#include "diskpath.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "adjfilename.h"

namespace {

// adjFileName works in place on a tString, so the text is copied into one first and comes back as
// a std::string for the cutting below.
std::string normalised(char const* text, unsigned char caseOpt) {
    tString copy(text);
    adjFileName(copy, caseOpt);
    return copy.c_str();
}

// Copies at most VX_MAX_PATH - 1 bytes and always adds the NUL, so a buffer of VX_MAX_PATH bytes
// is never overrun; a null buffer means the caller wants no such part.
void storePart(char* out, std::string const& part) {
    if (out == nullptr)
        return;
    size_t n = part.size() < static_cast<size_t>(VX_MAX_PATH - 1) ? part.size() : VX_MAX_PATH - 1;
    std::memcpy(out, part.data(), n);
    out[n] = '\0';
}

// The folding adjFileName applies to a name, so that a folded request meets the entry it was
// folded from.
std::string foldName(char const* text) {
    return normalised(text, 1);
}

// The first entry of dir whose name folds to the same text as component; empty when none.
// Sets error to the system error when the directory cannot be opened.
std::string findWithoutCase(std::string const& dir, std::string const& component, int& error) {
    error = 0;
    // An empty directory text means the current directory, which is what CorrectNameCase passes
    // for the first component of a relative name.
    DIR* stream = opendir(dir.empty() ? "." : dir.c_str());
    if (stream == nullptr) {
        error = errno;
        return std::string();
    }
    std::string wanted = foldName(component.c_str());
    std::string found;
    // The first match in readdir order wins, and that order depends on the file system. "." and
    // ".." are skipped, so they never stand for a component.
    while (dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (foldName(entry->d_name) == wanted) {
            found = entry->d_name;
            break;
        }
    }
    closedir(stream);
    return found;
}

// lstat, not stat: a symbolic link counts as existing even when its target does not.
bool exists(std::string const& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

} // namespace

void SplitPath(char const* path, tSplitPath& parts, bool wantDrive, unsigned char adjust,
               unsigned char caseOpt) {
    parts = tSplitPath();
    if (path == nullptr || *path == '\0')
        return;
    std::string text = adjust ? normalised(path, caseOpt) : std::string(path);

    // Example: "C:/x" with wantDrive gives drive "C:" and goes on with "/x"; without it the
    // directory becomes "C:/".
    if (wantDrive && text.size() >= 2 && text[1] == ':') {
        parts.drive = text.substr(0, 2);
        text.erase(0, 2);
    }

    std::string file;
    // Example "a/b/c.txt.gz": the last "/" gives dir "a/b/" and file part "c.txt.gz", which the
    // last "." cuts into name "c.txt" and extension ".gz".
    size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        file = text;
    } else {
        if (slash == 0) {
            parts.dir = "/";
        } else {
            std::string dir = text.substr(0, slash);
            // "./f" leaves the directory empty; a directory already ending in "/", as "a//b" gives
            // "a/", gets no second one.
            if (dir != ".") {
                if (dir.back() != '/')
                    dir += '/';
                parts.dir = dir;
            }
        }
        file = text.substr(slash + 1);
    }

    // A leading "." starts a hidden name, not an extension: ".profile" is all name.
    size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        parts.name = file;
    } else {
        parts.name = file.substr(0, dot);
        parts.ext = file.substr(dot);
    }
    if (parts.name.size() > static_cast<size_t>(VX_MAX_PATH))
        parts.name.resize(VX_MAX_PATH);
}

void SplitPath(char const* path, char* drive, char* dir, char* name, char* ext,
               unsigned char adjust, unsigned char caseOpt) {
    tSplitPath parts;
    SplitPath(path, parts, drive != nullptr, adjust, caseOpt);
    storePart(drive, parts.drive);
    storePart(dir, parts.dir);
    storePart(name, parts.name);
    storePart(ext, parts.ext);
}

void MakePath(char* dest, char const* drive, char const* dir, char const* name, char const* ext,
              unsigned char caseOpt) {
    if (dest == nullptr)
        return;
    // A "/" goes before dir and before name, and the collapse below merges the doubles. For
    // example, "C:", "docs/", "f", ".txt" gives "C:/docs//f.txt" and then "C:/docs/f.txt".
    std::string path = drive != nullptr ? drive : "";
    if (dir != nullptr) {
        path += '/';
        path += dir;
    }
    if (name != nullptr) {
        path += '/';
        path += name;
    }
    if (ext != nullptr)
        path += ext;
    size_t twice;
    // Erasing one character per find collapses any run: "///" becomes "//" and then "/".
    while ((twice = path.find("//")) != std::string::npos)
        path.erase(twice, 1);
    storePart(dest, normalised(path.c_str(), caseOpt));
}

int CorrectNameCase(std::string& name, bool includeLast) {
    if (name.empty())
        return ENOENT;
    // A name that already exists as given is left alone; correction runs only for names lstat does
    // not find.
    if (includeLast && exists(name))
        return 0;

    // Start of the last non-empty component.
    size_t end = name.find_last_not_of('/');
    if (end == std::string::npos)
        return 0; // only slashes: the root
    size_t lastStart = name.rfind('/', end);
    lastStart = lastStart == std::string::npos ? 0 : lastStart + 1;

    std::string out;
    size_t i = 0;
    while (i < name.size() && name[i] == '/')
        out += name[i++];

    int result = 0;
    bool lost = false; // a component had no match: nothing below it can exist
    // Example "/home/u/documents/a.txt" where the folder is "Documents". "home" and "u" exist and
    // are kept. "documents" is not found, so findWithoutCase in "/home/u/" returns "Documents".
    // "a.txt" is then tested as "/home/u/Documents/a.txt".
    while (i < name.size()) {
        size_t j = name.find('/', i);
        if (j == std::string::npos)
            j = name.size();
        std::string component = name.substr(i, j - i);
        bool isLast = i == lastStart;
        bool correctable =
            !component.empty() && component != "." && component != ".." && (includeLast || !isLast);
        if (lost) {
            if (isLast && result == 0)
                result = ENOENT;
        } else if (correctable && !exists(out + component)) {
            int error = 0;
            std::string match = findWithoutCase(out, component, error);
            if (!match.empty()) {
                component = match;
            } else {
                lost = true;
                if (error != 0)
                    result = error;
                else if (!isLast)
                    result = ENOENT;
            }
        }
        out += component;
        while (j < name.size() && name[j] == '/')
            out += name[j++];
        i = j;
    }
    // The name is replaced even when an error is returned, and it then carries the components
    // corrected before the lost one.
    name = out;
    return result;
}

int GetFileNameCorrect(tString& name) {
    std::string text = name.c_str();
    int result = CorrectNameCase(text, true);
    // Assigned only when a component changed.
    if (text != name.c_str())
        name = text.c_str();
    return result;
}
