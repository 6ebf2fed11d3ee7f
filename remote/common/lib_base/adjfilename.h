// File names as the web application sends them (back-slashes, drive letters, device names
// such as LPT1, any case), normalised for the Linux file system, and the test for names the
// file layer takes as complete.
#pragma once

#include "stringz.h"

// The accented capitals of code page 1252 / Latin-1 that file names fold, and their
// lower-case partners (each the capital plus 0x20), pair by pair.
extern const unsigned char espUpper[24];
extern const unsigned char espLower[24];

// Replaces, in place, every capital of the accented pairs by its lower-case partner.
void toloweresp(char* text);

// Normalises a file name in place: with fold set (and the name's keep-case flag clear) ASCII
// letters are lower-cased when caseSensitive() answers 0 and accented capitals always; every
// back-slash becomes '/'. The buffer is made private before the first change, so strings
// sharing it keep their text.
void adjFileName(tString& name, unsigned char fold);
void adjFileName(char* name, unsigned char fold);

// The opposite direction: with upper set ASCII letters are upper-cased, then every '/'
// becomes a back-slash.
void adjFileName2Win(tString& name, unsigned char upper);
void adjFileName2Win(char* name, unsigned char upper);

// True when the name needs no directory in front: a drive form ("C:..."), or a local device
// LPT1 to LPT4 or COM1 to COM4 (in any case, anything may follow the digit). The server's
// devices SERVERLPTn / SERVERCOMn and everything else, Linux paths included, are false.
bool IsFullPath(char const* name);

// Appends the running executable's path to path and cuts it before its last '/', leaving
// the executable's directory. 0 on success; 1, with path emptied, when the link of the
// process cannot be read.
int getBinPath(tString* path);

// Turns "c:\dir\file" (drive c only, either case) into "/dir/file": 0 on success, -1 when
// the name does not begin with c, ':' and a back-slash, -2 when it holds ';' or ','. The
// name is changed only on success.
int corrige_path_unix(tString& name);
