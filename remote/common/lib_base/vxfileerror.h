// VXFileError: the error code space of the file-system layer. 0 is success, -1 a failure
// without a known cause, 1 to 818 one code per known condition, each with a fixed English
// text. The space was laid out for more than one operating system: codes whose texts begin
// "Win : " describe Windows system errors, those beginning "Unix : " errno conditions, and a
// few plain texts serve both. On Linux only 0, -1 and the codes of the errno mapping occur.
#pragma once

// Signed 32-bit; any value of the range is a valid code, so the named ones below are only
// those the layer itself refers to.
enum VXFileError : int {
    VXFE_FAILED = -1,
    VXFE_SUCCESS = 0,
    VXFE_ACCESS_DENIED = 13,     // EACCES
    VXFE_DIR_NOT_EMPTY = 118,    // ENOTEMPTY
    VXFE_NOT_A_DIRECTORY = 121,  // ENOTDIR
    VXFE_FILE_EXISTS = 159,      // EEXIST
    VXFE_INVALID_ARGUMENT = 160, // EINVAL
    VXFE_FILE_NOT_FOUND = 161,   // ENOENT
    VXFE_NAME_TOO_LONG = 163,    // ENAMETOOLONG
    VXFE_WOULD_BLOCK = 699,      // EAGAIN: a lock held elsewhere
    VXFE_LAST = 818,
};

// The code of a Linux errno value. Returns false (and leaves code at -1) for a value that
// has no code of its own; 0 and -1 map to themselves.
bool vxFileErrorFromErrno(int error, VXFileError& code);

// The fixed text of a code (static storage). Codes outside -1 .. 818, and the codes that
// have no text of their own (1, 3, 692, 707), give "Unexpected error code".
char const* vxFileErrorText(int code);
