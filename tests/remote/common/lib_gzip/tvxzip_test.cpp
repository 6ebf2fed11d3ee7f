// RUDez archives written and read in a lower-case folder (the case option folds every name),
// checked byte by byte and with the real gzip.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archives.h"
#include "archivetest.h"
#include "forgedlines.h"
#include "tvxzip.h"
#include "testsupport.h"

using archivetest::Member;
using archivetest::quoted;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Fails the test quickly instead of hanging when an open or a read would block.
class Watchdog {
public:
    // alarm delivers SIGALRM after the given seconds, and its default action ends the process, so
    // a blocked call fails the run instead of hanging it. alarm(0) in the destructor cancels the
    // alarm. A process has only one pending alarm, so a second Watchdog would replace the first.
    explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
    ~Watchdog() { ::alarm(0); }
};

// Opens or creates the archive with the password and queues the file under an empty prefix. It
// returns true only if both the queueing and the write succeed, and DoCompress is skipped when
// ZipAdd fails. Passing 0 keeps the source file, as DeleteAfterRemovesOnlyTheCompressedSource
// shows with 1. Passing 1 stores only the base name, as AddRefusals shows.
bool addAndWrite(const std::string& archive, const std::string& file, const char* password = "") {
    tRUDez rudez(archive.c_str(), password, 1);
    tString prefix;
    tString name(file.c_str());
    return rudez.ZipAdd(prefix, name, 0, 1) && rudez.DoCompress();
}

// Returns the member's bytes from its start offset up to, but not including, its end offset, as
// the directory records them.
std::string cut(const std::string& bytes, const sZipFile* entry) {
    return bytes.substr(entry->start, entry->end - entry->start);
}

} // namespace

TEST(RUDez, DirectoryBytesForATxt) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("a.txt"), "hello");
    ASSERT_TRUE(addAndWrite(dir.file("arc.rdz"), dir.file("a.txt")));
    const std::string bytes = readFile(dir.file("arc.rdz"));
    // Checked first so that the substr calls below index inside the file.
    ASSERT_GT(bytes.size(), 48u);
    EXPECT_EQ(std::string("\x44\x42\x41\x40\0\0\0\0", 8), bytes.substr(0, 8));
    // The directory of this one-entry archive fills the last 44 bytes of the file. aTxtDirectory
    // builds the expected bytes from the offset where that directory starts.
    const std::size_t e = bytes.size() - 44;
    EXPECT_EQ(archivetest::aTxtDirectory(static_cast<uint32_t>(e)), bytes.substr(e));
    // The member begins right after the first 8 bytes, with the gzip magic bytes 1f 8b and
    // compression method 8 (deflate).
    EXPECT_EQ(std::string("\x1f\x8b\x08\x08", 4), bytes.substr(8, 4));
}

TEST(RUDez, EachMemberCutOutPassesGzip) {
    testsupport::TempDir dir(true);
    // The four contents are an empty file, a short line, 100000 random bytes that deflate barely
    // shrinks and 70000 copies of one byte that shrink far.
    const std::vector<std::string> contents = {
        "", "first file\n", testsupport::randomBytes(100000, 4), std::string(70000, 'z')};
    const std::string archive = dir.file("arc.rdz");
    {
        // The writer lives in its own scope, so it is destroyed before the archive is opened again
        // for reading.
        tRUDez rudez(archive.c_str(), "", 1);
        for (std::size_t i = 0; i < contents.size(); ++i) {
            const std::string name = dir.file("f" + std::to_string(i) + ".dat");
            writeFile(name, contents[i]);
            tString prefix;
            tString file(name.c_str());
            ASSERT_TRUE(rudez.ZipAdd(prefix, file, 0, 1));
        }
        ASSERT_TRUE(rudez.DoCompress());
    }
    tRUDez rudez(archive.c_str(), "", 1);
    ASSERT_FALSE(rudez.HasError());
    ASSERT_EQ(4, rudez.Count());
    const std::string bytes = readFile(archive);
    for (int i = 0; i < rudez.Count(); ++i) {
        // A member cut out by its directory offsets must be a complete gzip file on its own, since
        // the external gzip both tests it and decompresses it.
        writeFile(dir.file("m.gz"), cut(bytes, rudez.Entry(i)));
        EXPECT_EQ(0, testsupport::run("gzip -t " + quoted(dir.file("m.gz")))) << i;
        int status = -1;
        EXPECT_TRUE(contents[i] ==
                    testsupport::runOutput("gzip -dc " + quoted(dir.file("m.gz")), &status));
        // The directory's fileSize is the original length, for example 0 for the empty first file.
        EXPECT_EQ(contents[i].size(), rudez.Entry(i)->fileSize);
    }
    ASSERT_TRUE(rudez.Extract(dir.file("out").c_str()));
    for (std::size_t i = 0; i < contents.size(); ++i)
        EXPECT_TRUE(contents[i] == readFile(dir.file("out/f" + std::to_string(i) + ".dat")));
}

TEST(RUDez, VersionOneArchiveIsReadAndAppended) {
    testsupport::TempDir dir(true);
    const std::string archive = dir.file("old.rdz");
    // Each Member gives the compressed bytes, a name, a stored path and the original size. Here
    // the paths are empty, and the sizes 3 and 7 match "one" and "two two".
    const std::vector<Member> members = {
        {archivetest::gzipMember("one", 0x08), "one.txt", "", 3},
        {archivetest::gzipMember("two two", 0), "two.txt", "", 7},
    };
    // Version 1 builds the older layout, which the reader must still open and extract.
    const std::string image = archivetest::rudezImage(1, "", members);
    writeFile(archive, image);
    {
        tRUDez rudez(archive.c_str(), "", 1);
        ASSERT_FALSE(rudez.HasError());
        ASSERT_EQ(2, rudez.Count());
        EXPECT_STREQ("", rudez.Entry(0)->path.c_str());
        ASSERT_TRUE(rudez.Extract(dir.file("v1").c_str()));
        EXPECT_EQ("one", readFile(dir.file("v1/one.txt")));
        EXPECT_EQ("two two", readFile(dir.file("v1/two.txt")));
    }
    tRUDez reread(archive.c_str(), "", 1);
    // The end offset of the last old member is read before appending, so the new member's position
    // can be checked against it.
    const int32_t oldEnd = reread.Entry(1)->end;
    writeFile(dir.file("three.txt"), "three");
    ASSERT_TRUE(addAndWrite(archive, dir.file("three.txt")));
    const std::string appended = readFile(archive);
    EXPECT_EQ(std::string("\x44\x42\x41\x40", 4), appended.substr(0, 4));
    // The byte at the old end keeps its value; the new member starts one past it.
    EXPECT_EQ(image[oldEnd], appended[oldEnd]);
    tRUDez after(archive.c_str(), "", 1);
    ASSERT_FALSE(after.HasError());
    ASSERT_EQ(3, after.Count());
    EXPECT_EQ(oldEnd + 1, after.Entry(2)->start);
    EXPECT_STREQ("", after.Entry(0)->path.c_str()); // written back as a path of one 0 byte
    EXPECT_STREQ("three.txt", after.Entry(2)->path.c_str());
    ASSERT_TRUE(after.Extract(dir.file("v2").c_str()));
    EXPECT_EQ("one", readFile(dir.file("v2/one.txt")));
    EXPECT_EQ("three", readFile(dir.file("v2/three.txt")));
}

TEST(RUDez, Passwords) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("p.txt"), "protected");
    ASSERT_TRUE(addAndWrite(dir.file("with.rdz"), dir.file("p.txt"), "secretpassword"));
    ASSERT_TRUE(addAndWrite(dir.file("without.rdz"), dir.file("p.txt"), ""));
    // The archive must not hold the password as plain text anywhere.
    EXPECT_EQ(std::string::npos, readFile(dir.file("with.rdz")).find("secretpassword"));
    struct Case {
        const char* archive;
        const char* password;
        bool accepted;
    };
    // For the protected archive, a one-letter change, an empty password and a null password are
    // all refused. For the unprotected one, empty and null are accepted alike, and any other
    // password is refused.
    const std::vector<Case> cases = {
        {"with.rdz", "secretpassword", true},
        {"with.rdz", "secretpasswore", false},
        {"with.rdz", "", false},
        {"with.rdz", nullptr, false},
        {"without.rdz", "", true},
        {"without.rdz", nullptr, true},
        {"without.rdz", "x", false},
    };
    for (const Case& c : cases) {
        // The constructor takes the password, and a refusal shows as HasError. Extract then
        // returns 0 and writes nothing.
        tRUDez rudez(dir.file(c.archive).c_str(), c.password, 1);
        EXPECT_EQ(!c.accepted, rudez.HasError())
            << c.archive << " " << (c.password ? c.password : "null");
        // Accepted and refused runs extract to different folders, so a file left by an accepted
        // run cannot hide a write made by a refused run.
        const std::string out = dir.file(std::string("out-") + (c.accepted ? "y" : "n"));
        EXPECT_EQ(c.accepted, rudez.Extract(out.c_str()) != 0);
        if (!c.accepted) {
            EXPECT_EQ(std::string("Invalid password on file ") + dir.file(c.archive) + ".",
                      rudez.ErrorText().c_str());
            EXPECT_FALSE(std::filesystem::exists(out + "/p.txt"));
        }
    }
    // A refused archive is never written.
    const std::string before = readFile(dir.file("with.rdz"));
    writeFile(dir.file("q.txt"), "more");
    // The wrong password makes the reopen fail inside addAndWrite, so nothing is queued or written
    // and the file keeps every byte.
    EXPECT_FALSE(addAndWrite(dir.file("with.rdz"), dir.file("q.txt"), "wrong"));
    EXPECT_EQ(before, readFile(dir.file("with.rdz")));
}

// The engine throws at the CRC, after writing every byte: the fresh file goes, and the file
// at the entry's name keeps what it held.
TEST(RUDez, DamagedMemberThrowsAndKeepsTheFileItWouldReplace) {
    testsupport::TempDir dir(true);
    const std::string content = testsupport::randomBytes(50000, 5) + std::string(50000, 'a');
    Member member{archivetest::gzipMember(content, 0), "d.bin", "d.bin",
                  static_cast<uint32_t>(content.size())};
    // A gzip trailer ends with four CRC bytes and then four length bytes, so the fifth byte from
    // the end is in the CRC. The data inflates fully, and only the final check fails.
    member.bytes[member.bytes.size() - 5] ^= 0x10; // CRC
    writeFile(dir.file("d.rdz"), archivetest::rudezImage(2, "", {member}));
    std::filesystem::create_directories(dir.file("out"));
    writeFile(dir.file("out/d.bin"), "precious content");
    {
        tRUDez rudez(dir.file("d.rdz").c_str(), "", 1);
        // The damage reaches the caller as a thrown int, not as a false result. The scope ends the
        // reader before the files are checked.
        EXPECT_THROW(rudez.Extract(dir.file("out").c_str()), int);
    }
    EXPECT_EQ("precious content", readFile(dir.file("out/d.bin")));
    // Exactly one name is left in out: the kept d.bin, with no partly written file beside it.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.file("out")),
                               std::filesystem::directory_iterator()));
    // The convenience function turns the same damage into false instead of passing the throw on,
    // and the destination folder it makes stays empty.
    EXPECT_FALSE(rudezExtractAll(dir.file("d.rdz").c_str(), "", dir.file("out2").c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("out2")));
}

// An entry's output stops at the size its directory gives. Under a file size limit of 64 KiB,
// past which the system ends the process, an entry that gives 10 bytes over a member of
// 8 MiB (deflate or LZW) fails as damaged with nothing written past its size; one whose
// member yields more or less than its size fails the same way; the file each would replace is
// kept and nothing is left beside it, while a true entry is written.
TEST(RUDez, AnEntryWritesNoMoreThanItsSize) {
    testsupport::TempDir dir(true);
    // Eight MiB of zeros compress to a small member, so an entry size of 10 lets that member
    // expand far past its entry.
    writeFile(dir.file("many.bin"), std::string(8 << 20, '\0'));
    const std::string few(40000, 'f');
    int status = -1;
    const std::string lzw =
        testsupport::runOutput("compress -c -f " + quoted(dir.file("many.bin")), &status);
    ASSERT_EQ(0, status);
    const std::string deflated = archivetest::gzipMember(readFile(dir.file("many.bin")), 0);
    std::filesystem::remove(dir.file("many.bin"));
    struct Row {
        const char* what;
        std::string member;
        uint32_t size;
        bool written;
    };
    const std::vector<Row> rows = {
        {"10 bytes over 8 MiB of deflate", deflated, 10, false},
        {"10 bytes over 8 MiB of LZW", lzw, 10, false},
        {"one byte more than its member", archivetest::gzipMember(few, 0), 40001, false},
        {"one byte less than its member", archivetest::gzipMember(few, 0), 39999, false},
        {"its member's size", archivetest::gzipMember(few, 0), 40000, true},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string folder = dir.file("out" + std::to_string(i));
        std::filesystem::create_directories(folder);
        // Each folder starts with keep.bin holding known text. The entry of the same name must
        // replace it only when the entry extracts correctly.
        writeFile(folder + "/keep.bin", "precious content");
        writeFile(dir.file(std::to_string(i) + ".rdz"),
                  archivetest::rudezImage(
                      2, "", {Member{rows[i].member, "keep.bin", "keep.bin", rows[i].size}}));
    }
    // The child answers 0, or 1 + the index of the first row that went wrong.
    const int answer = testsupport::statusInChild(
        [&] {
            // A write past 64 KiB raises SIGXFSZ. The true 40000-byte entry fits under that limit,
            // and the 8 MiB outputs do not. The core limit of 0 keeps an ended child from dumping
            // core.
            const struct rlimit size = {64 * 1024, 64 * 1024};
            const struct rlimit core = {0, 0};
            // The engine's console lines go nowhere: a long output file would pass the limit.
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            // Any setup failure answers 100, which matches no row.
            if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
                ::setrlimit(RLIMIT_FSIZE, &size) != 0 || ::setrlimit(RLIMIT_CORE, &core) != 0)
                return 100;
            // With the default action, a write past the limit ends the child. If SIGXFSZ were
            // ignored, the write would only fail with EFBIG.
            std::signal(SIGXFSZ, SIG_DFL);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const std::string folder = dir.file("out" + std::to_string(i));
                const bool extracted = rudezExtractAll(
                    dir.file(std::to_string(i) + ".rdz").c_str(), "", folder.c_str());
                const std::string kept = readFile(folder + "/keep.bin");
                const auto names = std::distance(std::filesystem::directory_iterator(folder),
                                                 std::filesystem::directory_iterator());
                // A row passes when the extraction result matches, the folder holds one name, and
                // keep.bin changed exactly when the row expects a write. For the true row:
                // extraction succeeds, one name is left, and keep.bin holds 40000 'f's, so every
                // check passes.
                if (extracted != rows[i].written || names != 1 ||
                    (kept == "precious content") == rows[i].written)
                    return static_cast<int>(i) + 1;
            }
            return 0;
        },
        false);
    // A child ended by a signal answers -1, which is the case where an entry wrote past the limit.
    EXPECT_EQ(0, answer) << (answer > 0 && answer <= static_cast<int>(rows.size())
                                 ? rows[answer - 1].what
                                 : "the child was ended (-1): an entry wrote past its size");
}

// A file that changes between ZipAdd and DoCompress is stored as it was read: its directory
// entry gives the size of the member, so it extracts.
TEST(RUDez, AFileThatChangedSinceItWasQueuedIsStoredAsItWasRead) {
    testsupport::TempDir dir(true);
    struct Row {
        const char* what;
        std::string then;
        std::string now;
    };
    const std::vector<Row> rows = {
        {"grew", "queued", "queued, then grown"},
        {"shrank", "queued, then cut", "queued"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string archive = dir.file(std::string(row.what) + ".rdz");
        writeFile(dir.file("g.txt"), row.then);
        {
            tRUDez rudez(archive.c_str(), "", 1);
            tString prefix;
            tString name(dir.file("g.txt").c_str());
            ASSERT_TRUE(rudez.ZipAdd(prefix, name, 0, 1));
            // The file is rewritten between ZipAdd and DoCompress, so its size when queued differs
            // from the bytes DoCompress reads.
            writeFile(dir.file("g.txt"), row.now);
            ASSERT_TRUE(rudez.DoCompress());
        }
        tRUDez rudez(archive.c_str(), "", 1);
        ASSERT_EQ(1, rudez.Count());
        // The entry's size follows the bytes read at DoCompress. For the "shrank" row that is 6,
        // the length of "queued".
        EXPECT_EQ(row.now.size(), rudez.Entry(0)->fileSize);
        const std::string out = dir.file(std::string("out-") + row.what);
        ASSERT_TRUE(rudez.Extract(out.c_str()));
        EXPECT_EQ(row.now, readFile(out + "/g.txt"));
    }
}

// A file that grew past what the size field holds after it was queued (4 GiB of zeros, a
// sparse file: it costs no disk, but all of it is read) fails the run, and the new archive is
// removed.
TEST(RUDez, AFileThatGrewPastFourGiBSinceItWasQueuedFailsTheRun) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("g.txt"), "queued");
    tRUDez rudez(dir.file("past.rdz").c_str(), "", 1);
    tString prefix;
    tString name(dir.file("g.txt").c_str());
    ASSERT_TRUE(rudez.ZipAdd(prefix, name, 0, 1));
    // truncate extends the file to 2^32 bytes, one past what a 32-bit size holds, without writing
    // any data.
    ASSERT_EQ(0, ::truncate(dir.file("g.txt").c_str(), static_cast<off_t>(1) << 32));
    EXPECT_FALSE(rudez.DoCompress());
    EXPECT_FALSE(std::filesystem::exists(dir.file("past.rdz")));
}

// A file of 4 GiB, whose size the directory's 32-bit field cannot hold, is refused before a
// byte of it is read (the process's read count), and no archive is made. The file is sparse:
// it costs no disk.
TEST(RUDez, AFileOfFourGiBIsRefusedUnread) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("big.bin"), "");
    ASSERT_EQ(0, ::truncate(dir.file("big.bin").c_str(), static_cast<off_t>(1) << 32));
    // rchar in /proc/self/io counts the bytes this process received from read calls. The lambda
    // answers 0 when that line is missing.
    auto bytesRead = [] {
        const std::string io = readFile("/proc/self/io");
        const std::size_t at = io.find("rchar: ");
        return at == std::string::npos ? 0ULL : std::stoull(io.substr(at + 7));
    };
    const unsigned long long before = bytesRead();
    EXPECT_FALSE(rudezAddFile(dir.file("big.rdz").c_str(), "", dir.file("big.bin").c_str()));
    // Reading the file would add 4 GiB to the count, so less than 1 MiB shows it was refused
    // unread.
    EXPECT_LT(bytesRead() - before, 1ULL << 20);
    EXPECT_FALSE(std::filesystem::exists(dir.file("big.rdz")));
}

TEST(RUDez, HeaderCrcMemberIsRefusedThoughGzipTakesIt) {
    testsupport::TempDir dir(true);
    const Member member{archivetest::gzipMember("crc16", 0x0a), "h.txt", "h.txt", 5};
    writeFile(dir.file("h.rdz"), archivetest::rudezImage(2, "", {member}));
    tRUDez rudez(dir.file("h.rdz").c_str(), "", 1);
    writeFile(dir.file("m.gz"), cut(readFile(dir.file("h.rdz")), rudez.Entry(0)));
    // gzip accepts this member, so the refusal that follows comes from the archive's own reader.
    ASSERT_EQ(0, testsupport::run("gzip -t " + quoted(dir.file("m.gz"))));
    EXPECT_FALSE(rudez.Extract(dir.file("out").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/h.txt")));
}

TEST(RUDez, MembersOfEveryReadableFormat) {
    testsupport::TempDir dir(true);
    const std::string text = "zip magic member, zip magic member, zip magic member\n";
    writeFile(dir.file("z.txt"), text);
    writeFile(dir.file("y.txt"), "second");
    // The system zip and compress tools build a one-entry zip, a two-entry zip and an LZW file of
    // z.txt.
    ASSERT_EQ(0, testsupport::run("cd " + quoted(dir.path()) +
                                  " && zip -q one.zip z.txt && zip -q two.zip z.txt y.txt && "
                                  "compress -c -f z.txt > z.z"));
    struct Case {
        const char* what;
        std::string member;
        bool extracted;
    };
    const std::vector<Case> cases = {
        {"zip", readFile(dir.file("one.zip")), true},
        {"zip of two", readFile(dir.file("two.zip")), false},
        {"lzw", readFile(dir.file("z.z")), true},
        {"pack", archivetest::packEncode(text), true},
        {"lzh", archivetest::lzhEncode({{'z', 0, 0}, {'i', 0, 0}, {'p', 0, 0}}), true},
    };
    for (const Case& c : cases) {
        const std::string expected = std::string(c.what) == "lzh" ? std::string("zip") : text;
        // The entry's size is the length of the expected output, so each member that extracts
        // passes the size check.
        const Member member{c.member, "m.txt", "m.txt", static_cast<uint32_t>(expected.size())};
        writeFile(dir.file("f.rdz"), archivetest::rudezImage(2, "", {member}));
        tRUDez rudez(dir.file("f.rdz").c_str(), "", 1);
        // Each case extracts into its own folder, named by the case's position in the vector.
        const std::string out = dir.file(std::string("out-") + std::to_string(&c - &cases[0]));
        EXPECT_EQ(c.extracted, rudez.Extract(out.c_str()) != 0) << c.what;
        // A refused member (the zip of two entries) leaves no file: an entry is kept only
        // when it was extracted.
        if (c.extracted)
            EXPECT_EQ(expected, readFile(out + "/m.txt")) << c.what;
        else
            EXPECT_TRUE(std::filesystem::is_empty(out)) << c.what;
    }
}

TEST(RUDez, FailedAppendLeavesTheArchiveByteIdentical) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("a.txt"), "kept content");
    const std::string archive = dir.file("keep.rdz");
    ASSERT_TRUE(addAndWrite(archive, dir.file("a.txt")));
    const std::string before = readFile(archive);
    {
        tRUDez rudez(archive.c_str(), "", 1);
        tString prefix;
        tString mem("/proc/self/mem");
        ASSERT_TRUE(rudez.ZipAdd(prefix, mem, 0, 1)); // regular, but every read fails
        // The failing read reaches the caller as a thrown int from DoCompress.
        EXPECT_THROW(rudez.DoCompress(), int);
    }
    // The archive is unchanged even though the append failed partway through.
    EXPECT_EQ(before, readFile(archive));
    // The convenience function gives false for the same failure instead of throwing.
    EXPECT_FALSE(rudezAddFile(archive.c_str(), "", "/proc/self/mem"));
    EXPECT_EQ(before, readFile(archive));
    // A new archive that fails is removed.
    EXPECT_FALSE(rudezAddFile(dir.file("new.rdz").c_str(), "", "/proc/self/mem"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.rdz")));
}

TEST(RUDez, FifoAndDevicesAreRefusedAtOnce) {
    testsupport::TempDir dir(true);
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0600));
    Watchdog watchdog(20);
    const std::string archive = dir.file("f.rdz");
    for (const std::string& source :
         {dir.file("fifo"), std::string("/dev/zero"), std::string("/dev/null"), dir.path()}) {
        tRUDez rudez(archive.c_str(), "", 1);
        tString prefix;
        tString name(source.c_str());
        EXPECT_FALSE(rudez.ZipAdd(prefix, name, 0, 1)) << source;
        EXPECT_FALSE(rudez.DoCompress()); // no entries: the file is never made
    }
    EXPECT_FALSE(std::filesystem::exists(archive));
    // A FIFO or a device named as the archive is no archive.
    writeFile(dir.file("a.txt"), "a");
    // Named as the archive, the FIFO is refused before anything is read or written.
    EXPECT_FALSE(rudezAddFile(dir.file("fifo").c_str(), "", dir.file("a.txt").c_str()));
    EXPECT_FALSE(rudezExtractAll(dir.file("fifo").c_str(), "", dir.file("o").c_str()));
    EXPECT_FALSE(rudezExtractAll("/dev/zero", "", dir.file("o").c_str()));
}

TEST(RUDez, AddRefusals) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("a.txt"), "a");
    const std::string archive = dir.file("r.rdz");
    ASSERT_TRUE(addAndWrite(archive, dir.file("a.txt")));
    tRUDez rudez(archive.c_str(), "", 1);
    tString prefix;
    tString self(archive.c_str());
    EXPECT_FALSE(rudez.ZipAdd(prefix, self, 0, 1)); // the archive itself
    tString missing(dir.file("missing.txt").c_str());
    EXPECT_FALSE(rudez.ZipAdd(prefix, missing, 0, 1));
    // The bare name matches the path already listed when it is stored as given, which is what
    // passing 0 does.
    tString existing("a.txt");
    EXPECT_FALSE(rudez.ZipAdd(prefix, existing, 0, 0)); // path already listed
    // With the name only, the same file is queued again.
    tString again(dir.file("a.txt").c_str());
    EXPECT_TRUE(rudez.ZipAdd(prefix, again, 0, 1));
    // A stored path over 1,023 bytes is refused, never cut.
    std::string deep = dir.path();
    // Each step adds 201 bytes, so the loop ends with a path of at least 1100 bytes, over the
    // 1,023-byte limit.
    while (deep.size() < 1100)
        deep += "/" + std::string(200, 'd');
    std::filesystem::create_directories(deep);
    writeFile(deep + "/x.txt", "x");
    tString longPath((deep + "/x.txt").c_str());
    EXPECT_FALSE(rudez.ZipAdd(prefix, longPath, 0, 0));
    // Stored by base name, the path is only "x.txt", which fits.
    EXPECT_TRUE(rudez.ZipAdd(prefix, longPath, 0, 1)); // its base name fits
}

TEST(RUDez, UnreadableOrForeignArchivesAreNeverOverwritten) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("a.txt"), "a");
    writeFile(dir.file("notes.rdz"), "plain text, not an archive");
    EXPECT_FALSE(rudezAddFile(dir.file("notes.rdz").c_str(), "", dir.file("a.txt").c_str()));
    EXPECT_EQ("plain text, not an archive", readFile(dir.file("notes.rdz")));
    tRUDez bad(dir.file("notes.rdz").c_str(), "", 1);
    EXPECT_TRUE(bad.HasError());
    // A file without the archive signature is refused, with this exact text naming the file.
    EXPECT_EQ("Signature invalid(1) on file " + dir.file("notes.rdz") + ".",
              bad.ErrorText().c_str());
    // A folder named like an archive is refused as a target for adding.
    std::filesystem::create_directory(dir.file("folder.rdz"));
    EXPECT_FALSE(rudezAddFile(dir.file("folder.rdz").c_str(), "", dir.file("a.txt").c_str()));
    // Under 4 bytes counts as new.
    writeFile(dir.file("tiny.rdz"), "ab");
    EXPECT_TRUE(rudezAddFile(dir.file("tiny.rdz").c_str(), "", dir.file("a.txt").c_str()));
    EXPECT_TRUE(rudezExtractAll(dir.file("tiny.rdz").c_str(), "", dir.file("t").c_str()));
    EXPECT_EQ("a", readFile(dir.file("t/a.txt")));
}

TEST(RUDez, ExtractionRulesOfTargets) {
    testsupport::TempDir dir(true);
    // Two entries share a name, and the later one wins. A deep path makes its folders. A backslash
    // becomes a folder separator. An upper-case name is written in lower case.
    const std::vector<Member> members = {
        {archivetest::gzipMember("first", 0), "same.txt", "same.txt", 5},
        {archivetest::gzipMember("second", 0), "same.txt", "same.txt", 6},
        {archivetest::gzipMember("deep", 0), "deep.txt", "sub/dir/deep.txt", 4},
        {archivetest::gzipMember("back", 0), "b.txt", "win\\b.txt", 4},
        {archivetest::gzipMember("upper", 0), "UP.TXT", "UP.TXT", 5},
    };
    writeFile(dir.file("t.rdz"), archivetest::rudezImage(2, "", members));
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    // An existing file at an entry's target is replaced.
    writeFile(out + "/same.txt", "existing file is replaced");
    ASSERT_TRUE(rudezExtractAll(dir.file("t.rdz").c_str(), "", out.c_str()));
    EXPECT_EQ("second", readFile(out + "/same.txt"));
    EXPECT_EQ("deep", readFile(out + "/sub/dir/deep.txt"));
    EXPECT_EQ("back", readFile(out + "/win/b.txt"));
    EXPECT_EQ("upper", readFile(out + "/up.txt"));
    // With or without the final slash, and into missing folders.
    ASSERT_TRUE(rudezExtractAll(dir.file("t.rdz").c_str(), "", (dir.file("new/a") + "/").c_str()));
    EXPECT_EQ("deep", readFile(dir.file("new/a/sub/dir/deep.txt")));
    // An empty destination fails, without ending the caller.
    EXPECT_FALSE(rudezExtractAll(dir.file("t.rdz").c_str(), "", ""));
}

TEST(RUDez, ListAndNames) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("a.txt"), "a");
    // A missing archive opens with no entries, and List then returns false.
    tRUDez empty(dir.file("none.rdz").c_str(), "", 1);
    EXPECT_FALSE(empty.List());
    ASSERT_TRUE(addAndWrite(dir.file("l.rdz"), dir.file("a.txt")));
    tRUDez rudez(dir.file("l.rdz").c_str(), "", 1);
    EXPECT_TRUE(rudez.List());
    tString name;
    // GetNameFile takes an index. Indexes past the last entry and below 0 both give false.
    EXPECT_TRUE(rudez.GetNameFile(0, name));
    EXPECT_STREQ("a.txt", name.c_str());
    EXPECT_FALSE(rudez.GetNameFile(1, name));
    EXPECT_FALSE(rudez.GetNameFile(-1, name));
}

// An entry's name comes with the archive, from outside: the listing shows it escaped.
TEST(RUDez, ListShowsEntryNamesEscaped) {
    testsupport::TempDir dir(true);
    for (const char end : {'\n', '\r'}) {
        // Lower case: the archive stores names folded.
        std::string entry = "a" + forgedlines::forged(end);
        std::transform(entry.begin(), entry.end(), entry.begin(), ::tolower);
        writeFile(dir.file(entry), "a");
        const std::string archive = dir.file(end == '\n' ? "n.rdz" : "r.rdz");
        ASSERT_TRUE(addAndWrite(archive, dir.file(entry)));
        tRUDez rudez(archive.c_str(), "", 1);
        // The listing goes to stdout, which is captured so the escaped name can be searched for.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(rudez.List());
        const std::string listing = testing::internal::GetCapturedStdout();
        // forgedlines::escaped gives the form the listing must print. noForgedLine checks that the
        // name's line end did not start a line of its own in the listing.
        EXPECT_NE(listing.find("File name " + forgedlines::escaped(entry) + " - original size 1"),
                  std::string::npos)
            << listing;
        EXPECT_TRUE(forgedlines::noForgedLine(listing));
    }
}

TEST(RUDez, MemoryWrappersOverZlib) {
    const std::string text(5000, 'w');
    char packed[6000];
    unsigned int packedLength = sizeof packed;
    // The 6000-byte buffers hold the compressed form and the restored 5000 bytes, and 9 is the
    // compression level.
    ASSERT_EQ(0, ap_compress2(packed, &packedLength, text.data(), text.size(), 9));
    char back[6000];
    unsigned int backLength = sizeof back;
    ASSERT_EQ(0, ap_uncompress(back, &backLength, packed, packedLength));
    EXPECT_EQ(text, std::string(back, backLength));
    packedLength = sizeof packed;
    EXPECT_EQ(0, ap_compress(packed, &packedLength, text.data(), text.size()));
    // A 10-byte output cannot hold the 5000 restored bytes, so uncompress fails.
    backLength = 10;
    EXPECT_EQ(-5, ap_uncompress(back, &backLength, packed, packedLength)); // Z_BUF_ERROR
}

TEST(RUDez, DeleteAfterRemovesOnlyTheCompressedSource) {
    testsupport::TempDir dir(true);
    writeFile(dir.file("gone.txt"), "gone");
    writeFile(dir.file("kept.txt"), "kept");
    {
        tRUDez rudez(dir.file("d.rdz").c_str(), "", 1);
        tString prefix;
        tString gone(dir.file("gone.txt").c_str());
        tString kept(dir.file("kept.txt").c_str());
        // Passing 1 removes gone.txt once it is stored, and kept.txt, queued with 0, stays.
        ASSERT_TRUE(rudez.ZipAdd(prefix, gone, 1, 1));
        ASSERT_TRUE(rudez.ZipAdd(prefix, kept, 0, 1));
        ASSERT_TRUE(rudez.DoCompress());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone.txt")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("kept.txt")));
    ASSERT_TRUE(rudezExtractAll(dir.file("d.rdz").c_str(), "", dir.file("out").c_str()));
    // The content of the removed source is still in the archive and extracts.
    EXPECT_EQ("gone", readFile(dir.file("out/gone.txt")));
}
