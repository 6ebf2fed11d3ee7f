// A source of 4 GiB and more takes Zip64 records: what we write is read by unzip and python3's
// zipfile with its whole size. The source is sparse, so it costs no disk; the archive of its
// zeros is a few MiB. Skipped only where the temporary folder has less room (a failure under
// ONDREL_REQUIRE_ALL=1).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <zlib.h>

#include "archives.h"
#include "archivetest.h"
#include "filecompress.h"
#include "list.h"
#include "requiredskip.h"
#include "testsupport.h"

namespace {

constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 4096; // past 0xffffffff
const std::string kTail = "end of the big file\n";

} // namespace

TEST(Zip64, AFourGiBSourceIsReadWholeByUnzipAndPython) {
    testsupport::TempDir dir(true);
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &disk), 0);
    const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    if (free < (std::uint64_t{256} << 20))
        ONDREL_SKIP_UNLESS_REQUIRED() << "needs 256 MiB free in " << dir.path() << ", has "
                                      << (free >> 20) << " MiB";

    // Zeros (a hole) and a line at the very end, past the 32-bit sizes.
    const std::string big = dir.file("big.bin");
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const off_t at = static_cast<off_t>(kSize - kTail.size());
    ASSERT_EQ(::pwrite(fd, kTail.data(), kTail.size(), at), static_cast<ssize_t>(kTail.size()));
    ASSERT_EQ(::close(fd), 0);

    tStringList files;
    files.AddString(big.c_str());
    const std::string archive = dir.file("big.zip");
    ASSERT_EQ(zipCompressFiles(nullptr, archive.c_str(), files, (dir.path() + "/").c_str(), ""), 0);
    // The zeros deflate over 1,000 times smaller.
    EXPECT_LT(std::filesystem::file_size(archive) * 1000, kSize);

    // The directory holds the whole size, and the CRC of every byte: the zeros and then the
    // line, reckoned here without reading 4 GiB.
    const std::string zeros(1 << 20, '\0');
    auto crcOf = [](const std::string& bytes, std::size_t length) {
        return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(length));
    };
    const uLong megabyteCrc = crcOf(zeros, zeros.size());
    uLong wholeCrc = crc32(0, nullptr, 0);
    for (std::uint64_t left = kSize - kTail.size(); left > 0;) {
        const std::size_t piece =
            left < zeros.size() ? static_cast<std::size_t>(left) : zeros.size();
        wholeCrc =
            crc32_combine(wholeCrc, piece == zeros.size() ? megabyteCrc : crcOf(zeros, piece),
                          static_cast<z_off_t>(piece));
        left -= piece;
    }
    wholeCrc =
        crc32_combine(wholeCrc, crcOf(kTail, kTail.size()), static_cast<z_off_t>(kTail.size()));
    int status = -1;
    const std::string listed = testsupport::runOutput(
        archivetest::python3() + " -c " +
            archivetest::quoted("import sys, zipfile\n"
                                "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                "    print(i.filename, i.file_size, i.CRC)\n") +
            " " + archivetest::quoted(archive) + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << listed;
    EXPECT_EQ(listed, "big.bin " + std::to_string(kSize) + " " + std::to_string(wholeCrc) + "\n");
    // Every byte inflates to that CRC.
    std::string tested;
    EXPECT_EQ(testsupport::run("unzip -t " + archivetest::quoted(archive), tested), 0) << tested;
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
}

// Zip64 sizes of either form in the central header: the uncompressed size alone in the extra
// field (as our writer and python's give it while the compressed data stay under 4 GiB), or
// both sizes there (as for compressed data of 4 GiB or more). The entry's data are read for
// the compressed size of its header or of its extra field, neither short of it nor past it,
// from a file and from memory. The entry is small: only the form of the fields matters.
TEST(Zip64, EitherFormOfTheCentralSizesIsListedAndExtracted) {
    testsupport::TempDir dir(true);
    const archivetest::Zeros zeros = archivetest::deflatedZeros(3 << 20);
    for (bool compressedInExtra : {false, true}) {
        SCOPED_TRACE(compressedInExtra ? "both sizes in the extra field"
                                       : "the uncompressed size in the extra field");
        const std::string image = archivetest::zip64Image("z.bin", zeros, compressedInExtra);
        const std::string archive = dir.file(compressedInExtra ? "both.zip" : "one.zip");
        testsupport::writeFile(archive, image);
        // python's zipfile reads the fixture so.
        EXPECT_EQ(testsupport::runOutput(
                      archivetest::python3() + " -c " +
                      archivetest::quoted("import sys, zipfile\n"
                                          "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                          "    print(i.file_size, i.compress_size, i.CRC)\n") +
                      " " + archivetest::quoted(archive) + " 2>&1"),
                  std::to_string(zeros.size) + " " + std::to_string(zeros.deflated.size()) + " " +
                      std::to_string(zeros.crc) + "\n");

        const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
        tStringList list;
        EXPECT_EQ(zipListMemory(bytes, image.size(), &list), 0);
        ASSERT_EQ(list.GetCount(), 2);
        EXPECT_STREQ(list.GetString(1), std::to_string(zeros.size).c_str());
        EXPECT_EQ(zipTestMemory(bytes, image.size(), nullptr), 0);
        const std::string out = dir.file(compressedInExtra ? "both" : "one");
        std::filesystem::create_directories(out);
        EXPECT_EQ(zipExtractAll(nullptr, archive.c_str(), out.c_str(), ""), 0);
        EXPECT_EQ(std::filesystem::file_size(out + "/z.bin"), zeros.size);
    }
}
