// The kernel's table of this process's mappings: its lines as the kernel writes them and as
// they must not be misread, and this process's own table naming the files it maps.
#include "processmappings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "testsupport.h"

namespace {

// One parse case: a text line and the result it must give, with nullopt when the line must be
// refused; name becomes the test's name.
struct LineCase {
    const char* name;
    std::string line;
    std::optional<MappingLine> expected;
};

// Builds an expected result from the range plus the file's device numbers and inode; offset,
// permissions and path are not part of it.
MappingLine mapping(std::uintptr_t start, std::uintptr_t end, unsigned int major,
                    unsigned int minor, unsigned long long inode) {
    return MappingLine{start, end, MappedFile{major, minor, inode}};
}

class MappingLines : public ::testing::TestWithParam<LineCase> {};

// Only the range and the file are compared, and a case expecting refusal must get no value at all.
TEST_P(MappingLines, ReadOnlyTheFormTheKernelWrites) {
    const LineCase& c = GetParam();
    const std::optional<MappingLine> got = parseMappingLine(c.line);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
        EXPECT_EQ(got->start, c.expected->start);
        EXPECT_EQ(got->end, c.expected->end);
        EXPECT_EQ(got->file, c.expected->file);
    }
}

// A line in the kernel's own form, with the padding before the path; reused cut off after the
// inode and inside the table test.
const std::string kLibrary =
    "7f9bdc50c000-7f9bdc50d000 r--p 00002000 fe:00 10954299                   /tmp/a.so";

// Device numbers are hex and the inode is decimal: 103:2a is major 0x103, minor 0x2a.
// 18446744073709551615 (2^64-1) is the largest inode kept, and one more is refused. Also refused:
// addresses over 16 hex digits, a minor of 100000000 hex (over 32 bits), a start not below its
// end, three permission letters, and a missing dash or colon. Text after the inode is not read, so
// spaces or "(deleted)" in a path change nothing.
INSTANTIATE_TEST_SUITE_P(
    Lines, MappingLines,
    ::testing::Values(
        LineCase{"File", kLibrary, mapping(0x7f9bdc50c000, 0x7f9bdc50d000, 0xfe, 0, 10954299)},
        LineCase{"Anonymous", "7ffd1c0d5000-7ffd1c0f6000 rw-p 00000000 00:00 0    [stack]",
                 mapping(0x7ffd1c0d5000, 0x7ffd1c0f6000, 0, 0, 0)},
        LineCase{"NoPath", "00400000-00401000 r-xp 00000000 103:2a 42",
                 mapping(0x400000, 0x401000, 0x103, 0x2a, 42)},
        LineCase{"Highest", "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0",
                 mapping(0xffffffffff600000, 0xffffffffff601000, 0, 0, 0)},
        LineCase{"LargestInode", "1000-2000 r--p 0 fff:fffff 18446744073709551615 /x",
                 mapping(0x1000, 0x2000, 0xfff, 0xfffff, 18446744073709551615ull)},
        // A path with spaces and a deleted file: the path is not read.
        LineCase{"PathWithSpaces", "1000-2000 r--p 0 08:01 7 /a b/c (deleted)",
                 mapping(0x1000, 0x2000, 8, 1, 7)},
        LineCase{"CutAfterTheInode", kLibrary.substr(0, kLibrary.find("10954299") + 8),
                 mapping(0x7f9bdc50c000, 0x7f9bdc50d000, 0xfe, 0, 10954299)},
        LineCase{"Empty", "", std::nullopt},
        LineCase{"NoInode", "1000-2000 r--p 00000000 08:01", std::nullopt},
        LineCase{"InodeNotANumber", "1000-2000 r--p 00000000 08:01 x /a", std::nullopt},
        LineCase{"InodeRunsIntoText", "1000-2000 r--p 00000000 08:01 7x /a", std::nullopt},
        LineCase{"InodeTooLarge", "1000-2000 r--p 0 08:01 18446744073709551616 /a", std::nullopt},
        LineCase{"AddressTooLong", "10000000000000000-10000000000000001 r--p 0 08:01 7",
                 std::nullopt},
        LineCase{"MinorTooLarge", "1000-2000 r--p 0 08:100000000 7", std::nullopt},
        LineCase{"EmptyRange", "2000-2000 r--p 0 08:01 7", std::nullopt},
        LineCase{"ReversedRange", "2000-1000 r--p 0 08:01 7", std::nullopt},
        LineCase{"ShortPermissions", "1000-2000 r-p 0 08:01 7", std::nullopt},
        LineCase{"NoDash", "1000 2000 r--p 0 08:01 7", std::nullopt},
        LineCase{"SignedAddress", "-1000-2000 r--p 0 08:01 7", std::nullopt},
        LineCase{"NoDeviceColon", "1000-2000 r--p 0 0801 7", std::nullopt}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// The unreadable line is skipped rather than ending the read, the library line runs 5000
// characters past its path, and the last line has no newline; all four real lines must still be
// kept.
TEST(ProcessMappings, ATextOfLinesIsReadLineByLineAndAddressesFindTheirFile) {
    const std::string text = "1000-2000 r--p 0 08:01 7 /a\n"
                             "not a line\n"
                             "2000-3000 rw-p 0 00:00 0\n" +
                             kLibrary + std::string(5000, 'x') + "\n4000-5000 r--p 0 08:01 9";
    const ProcessMappings table = ProcessMappings::fromText(text);
    ASSERT_EQ(table.lines().size(), 4u);
    EXPECT_EQ(table.fileAt(0x1000), (MappedFile{8, 1, 7}));
    // A range holds its start but not its end: 0x1fff is in the first line, while 0x2000 starts
    // the anonymous line, whose inode 0 gives no file.
    EXPECT_EQ(table.fileAt(0x1fff), (MappedFile{8, 1, 7}));
    EXPECT_EQ(table.fileAt(0x2000), std::nullopt); // anonymous
    // 0x3000 is the end of the anonymous range, and no line starts there.
    EXPECT_EQ(table.fileAt(0x3000), std::nullopt); // no line
    EXPECT_EQ(table.fileAt(0x7f9bdc50c800), (MappedFile{0xfe, 0, 10954299}));
    EXPECT_EQ(table.fileAt(0x4000), (MappedFile{8, 1, 9}));
}

// Two mappings of one file name the same file; another file is another.
TEST(ProcessMappings, OwnTableNamesTheFilesMapped) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("one"), "one");
    testsupport::writeFile(dir.file("two"), "two");
    // One page is mapped from each file even though the files are shorter.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto map = [&](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        void* view = ::mmap(nullptr, page, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        EXPECT_NE(view, MAP_FAILED);
        return view;
    };
    void* one = map(dir.file("one"));
    void* again = map(dir.file("one"));
    void* two = map(dir.file("two"));
    // Read after all three mappings exist, so each of them is in the table.
    const std::optional<ProcessMappings> table = ProcessMappings::readOwn();
    ASSERT_TRUE(table.has_value());
    const auto fileOf = [&](void* view) {
        return table->fileAt(reinterpret_cast<std::uintptr_t>(view));
    };
    ASSERT_TRUE(fileOf(one).has_value());
    ASSERT_TRUE(fileOf(two).has_value());
    EXPECT_EQ(fileOf(one), fileOf(again));
    EXPECT_NE(fileOf(one), fileOf(two));
    // Each view is unmapped with the one-page length it was mapped with.
    for (void* view : {one, again, two})
        ::munmap(view, page);
}

} // namespace
