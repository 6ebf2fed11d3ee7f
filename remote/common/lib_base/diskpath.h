// Path texts of the file-system layer: cutting a name into drive, directory, name and
// extension (SplitPath), joining them again (MakePath) and correcting the case of a name
// that the web application folded to lower case (GetFileNameCorrect).
//
// Paths are 8-bit, "/"-separated; a drive prefix is a letter and ":".
#pragma once

#include <string>

#include "stringz.h"

// Longest name part SplitPath and MakePath produce, and the room their callers give them.
constexpr int VX_MAX_PATH = 32768;

// The parts of a path as SplitPath cuts them.
struct tSplitPath {
    std::string drive; // "X:" or empty
    std::string dir;   // ends with "/" when not empty
    std::string name;
    std::string ext; // from the last "." of the file part on, "." included
};

// Cuts path into its parts. With adjust set the path is first normalised with
// adjFileName(caseOpt). The drive is split off only when wantDrive is set and the second
// character is ":"; otherwise those two characters stay in the directory. The directory runs
// up to the last "/" ("/" alone when that is the first character, empty for "." alone or
// without a "/"). A file part whose only "." is its first character (".profile") is a name
// without extension. A null or empty path gives four empty parts.
void SplitPath(char const* path, tSplitPath& parts, bool wantDrive, unsigned char adjust,
               unsigned char caseOpt);

// The same into caller buffers of VX_MAX_PATH (32,768) bytes each; a null buffer is skipped
// and the drive is split off only when its buffer is given. Every part is cut to fit its
// buffer with the terminating NUL.
void SplitPath(char const* path, char* drive, char* dir, char* name, char* ext,
               unsigned char adjust, unsigned char caseOpt);

// Joins drive, "/" and dir, "/" and name, and ext (each may be null), collapses every "//",
// normalises with adjFileName(caseOpt) and stores the result, cut to VX_MAX_PATH - 1
// characters, in dest (VX_MAX_PATH bytes).
void MakePath(char* dest, char const* drive, char const* dir, char const* name, char const* ext,
              unsigned char caseOpt);

// When name does not exist, matches each of its components that does not exist against the
// entries of its directory without regard to case (the folding adjFileName applies) and
// puts the first matching entry's name in its place; components below one that has no match
// stay as they are, so a new name keeps its folded form. Returns 0, or the system error
// number when the directory that should hold the last component cannot be opened.
int GetFileNameCorrect(tString& name);

// The same on a plain text. With includeLast clear the last component is left as it is
// (the name that is about to be created, renamed to or made).
int CorrectNameCase(std::string& name, bool includeLast);
