// The bounds of one extraction: entries over the same bytes, the output cap and free space,
// and the descriptor reserve, for both formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include "archives.h"
#include "archivetest.h"
#include "descriptors.h"
#include "filecompress.h"
#include "gzip.h"
#include "safeextract.h"
#include "testsupport.h"
#include "tvxzip.h"

using archivetest::DirEntry;
using archivetest::Member;
using testsupport::writeFile;

namespace {

const std::string kText = "the same bytes, read again and again\n";

// A RUDez image of two members, with the directory's ranges replaced.
std::string rudezWithRanges(uint32_t firstEnd, uint32_t secondStart) {
    const Member a{archivetest::gzipMember(kText, 0), "a.txt", "a.txt",
                   static_cast<uint32_t>(kText.size())};
    const Member b{archivetest::gzipMember(kText, 0), "b.txt", "b.txt",
                   static_cast<uint32_t>(kText.size())};
    const std::string image = archivetest::rudezImage(2, "", {a, b});
    std::vector<DirEntry> entries = archivetest::rudezEntries(image);
    entries[0].end = firstEnd;
    entries[1].start = secondStart;
    return image.substr(0, entries[1].end) + archivetest::rudezDirectory(2, "", entries);
}

} // namespace

// Sorted, disjoint member ranges are read; a range that begins before the one ahead ends is
// refused as an invalid directory.
TEST(ExtractionBounds, RudezRangesMustFollowOneAnother) {
    const Member a{archivetest::gzipMember(kText, 0), "a.txt", "a.txt", 1};
    const uint32_t aEnd = 8 + static_cast<uint32_t>(a.bytes.size());
    struct Row {
        const char* what;
        uint32_t firstEnd;
        uint32_t secondStart;
        RudezDirectory expected;
    };
    const Row rows[] = {
        {"as written", aEnd, aEnd, RudezDirectory::Read},
        {"a gap between", aEnd - 1, aEnd, RudezDirectory::Read},
        {"second over the first's end", aEnd + 1, aEnd, RudezDirectory::Invalid},
        {"second at the first's start", aEnd, 8, RudezDirectory::Invalid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string image = rudezWithRanges(row.firstEnd, row.secondStart);
        EXPECT_EQ(row.expected,
                  rudezParseMemory(reinterpret_cast<const unsigned char*>(image.data()),
                                   image.size(), "", nullptr));
    }
}

// A member is read only within its own range: one whose end cuts its member fails.
TEST(ExtractionBounds, RudezMemberIsReadWithinItsRange) {
    testsupport::TempDir dir(true);
    const Member a{archivetest::gzipMember(kText, 0), "a.txt", "a.txt", 1};
    const uint32_t aEnd = 8 + static_cast<uint32_t>(a.bytes.size());
    writeFile(dir.file("cut.rdz"), rudezWithRanges(aEnd - 4, aEnd));
    EXPECT_FALSE(rudezExtractAll(dir.file("cut.rdz").c_str(), "", dir.file("out").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/a.txt")));
}

// Two central entries over one local entry: the first is read, the second refused as a
// damaged archive (-103).
TEST(ExtractionBounds, ZipEntriesOverOneLocalEntryAreRefused) {
    const std::string image = archivetest::zipImage(
        {archivetest::zipDeflated("a.txt", kText)}, {{0, "a.txt"}, {0, "b.txt"}});
    EXPECT_EQ(-103, zipTestMemory(reinterpret_cast<const unsigned char*>(image.data()),
                                  image.size(), ""));
    const std::string sound = archivetest::zipImage(
        {archivetest::zipDeflated("a.txt", kText), archivetest::zipDeflated("b.txt", kText)});
    EXPECT_EQ(0, zipTestMemory(reinterpret_cast<const unsigned char*>(sound.data()),
                               sound.size(), ""));
}

// The cap is the larger of its floor and the factor times the archive; an entry past what
// is left, or larger than the file system's free space, is not admitted.
TEST(ExtractionBounds, OutputBudgetAdmitsWhatFits) {
    using safeextract::OutputBudget;
    testsupport::TempDir dir;
    writeFile(dir.file("f"), "");
    const int fd = safeextract::openRegular(dir.file("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Descriptor closer(fd);

    OutputBudget small(1000);
    EXPECT_EQ(OutputBudget::kOutputFloor, small.left());
    OutputBudget large(1ULL << 40);
    EXPECT_EQ((1ULL << 40) * OutputBudget::kOutputFactor, large.left());

    EXPECT_TRUE(small.admit(fd, 1 << 20));
    small.spend(OutputBudget::kOutputFloor - 10);
    EXPECT_TRUE(small.admit(-1, 10));
    errno = 0;
    EXPECT_FALSE(small.admit(-1, 11));
    EXPECT_EQ(EFBIG, errno);
    // Far more than any disk here, far less than the cap.
    EXPECT_FALSE(large.admit(fd, 1ULL << 49));
    EXPECT_EQ(ENOSPC, errno);
}

// The engine stops at its output limit with its fatal error.
TEST(ExtractionBounds, EngineStopsAtItsOutputLimit) {
    const std::string member = archivetest::gzipMember(std::string(100000, 'x'), 0);
    std::string out;
    tGzip engine;
    engine.setNames("memory", "memory");
    engine.setInput(reinterpret_cast<const unsigned char*>(member.data()), member.size());
    engine.setOutput(&out);
    engine.setExpectedLength(50000);
    ASSERT_GE(engine.getMethod(), 0);
    EXPECT_THROW(engine.work(), int);
    EXPECT_LE(out.size(), 50000u);
}

// With the soft limit just above what is open, every archive descriptor would take one of the
// reserved ones: both formats refuse at their first open and write nothing.
TEST(ExtractionBounds, ArchiveDescriptorsRespectTheReserve) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("a.txt"), kText);
    ASSERT_TRUE(rudezAddFile(dir.file("a.rdz").c_str(), "", dir.file("a.txt").c_str()));
    ASSERT_EQ(0, zipCompressFiles(nullptr, dir.file("a.zip").c_str(), [&] {
                  tStringList list;
                  list.AddString(dir.file("a.txt").c_str());
                  return list;
              }(), (dir.path() + "/").c_str(), ""));
    std::filesystem::create_directories(dir.file("out"));

    struct rlimit saved {};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe) + kDescriptorReserve / 2;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &tight));
    const bool rudez = rudezExtractAll(dir.file("a.rdz").c_str(), "", dir.file("out").c_str());
    const int zip = zipExtractAll(nullptr, dir.file("a.zip").c_str(), dir.file("out").c_str(), "");
    errno = 0;
    const int refused = safeextract::openRegular(dir.file("a.txt").c_str(), O_RDONLY);
    const int cause = errno;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));

    EXPECT_FALSE(rudez);
    EXPECT_EQ(-102, zip);
    EXPECT_EQ(-1, refused);
    EXPECT_EQ(EMFILE, cause);
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("out")));
    EXPECT_TRUE(rudezExtractAll(dir.file("a.rdz").c_str(), "", dir.file("out").c_str()));
}

// The entry's file is the fourth descriptor an extraction holds (the archive, the destination,
// its copy for the entry's folder): with the limit where it alone would take one of the
// reserved ones, the extraction fails and leaves nothing, unnamed file or named; one more
// descriptor of room and it succeeds.
TEST(ExtractionBounds, TheEntryFileRespectsTheReserve) {
    testsupport::TempDir dir(true);
    for (bool named : {false, true}) {
        safeextract::ExtractionOptions options;
        options.unnamedFiles = !named;
        for (bool zip : {false, true}) {
            SCOPED_TRACE(std::string(zip ? "zip" : "RUDez") + (named ? ", named" : ", unnamed"));
            const std::string archive = dir.file(zip ? "a.zip" : "a.rdz");
            if (zip)
                writeFile(archive, archivetest::zipImage({archivetest::zipDeflated("a.txt", kText)}));
            else
                writeFile(archive, archivetest::rudezImage(2, "", {Member{
                                       archivetest::gzipMember(kText, 0), "a.txt", "a.txt",
                                       static_cast<uint32_t>(kText.size())}}));
            for (int room : {3, 4}) {
                const std::string out = dir.file("out" + std::to_string(room));
                std::filesystem::remove_all(out);
                std::filesystem::create_directories(out);
                struct rlimit saved {};
                ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
                // The reserve counts every open descriptor, inherited ones above the lowest free
                // number included.
                const auto open =
                    std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                  std::filesystem::directory_iterator()) -
                    1;
                struct rlimit tight = saved;
                tight.rlim_cur = static_cast<rlim_t>(open + room + kDescriptorReserve);
                ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &tight));
                const bool extracted =
                    zip ? zipExtractAll(nullptr, archive.c_str(), out.c_str(), "", options) == 0
                        : rudezExtractAll(archive.c_str(), "", out.c_str(), options);
                ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
                EXPECT_EQ(room == 4, extracted) << room;
                EXPECT_EQ(room == 4, std::filesystem::exists(out + "/a.txt")) << room;
                if (room == 3) {
                    EXPECT_TRUE(std::filesystem::is_empty(out));
                }
            }
        }
    }
}

// Every entry is admitted for its size against what the extraction may still write: with the
// cap lowered to 250,000 bytes, of three sound entries of 100,000 the third is refused before
// it is written (zip -1, RUDez false).
TEST(ExtractionBounds, TheEntryThatWouldPassTheCapIsRefused) {
    safeextract::ExtractionOptions lowered;
    lowered.outputCap = 250000;
    testsupport::TempDir dir(true);
    const std::string zeros(100000, '\0');
    std::vector<archivetest::ZipEntry> zipEntries;
    std::vector<Member> members;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        zipEntries.push_back(archivetest::zipDeflated(name, zeros));
        members.push_back({archivetest::gzipMember(zeros, 0), name, name,
                           static_cast<uint32_t>(zeros.size())});
    }
    writeFile(dir.file("c.zip"), archivetest::zipImage(zipEntries));
    writeFile(dir.file("c.rdz"), archivetest::rudezImage(2, "", members));
    std::filesystem::create_directories(dir.file("z"));
    EXPECT_EQ(
        -1, zipExtractAll(nullptr, dir.file("c.zip").c_str(), dir.file("z").c_str(), "", lowered));
    EXPECT_FALSE(rudezExtractAll(dir.file("c.rdz").c_str(), "", dir.file("r").c_str(), lowered));
    for (const char* folder : {"z", "r"}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file(folder)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ((std::vector<std::string>{"a.bin", "b.bin"}), names);
    }
}

// A member read as its RUDez entry gives its length: exactly that length is decoded; a longer
// member stops at the length, a shorter one fails at its end; for every format a member may
// hold.
TEST(ExtractionBounds, AMemberIsHeldToItsEntrysLength) {
    const std::string text = "held to the length of its entry, held to the length of its entry\n";
    const std::string lzh = archivetest::lzhExpand({{'a', 0, 0}, {-1, 200, 1}});
    struct Format {
        const char* format;
        std::string bytes;
        std::string content;
    };
    const std::vector<Format> members = {
        {"gzip", archivetest::gzipMember(text, 0), text},
        {"pack", archivetest::packEncode(text), text},
        {"lzh", archivetest::lzhEncode({{'a', 0, 0}, {-1, 200, 1}}), lzh},
    };
    for (const Format& m : members) {
        SCOPED_TRACE(m.format);
        const auto* bytes = reinterpret_cast<const unsigned char*>(m.bytes.data());
        struct Row {
            uint64_t length;
            int answer;
        };
        for (const Row& row : {Row{m.content.size(), 0}, Row{m.content.size() - 1, 1},
                               Row{10, 1}, Row{m.content.size() + 1, 1}}) {
            SCOPED_TRACE(row.length);
            std::string out;
            EXPECT_EQ(row.answer, gzipDecodeEntryMemory(bytes, m.bytes.size(), row.length, &out));
            EXPECT_LE(out.size(), row.length);
            if (row.answer == 0) {
                EXPECT_EQ(m.content, out);
            }
        }
    }
}
