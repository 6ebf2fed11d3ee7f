// The file error code space: the errno mapping, its diagnostic line and the texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "diskman.h"
#include "vxfileerror.h"

namespace {

// An errno value and the VXFileError code it must map to.
struct MappingCase {
    int error;
    int code;
};

class HostToFE : public ::testing::TestWithParam<MappingCase> {};

// Stdout is captured because an unmapped value prints a diagnostic there, and a mapped one must
// print nothing.
TEST_P(HostToFE, MapsErrnoToItsCodeWithoutDiagnostic) {
    tDiskManLocal dm;
    testing::internal::CaptureStdout();
    VXFileError code = dm.hostToFE(GetParam().error, "caller.cpp", 7);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, GetParam().code) << "errno " << GetParam().error;
    EXPECT_EQ(printed, "");
}

// 0 and -1 pass through unchanged. The other values map either to low codes, such as ENOENT to 161
// and EACCES to 13, or into the block from 691 up.
INSTANTIATE_TEST_SUITE_P(
    Table, HostToFE,
    ::testing::Values(MappingCase{0, 0}, MappingCase{-1, -1}, MappingCase{EACCES, 13},
                      MappingCase{ENOENT, 161}, MappingCase{ENXIO, 8}, MappingCase{EBADF, 4},
                      MappingCase{ENOMEM, 7}, MappingCase{EFAULT, 6}, MappingCase{EEXIST, 159},
                      MappingCase{ENOTDIR, 121}, MappingCase{EISDIR, 52}, MappingCase{EINVAL, 160},
                      MappingCase{EROFS, 86}, MappingCase{ENAMETOOLONG, 163},
                      MappingCase{ENOTEMPTY, 118}, MappingCase{ELOOP, 5}, MappingCase{EPERM, 691},
                      MappingCase{ESRCH, 693}, MappingCase{EINTR, 694}, MappingCase{EIO, 695},
                      MappingCase{E2BIG, 696}, MappingCase{ENOEXEC, 697}, MappingCase{ECHILD, 698},
                      MappingCase{EAGAIN, 699}, MappingCase{ENOTBLK, 701}, MappingCase{EBUSY, 702},
                      MappingCase{EXDEV, 704}, MappingCase{ENODEV, 705}, MappingCase{ENFILE, 709},
                      MappingCase{ENOSPC, 714}, MappingCase{ESPIPE, 715}, MappingCase{ERANGE, 720},
                      MappingCase{EDEADLK, 721}, MappingCase{ENOLCK, 723}, MappingCase{ENOSYS, 724},
                      MappingCase{ENOMSG, 726}, MappingCase{EBADSLT, 741}, MappingCase{EBFONT, 742},
                      MappingCase{ECANCELED, 808}, MappingCase{ENOTRECOVERABLE, 814}));

// Each unmapped value gives -1 and exactly one line naming the value and the caller's file and
// line.
TEST(HostToFEUnmapped, PrintsOneDiagnosticLineAndGivesMinusOne) {
    tDiskManLocal dm;
    for (int error : {41, 58, 132, -7}) {
        testing::internal::CaptureStdout();
        VXFileError code = dm.hostToFE(error, "lib/caller.cpp", 123);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, -1) << error;
        EXPECT_EQ(printed, "*** hostToFE() cod [" + std::to_string(error) +
                               "] called from [lib/caller.cpp:123] unexpected.\n");
    }
}

// Scans errno -5 to 140, capturing stdout only to swallow the diagnostics of unmapped values, and
// checks that the mapping never produces any of the listed codes.
TEST(HostToFEUnmapped, NoMappedCodeIsOneOfTheNineSharedPlaces) {
    tDiskManLocal dm;
    testing::internal::CaptureStdout();
    for (int error = -5; error <= 140; ++error) {
        int code = dm.hostToFE(error, "x", 1);
        for (int shared : {2, 692, 700, 703, 706, 707, 708, 716, 722, 725})
            EXPECT_NE(code, shared) << "errno " << error;
    }
    testing::internal::GetCapturedStdout();
}

struct TextCase {
    int code;
    const char* text;
};

class FileErrorText : public ::testing::TestWithParam<TextCase> {};

// FileErrorStr gives a fixed text for each code. Codes without one, inside the range or outside
// it, give "Unexpected error code".
TEST_P(FileErrorText, GivesTheFixedText) {
    tDiskManLocal dm;
    EXPECT_STREQ(dm.FileErrorStr(static_cast<VXFileError>(GetParam().code)), GetParam().text)
        << "code " << GetParam().code;
}

// Some texts are shared between codes (34 and 139, 154 and 460), and placeholders such as %1 are
// returned as they stand.
INSTANTIATE_TEST_SUITE_P(
    Table, FileErrorText,
    ::testing::Values(
        TextCase{-1, "Operation failed or undefined error"}, TextCase{0, "Operation success"},
        TextCase{2, "Unix : File/directory not found"}, TextCase{4, "Unix : filedes is bad."},
        TextCase{5, "Unix : Too many symbolic links encountered while traversing the path."},
        TextCase{8, "Unix : O_NONBLOCK | O_WRONLY is set, the named file is a FIFO and no "
                    "process has the file open for reading. Or, the file is a device special "
                    "file and no corresponding device exists."},
        TextCase{13, "Access is denied."},
        TextCase{52, "Win: The specified path name is invalid.\nLinux: Pathname refers to a "
                     "directory and the access requested involved writing."},
        TextCase{86, "Win : The configuration registry key cannot be written."},
        TextCase{118, "The directory is not empty."},
        TextCase{121, "The directory name is invalid."}, TextCase{159, "The file exists."},
        TextCase{160, "The volume for a file was externally altered and the opened file is no "
                      "longer valid."},
        TextCase{161, "The system cannot find the file specified."},
        TextCase{163, "The file name or extension is too long."},
        TextCase{691, "Unix : Operation not permitted."},
        TextCase{699, "Unix : Resource temporarily unavailable."},
        TextCase{713, "Unix : File is to large to this system."},
        TextCase{721, "Deadlock avoided, allocating a system resource would have resulted in a "
                      "deadlock situation."},
        TextCase{771, "Unix :  A file that isn't a socket was specified when a socket is "
                      "required."},
        TextCase{808, "Unix : The operation was canceled before the operation was finished."},
        TextCase{814, "Unix : robust mutexes: State not recoverable."},
        TextCase{9, "Win : The endpoint mapper database could not be created."},
        TextCase{10, "Win : The operation cannot be performed."},
        TextCase{34, "Win : The operating system cannot run this application program."},
        TextCase{139, "Win : The operating system cannot run this application program."},
        TextCase{154, "Win : The operating system cannot run %1."},
        TextCase{460, "Win : The operating system cannot run %1."},
        TextCase{338, "Win : The system cannot find message for message number 0x%1 in message "
                      "file for %2."},
        TextCase{422, "Win : Insufficient system resources exist to complete the requested "
                      "service."},
        TextCase{577, "Win : Insufficient quota to complete the requested service."},
        TextCase{690, "Win : Incompatible version of the RPC stub."},
        TextCase{815, "Win : The indicated device requires reinitialization due to hardware "
                      "errors."},
        TextCase{818, "Win : The device is not connected."}, TextCase{1, "Unexpected error code"},
        TextCase{3, "Unexpected error code"}, TextCase{692, "Unexpected error code"},
        TextCase{707, "Unexpected error code"}, TextCase{819, "Unexpected error code"},
        TextCase{-2, "Unexpected error code"}));

// These are the code ranges whose texts carry the Windows prefix. The gaps at 13, 118, 121, 159 to
// 161 and 163 hold texts without that prefix.
bool inWindowsBlock(int code) {
    return (code >= 9 && code <= 12) || (code >= 14 && code <= 117) || code == 119 || code == 120 ||
           (code >= 122 && code <= 158) || code == 162 || (code >= 164 && code <= 690) ||
           (code >= 815 && code <= 818);
}

TEST(FileErrorTextBlocks, EveryWindowsCodeHasAWindowsText) {
    int count = 0;
    for (int code = 1; code <= 818; ++code) {
        if (!inWindowsBlock(code))
            continue;
        ++count;
        const char* text = vxFileErrorText(code);
        if (code == 52) // shared with the Linux wording
            continue;
        // Besides the six-character prefix, each text must have some wording after it.
        EXPECT_EQ(std::strncmp(text, "Win : ", 6), 0) << code << ": " << text;
        EXPECT_GT(std::strlen(text), 7u) << code;
    }
    // The ranges of inWindowsBlock hold 4 + 104 + 2 + 37 + 1 + 527 + 4 = 679 codes.
    EXPECT_EQ(count, 679);
}

TEST(FileErrorTextBlocks, EveryLinuxBlockCodeButTwoHasAUnixText) {
    // In the Unix block only 692 and 707 lack a text, and 721 has one without the "Unix : "
    // prefix.
    for (int code = 691; code <= 814; ++code) {
        const char* text = vxFileErrorText(code);
        if (code == 692 || code == 707) {
            EXPECT_STREQ(text, "Unexpected error code");
        } else if (code != 721) {
            EXPECT_EQ(std::strncmp(text, "Unix : ", 7), 0) << code << ": " << text;
        }
    }
}

// vxFileErrorFromErrno returns false for unmapped values, and every value it does map must land on
// a code with a real text.
TEST(FileErrorTextBlocks, EveryMappedCodeHasAText) {
    for (int error = 0; error <= 131; ++error) {
        VXFileError code;
        if (!vxFileErrorFromErrno(error, code))
            continue;
        EXPECT_STRNE(vxFileErrorText(code), "Unexpected error code") << "errno " << error;
    }
}

} // namespace
