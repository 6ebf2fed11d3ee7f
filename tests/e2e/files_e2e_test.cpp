// The file messages over the wire against the real binary: handles, locks, read-only mode,
// spooling to a mapped printer port, listings, folder operations, checksums and images,
// text files line by line, and profile files.
#include "agentprocess.h"
#include "agentsupport.h"
#include "wireframes.h"
#include "wireids.h"
#include "wsclient.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

using agenttest::AgentProcess;
using testsupport::randomBytes;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::writeFile;
using testsupport::WsClient;
using wireframes::Frame;
using wireframes::hex;
using wireframes::Reply;

namespace {

// Message ids of the requests these tests send.

// A reply's length-prefixed byte block (binary buffer or memory stream).
std::string block(Reply& reply) {
    // Reads a u32 length, then takes that many bytes one u8 at a time. The loop stops as soon as
    // the reply reports an overrun, so a length larger than the bytes present gives a shorter
    // string.
    const std::uint32_t length = reply.u32();
    std::string bytes;
    for (std::uint32_t i = 0; i < length && !reply.overrun(); ++i)
        bytes += static_cast<char>(reply.u8());
    return bytes;
}

// One agent in console mode with its local log on, and one connected client.
class FilesE2E : public agenttest::AgentClientTest {
protected:
    // Steps run in order. Settings come first because the agent reads them when it starts. The
    // client connects only after the agent is up. The work folder is made last, inside the agent's
    // folder, for each test to use.
    void SetUp() override {
        // Spool files go to the first of TMP and TEMP: the agent's own folder.
        ScopedEnv tmp("TMP", agent.folder());
        // The subclass's settings file must exist before startConsole. tmp is still in scope here,
        // so the agent started on the next line inherits TMP.
        writeSettings();
        ASSERT_TRUE(agent.startConsole(true)) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
        work = agent.file("work");
        ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    }

    // A hook that does nothing by default. SpoolE2E overrides it to map a printer port before the
    // agent starts.
    virtual void writeSettings() {}

    // The request carries the name, the mode, an empty text field and the lower byte. The reply's
    // first i32 is a handle of 1 or more, or -1 on failure, as the tests below check.
    int open(const std::string& name, int mode = 0, std::uint8_t lower = 0) {
        return sendInt(wireframes::message(FILEOPEN).text(name).i32(mode).text("").u8(lower),
                       FILEOPEN);
    }
    int create(const std::string& name) {
        return sendInt(wireframes::message(FILECREATE).text(name).i32(0).u8(0), FILECREATE);
    }
    bool close(int handle) {
        return sendBool(wireframes::message(FILECLOSE).i32(handle), FILECLOSE);
    }
    int write(int handle, const std::string& bytes) {
        return sendInt(wireframes::message(FILEWRITE).i32(handle).text(bytes), FILEWRITE);
    }
    // The reply holds the byte count first, then a length-prefixed block. Both are returned, so a
    // test can compare the pair with one EXPECT. complete() fails if any reply bytes are left
    // unread.
    std::pair<int, std::string> read(int handle, int count) {
        Reply reply = send(wireframes::message(FILEREAD).i32(handle).i32(count), FILEREAD);
        const int size = reply.i32();
        std::string bytes = block(reply);
        EXPECT_TRUE(reply.complete()) << hex(reply.bytes());
        return {size, bytes};
    }
    int seek(int handle, int offset, int origin) {
        return sendInt(wireframes::message(FILESEEK).i32(handle).i32(offset).i32(origin), FILESEEK);
    }
    int size(int handle) {
        return sendInt(wireframes::message(GETFILESIZE).i32(handle), GETFILESIZE);
    }
    int error() { return sendInt(wireframes::message(FILEERROR), FILEERROR); }

    std::string work;
};

TEST_F(FilesE2E, CreateWriteSeekReadSizeClose) {
    const std::string path = work + "/data.bin";
    const int h = create(path);
    ASSERT_GE(h, 1);
    EXPECT_EQ(error(), 0);
    const std::string data = randomBytes(300000, 1);
    EXPECT_EQ(write(h, data), 300000);
    EXPECT_EQ(size(h), 300000);
    // Origin 0 counts from the start, 2 from the end and 1 from the current position. This call
    // moves to byte 100 and returns the new position.
    EXPECT_EQ(seek(h, 100, 0), 100);
    EXPECT_EQ(read(h, 50), std::make_pair(50, data.substr(100, 50)));
    // The 64-bit seek goes -10 from the end of a 300000-byte file, so it lands at 299990. The next
    // read of 1000 therefore yields only 10 bytes, and a further read yields 0.
    Reply wide = send(wireframes::message(FILESEEK64).i32(h).i64(-10).i32(2), FILESEEK64);
    EXPECT_EQ(wide.i64(), 299990);
    EXPECT_TRUE(wide.complete());
    EXPECT_EQ(read(h, 1000), std::make_pair(10, data.substr(299990)));
    EXPECT_EQ(read(h, 1000), std::make_pair(0, std::string()));

    EXPECT_EQ(sendInt(wireframes::message(FILEWRITESTRING).i32(h).text("tail"), FILEWRITESTRING),
              4);
    // After "tail" the file is 300004 bytes, so -4 from the end is position 300000, just where the
    // string starts.
    EXPECT_EQ(seek(h, -4, 2), 300000);
    Reply text = send(wireframes::message(FILEREADSTRING).i32(h).i32(100), FILEREADSTRING);
    EXPECT_EQ(text.text(), "tail");
    EXPECT_EQ(text.i32(), 4);
    EXPECT_TRUE(text.complete());

    EXPECT_TRUE(close(h));
    EXPECT_EQ(readFile(path), data + "tail");
}

// Handle 0, handle 42 and a negative count are each answered with -1 or an empty result rather
// than ending the agent. The later open and read prove the agent still serves requests.
TEST_F(FilesE2E, ErrorCodesAndBadHandlesLeaveTheAgentRunning) {
    EXPECT_EQ(open(work + "/missing.txt"), -1);
    EXPECT_EQ(error(), 161);
    EXPECT_EQ(size(0), -1);
    EXPECT_EQ(read(42, 10), std::make_pair(-1, std::string()));
    EXPECT_EQ(read(0, -5), std::make_pair(-1, std::string()));
    Reply wide = send(wireframes::message(FILESEEK64).i32(0).i64(0).i32(2), FILESEEK64);
    EXPECT_EQ(wide.i64(), 0);
    EXPECT_TRUE(close(0));
    // The bad-handle calls above leave this exception line in the local log.
    EXPECT_TRUE(agent.waitForLog("Exception ocurred agent/lib/hooks/tfileio:"));

    writeFile(work + "/x.txt", "x");
    const int h = open(work + "/x.txt");
    EXPECT_GE(h, 1);
    EXPECT_EQ(error(), 0);
    EXPECT_EQ(read(h, 5), std::make_pair(1, std::string("x")));
}

// The holder keeps a lock from a separate process. While it holds, both the open and the delete
// fail and the file keeps its bytes.
TEST_F(FilesE2E, LocksHeldByAnotherProcessRefuseTheOpen) {
    const std::string path = work + "/theirs.txt";
    writeFile(path, "held");
    testsupport::LockHolder holder(path);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(open(path), -1);
    EXPECT_EQ(error(), 699);
    EXPECT_EQ(sendInt(wireframes::message(FILEDELETE).text(path).u8(0), FILEDELETE), -1);
    EXPECT_EQ(readFile(path), "held");
    holder.release();

    // Opened with mode 0x10, the agent itself takes a lock. A shared, non-blocking flock on a
    // separate descriptor then fails, as the probe shows.
    const int mine = open(path, 0x10);
    ASSERT_GE(mine, 1);
    const int probe = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(::flock(probe, LOCK_SH | LOCK_NB), -1); // the agent holds it now
    ::close(probe);
    EXPECT_TRUE(close(mine));
}

TEST_F(FilesE2E, ListingRecordsCarryNameSizeTimeAndAttributes) {
    writeFile(work + "/a.txt", "12345");
    struct utimbuf times {
        1000, 1000
    };
    ASSERT_EQ(::utime((work + "/a.txt").c_str(), &times), 0);
    writeFile(work + "/b.dat", "no");
    ASSERT_EQ(::mkdir((work + "/sub.txt").c_str(), 0700), 0);

    // The 20-byte block holds a.txt's record alone. b.dat does not match *.txt, and the folder
    // sub.txt is not listed.
    Reply reply = send(wireframes::message(FILEDIR).text(work + "/*.txt").text("").u8(0), FILEDIR);
    EXPECT_EQ(block(reply), std::string("a.txt\0\x05\0\0\0"
                                        "1000\0\x20\0\0\0\0",
                                        20));
    EXPECT_TRUE(reply.complete());

    // A pattern in a folder that does not exist yields a block of a single NUL byte, not an error.
    Reply missing =
        send(wireframes::message(FILEDIR).text(work + "/none/*.*").text("D").u8(0), FILEDIR);
    EXPECT_EQ(block(missing), std::string(1, '\0'));
}

TEST_F(FilesE2E, CopyRenameDeleteAndFolders) {
    const std::string data = randomBytes(10000, 2);
    writeFile(work + "/src.bin", data);
    EXPECT_TRUE(sendBool(
        wireframes::message(FILECOPY).text(work + "/src.bin").text(work + "/copy.bin").u8(0),
        FILECOPY));
    EXPECT_EQ(readFile(work + "/copy.bin"), data);
    // Onto itself: refused, and the file stays whole.
    EXPECT_FALSE(sendBool(
        wireframes::message(FILECOPY).text(work + "/src.bin").text(work + "/src.bin").u8(0),
        FILECOPY));
    EXPECT_EQ(readFile(work + "/src.bin"), data);

    // The source is named COPY.bin but the file is copy.bin, and the target lands at moved.bin.
    // Names are matched regardless of case and the new name is stored in lower case.
    EXPECT_TRUE(sendBool(wireframes::message(FILERENAME)
                             .text(work + "/COPY.bin")
                             .text(work + "/Moved.BIN")
                             .u8(0)
                             .u8(0),
                         FILERENAME));
    EXPECT_EQ(readFile(work + "/moved.bin"), data);
    EXPECT_TRUE(
        sendBool(wireframes::message(FILEEXISTS).text(work + "/moved.bin").u8(0), FILEEXISTS));
    EXPECT_EQ(sendInt(wireframes::message(FILEDELETE).text(work + "/moved.bin").u8(0), FILEDELETE),
              0);
    EXPECT_FALSE(
        sendBool(wireframes::message(FILEEXISTS).text(work + "/moved.bin").u8(0), FILEEXISTS));

    EXPECT_EQ(sendInt(wireframes::message(MAKEDIR).text(work + "/folder").u8(0), MAKEDIR), 0);
    EXPECT_TRUE(sendBool(wireframes::message(EXISTDIR).text(work + "/folder/").u8(0), EXISTDIR));
    // A nested folder under a missing parent is not made and answers 3, unlike the 0 returned on
    // success.
    EXPECT_EQ(sendInt(wireframes::message(MAKEDIR).text(work + "/x/y").u8(0), MAKEDIR), 3);
    EXPECT_EQ(sendInt(wireframes::message(REMOVEDIR).text(work + "/folder").u8(0), REMOVEDIR), 0);
    EXPECT_FALSE(sendBool(wireframes::message(EXISTDIR).text(work + "/folder").u8(0), EXISTDIR));
}

TEST_F(FilesE2E, ChecksumAndImageMatchZlibAndTheBase64Tool) {
    const std::string data = randomBytes(1500001, 3);
    const std::string path = work + "/image.png";
    writeFile(path, data);
    const int h = open(path);
    ASSERT_GE(h, 1);
    // The checksum must match zlib's crc32 over the whole file. The seek with origin 1 then shows
    // the read position left at the end, 1500001.
    Reply sum = send(wireframes::message(CHKSUM32).i32(h), CHKSUM32);
    const uLong expected =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size());
    EXPECT_EQ(sum.u32(), static_cast<std::uint32_t>(expected));
    EXPECT_TRUE(sum.complete());
    EXPECT_EQ(seek(h, 0, 1), 1500001);
    EXPECT_TRUE(close(h));

    // The shell's base64 with no line wrapping is the expected text for GETBMPBUFFER. The path is
    // sent with a "C:" prefix, which the agent accepts.
    ASSERT_EQ(testsupport::run("base64 -w0 '" + path + "' > '" + work + "/image.b64'"), 0);
    Reply image = send(wireframes::message(GETBMPBUFFER).text("C:" + path), GETBMPBUFFER);
    EXPECT_EQ(block(image), readFile(work + "/image.b64"));
    EXPECT_TRUE(image.complete());
}

// Archives in a folder with capital letters: the forms with the flag off keep every name as
// given; ZLIST folds the name to lower case and so finds no archive there.
TEST_F(FilesE2E, ZipArchivesKeepTheCaseOfTheirNamesWhenAskedTo) {
    const std::string folder = work + "/Arch";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    writeFile(folder + "/Read Me.TXT", "mixed case");
    EXPECT_EQ(sendInt(wireframes::message(ZZIP2)
                          .text(folder + "/Out.ZIP")
                          .i32(1)
                          .text(folder + "/Read Me.TXT")
                          .text(folder + "/")
                          .text("")
                          .u8(0),
                      ZZIP2),
              0);
    // ZLIST2 lists the entry under its exact mixed-case name. The entry's size, 10 bytes for
    // "mixed case", comes back as text.
    Reply list = send(wireframes::message(ZLIST2).text(folder + "/Out.ZIP").text("").u8(0), ZLIST2);
    EXPECT_EQ(list.i32(), 2);
    EXPECT_EQ(list.text(), "Read Me.TXT");
    EXPECT_EQ(list.text(), "10");
    EXPECT_EQ(list.i32(), 0);
    EXPECT_TRUE(list.complete());
    ASSERT_EQ(::mkdir((folder + "/Dest").c_str(), 0700), 0);
    EXPECT_EQ(sendInt(wireframes::message(ZUNZIP2)
                          .text(folder + "/Out.ZIP")
                          .text(folder + "/Dest")
                          .text("")
                          .u8(0),
                      ZUNZIP2),
              0);
    EXPECT_EQ(readFile(folder + "/Dest/Read Me.TXT"), "mixed case");

    // ZLIST folds the path to lower case, so it finds no archive. It answers zero entries followed
    // by -1.
    Reply folded = send(wireframes::message(ZLIST).text(folder + "/Out.ZIP").text(""), ZLIST);
    EXPECT_EQ(folded.i32(), 0); // no entries
    EXPECT_EQ(folded.i32(), -1);
    EXPECT_TRUE(folded.complete());
}

TEST_F(FilesE2E, TextFileLineByLine) {
    // The file starts with a UTF-8 byte order mark and mixes CRLF and LF endings. Even so, it
    // reads back as three clean lines and NANFORLASTREC counts 3.
    writeFile(work + "/lines.txt", "\xEF\xBB\xBF"
                                   "first\r\nsecond\nthird");
    // The name is given in upper case, yet lines.txt is opened, so the lookup ignores case.
    send(wireframes::message(NANFOROPEN).text(work + "/LINES.TXT"), NANFOROPEN);
    auto line = [&] {
        Reply r = send(wireframes::message(NANFORREADLN), NANFORREADLN);
        std::string text = r.text();
        EXPECT_TRUE(r.complete());
        return text;
    };
    auto recno = [&] { return sendInt(wireframes::message(NANFORRECNO), NANFORRECNO); };
    auto eof = [&] { return sendBool(wireframes::message(NANFOREOF), NANFOREOF); };
    EXPECT_EQ(line(), "first");
    EXPECT_EQ(recno(), 1);
    EXPECT_EQ(sendInt(wireframes::message(NANFORLASTREC), NANFORLASTREC), 3);
    send(wireframes::message(NANFORSKIP).i32(1), NANFORSKIP);
    EXPECT_EQ(line(), "second");
    // The value recno gives here is kept and later passed to NANFORGOTO, which returns to the line
    // "second".
    const int second = recno();
    EXPECT_EQ(second, 11);
    send(wireframes::message(NANFORSKIP).i32(1), NANFORSKIP);
    EXPECT_EQ(line(), "third");
    EXPECT_FALSE(eof());
    // Skipping past the last line reads an empty string, and only then does eof turn true.
    send(wireframes::message(NANFORSKIP).i32(1), NANFORSKIP);
    EXPECT_EQ(line(), "");
    EXPECT_TRUE(eof());
    send(wireframes::message(NANFORGOTO).i32(second), NANFORGOTO);
    EXPECT_EQ(line(), "second");
    send(wireframes::message(NANFORCLOSE), NANFORCLOSE);
    // After close, a read yields an empty line rather than a failure.
    EXPECT_EQ(line(), "");
}

TEST_F(FilesE2E, ProfileReadAndWriteWithTheFilesExactBytes) {
    const std::string path = work + "/app.ini";
    writeFile(path, "[Main]\n; kept\nName=old\nCount=12 apples\n\n[Other]\nk=v\n");
    // Section MAIN matches [Main] regardless of case. The old Name line is removed, the key is
    // written as "name" in lower case after the section's blank line, and the comment and other
    // lines keep their bytes.
    EXPECT_TRUE(sendBool(wireframes::message(WRITEPROFILESTR)
                             .text("MAIN")
                             .text("Name")
                             .text("new value")
                             .text("C:" + path),
                         WRITEPROFILESTR));
    EXPECT_EQ(readFile(path), "[Main]\n; kept\nCount=12 apples\n\nname=new value\n[Other]\nk=v\n");

    Reply text = send(wireframes::message(GETPROFILESTR)
                          .text("main")
                          .text("NAME")
                          .text("default")
                          .text(path)
                          .i32(0),
                      GETPROFILESTR);
    EXPECT_EQ(text.text(), "new value");
    EXPECT_TRUE(text.complete());
    // "12 apples" reads as 12 because the leading digits are taken. A key that is missing returns
    // the default of 7 instead.
    EXPECT_EQ(
        sendInt(
            wireframes::message(GETPROFILEINT).text("Main").text("count").i32(7).text(path).i32(0),
            GETPROFILEINT),
        12);
    EXPECT_EQ(sendInt(wireframes::message(GETPROFILEINT)
                          .text("Main")
                          .text("missing")
                          .i32(7)
                          .text(path)
                          .i32(0),
                      GETPROFILEINT),
              7);
    Reply sections = send(wireframes::message(GETSECTIONSINIFILE).text(path), GETSECTIONSINIFILE);
    EXPECT_EQ(sections.i32(), 2);
    EXPECT_EQ(sections.text(), "Main");
    EXPECT_EQ(sections.text(), "Other");
    EXPECT_TRUE(sections.complete());

    // Writing to a folder that does not exist fails, and says so.
    EXPECT_FALSE(sendBool(wireframes::message(WRITEPROFILESTR)
                              .text("s")
                              .text("k")
                              .text("v")
                              .text(work + "/none/x.ini"),
                          WRITEPROFILESTR));
}

// ---------------------------------------------------------------------------------------
// Spooling: a printer port mapped in the settings file, printed by a stand-in command that
// records its arguments.

const std::string trickyPrinter = "Office \"Q\" $(touch pwned1) `touch pwned2` 'x' ; touch pwned3";

// Runs the FilesE2E setup with a settings file that maps LPT1 to a printer whose name holds
// quotes, $(), backticks and a semicolon. A script prints the job in place of a real printer.
class SpoolE2E : public FilesE2E {
protected:
    // The script writes one argument per line to args.txt, copies the job file ($2) to job.txt and
    // records its permission bits in mode.txt. It writes all three in the agent's folder.
    void writeSettings() override {
        const std::string script = agent.file("spool.sh");
        writeFile(script, "#!/bin/sh\n"
                          "cd '" +
                              agent.folder() +
                              "'\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n"
                              "cat \"$2\" > job.txt\n"
                              "stat -c %a \"$2\" > mode.txt\n");
        ::chmod(script.c_str(), 0755);
        // The key is written Lpt1 while the test opens LPT1, so the port lookup must ignore case.
        // <printer> and <job> are replaced by the mapped name and the spool file's path.
        writeFile(agent.settingsPath(), "[PRINTER_MAP_PORT2SPOOL]\n"
                                        "Lpt1=" +
                                            trickyPrinter +
                                            "\n"
                                            "RAWPRINTERCOMMAND=" +
                                            script + " <printer> <job>\n");
    }

    std::vector<std::string> spoolFiles() { return agenttest::spoolFilesIn(agent.folder()); }
};

TEST_F(SpoolE2E, MappedPortIsSpooledAndHandedToTheCommandLiterally) {
    // Opening the port creates exactly one spool file in the agent's folder (TMP) before any
    // write. The local log names that file.
    const int h = open("LPT1");
    ASSERT_GE(h, 1);
    const std::vector<std::string> files = spoolFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string job = files[0];
    EXPECT_TRUE(agent.waitForLog("VX_FILEOPEN - LPT/COM found in ini, opening file " + job));

    const std::string data = std::string("\x1b@") + randomBytes(5000, 4);
    EXPECT_EQ(write(h, data), static_cast<int>(data.size()));
    EXPECT_TRUE(close(h));

    // The printer name arrives as a single argument, byte for byte. None of the pwned files is
    // created, so no part of the name ran as a shell command. The job file has mode 600.
    EXPECT_EQ(readFile(agent.file("args.txt")), trickyPrinter + "\n" + job + "\n");
    EXPECT_EQ(readFile(agent.file("job.txt")), data);
    EXPECT_EQ(readFile(agent.file("mode.txt")), "600\n");
    for (const char* name : {"pwned1", "pwned2", "pwned3"}) {
        struct stat ignored {};
        EXPECT_NE(::stat(agent.file(name).c_str(), &ignored), 0) << name;
    }
}

TEST_F(SpoolE2E, UnmappedPortOpensItsDevice) {
    // Port number 9 maps to /dev/lp8, one less. That device is absent, so the open fails and no
    // spool file is made.
    EXPECT_EQ(open("lpt9"), -1); // no /dev/lp8 here
    EXPECT_TRUE(agent.waitForLog("VX_FILEOPEN - Trying to open port /dev/lp8"));
    EXPECT_TRUE(spoolFiles().empty());
}

// ---------------------------------------------------------------------------------------

class ReadOnlyE2E : public ::testing::Test {
protected:
    // PLEXA_READONLY is set only while the agent starts, which is when the agent inherits it.
    void SetUp() override {
        ScopedEnv readOnly("PLEXA_READONLY", "1");
        ASSERT_TRUE(agent.startConsole(false)) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    }
    // This fixture does not derive from AgentClientTest, so it has its own helper. The helper
    // checks that the reply carries the request's id and returns the reply's first i32.
    std::int32_t sendInt(const Frame& request, std::uint16_t id) {
        std::string bytes;
        EXPECT_TRUE(client.exchange(request.bytes(), bytes));
        Reply reply(bytes);
        EXPECT_EQ(reply.id(), id);
        return reply.i32();
    }

    AgentProcess agent;
    WsClient client;
};

TEST_F(ReadOnlyE2E, NothingIsCreatedOrEmptied) {
    const std::string existing = agent.file("keep.txt");
    writeFile(existing, "keep me");
    // Creating a file that does not exist fails with -1, FILEERROR answers 161, and no file
    // appears.
    EXPECT_EQ(sendInt(wireframes::message(FILECREATE).text(agent.file("new.txt")).i32(0).u8(0),
                      FILECREATE),
              -1);
    EXPECT_EQ(sendInt(wireframes::message(FILEERROR), FILEERROR), 161);
    struct stat ignored {};
    EXPECT_NE(::stat(agent.file("new.txt").c_str(), &ignored), 0);

    // FILECREATE on an existing file gives a handle but leaves the content alone. Writes fail, and
    // the size stays 7, the length of "keep me".
    const int h = sendInt(wireframes::message(FILECREATE).text(existing).i32(0).u8(0), FILECREATE);
    ASSERT_GE(h, 1);
    EXPECT_EQ(readFile(existing), "keep me");
    EXPECT_EQ(sendInt(wireframes::message(FILEWRITE).i32(h).text("x"), FILEWRITE), -1);
    EXPECT_EQ(sendInt(wireframes::message(GETFILESIZE).i32(h), GETFILESIZE), 7);
    EXPECT_EQ(readFile(existing), "keep me");
}

// Read-only mode creates no file, a spool file included: a mapped port cannot be opened, and
// closing its failed handle prints nothing.
class ReadOnlySpoolE2E : public ::testing::Test {
protected:
    // Maps lpt1 to a touch command, so any print would leave a file named "printed" in the agent's
    // folder.
    void SetUp() override {
        ScopedEnv readOnly("PLEXA_READONLY", "1");
        ScopedEnv tmp("TMP", agent.folder());
        writeFile(agent.settingsPath(), "[PRINTER_MAP_PORT2SPOOL]\n"
                                        "lpt1=Office\n"
                                        "RAWPRINTERCOMMAND=touch " +
                                            agent.file("printed") + " <job>\n");
        ASSERT_TRUE(agent.startConsole(false)) << agent.output();
        ASSERT_TRUE(client.connect(agent.port)) << client.lastError();
    }
    Reply send(const Frame& request, std::uint16_t id) {
        std::string bytes;
        EXPECT_TRUE(client.exchange(request.bytes(), bytes));
        Reply reply(bytes);
        EXPECT_EQ(reply.id(), id);
        return reply;
    }

    AgentProcess agent;
    WsClient client;
};

TEST_F(ReadOnlySpoolE2E, MappedPortIsNotOpened) {
    const int h =
        send(wireframes::message(FILEOPEN).text("LPT1").i32(0).text("").u8(0), FILEOPEN).i32();
    EXPECT_EQ(h, -1);
    // Closing the -1 handle still answers a nonzero byte and sends nothing to the print command.
    EXPECT_NE(send(wireframes::message(FILECLOSE).i32(h), FILECLOSE).u8(), 0);
    std::vector<std::string> left;
    if (DIR* d = ::opendir(agent.folder().c_str())) {
        // Spool files start with "qz_print_". Any such file, or the "printed" marker, means a file
        // was created despite read-only mode.
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name).rfind("qz_print_", 0) == 0 ||
                std::string(e->d_name) == "printed")
                left.push_back(e->d_name);
        ::closedir(d);
    }
    // left.front() runs only when the expectation fails, and so only when left is not empty.
    EXPECT_TRUE(left.empty()) << left.front();
}

} // namespace
