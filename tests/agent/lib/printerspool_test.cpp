// Printer spooling below the file handlers: the command a job runs, and the bounded wait for
// it. The road through FILEOPEN and FILECLOSE is tested with the file handlers.
#include "printerspool.h"

#include "applicationlog.h"
#include "diskman.h"
#include "testsupport.h"
#include "utils/string.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using utils::string::shellQuote;

// Stands in for the application's local log.
class RecordingLog : public ApplicationLog {
public:
    RecordingLog() : previous(application.exchange(this)) {}
    ~RecordingLog() { application.store(previous); }
    bool isLocalLogEnabled() override { return false; }
    void writeLocalLog(const char* text, bool) override { lines.push_back(text); }

    std::vector<std::string> lines;

private:
    ApplicationLog* previous;
};

TEST(PrinterSpoolCommand, MarkersBecomeQuotedWordsOfTheCommand) {
    struct Case {
        std::string pattern;
        std::string program;
        std::vector<std::string> args;
    };
    const std::string printer = "Office $(touch x)";
    const std::string job = "/tmp/qz_print_1.tmp";
    const std::vector<Case> cases = {
        {PrinterSpool::defaultCommand,
         "lpr",
         {"-P", shellQuote(printer), "-r", "-l", shellQuote(job)}},
        {"/opt/spool.sh <printer> <job> <job>",
         "/opt/spool.sh",
         {shellQuote(printer), shellQuote(job), shellQuote(job)}},
        {"'/opt/my spool/send' --to=<printer>",
         "/opt/my spool/send",
         {"--to=" + shellQuote(printer)}},
        {"send  <job>", "send", {shellQuote(job)}},
    };
    for (const Case& c : cases) {
        std::string program;
        std::vector<std::string> args;
        PrinterSpool::commandOf(c.pattern, printer, job, program, args);
        EXPECT_EQ(program, c.program) << c.pattern;
        EXPECT_EQ(args, c.args) << c.pattern;
    }
}

// A command that outlives its bound does not hold the worker: the close is answered, a line
// says so, and the command still ends its work in the background.
TEST(PrinterSpoolCommand, ASlowCommandGoesOnInTheBackground) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv tmp("TMP", dir.path());
    testsupport::ScopedEnv temp("TEMP", dir.path());
    const std::string script = dir.file("slow.sh");
    // The copy gets its name once it is whole.
    testsupport::writeFile(script, "#!/bin/sh\nsleep 1\ncp \"$1\" '" + dir.file("printed.part") +
                                       "'\nmv '" + dir.file("printed.part") + "' '" +
                                       dir.file("printed") + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

    RecordingLog log;
    tDiskManLocal disk("", "");
    PrinterSpool spool(disk, 100);
    const int handle = spool.open("P", script + " <job>");
    ASSERT_GE(handle, 1);
    EXPECT_TRUE(spool.hasJob(handle));
    ASSERT_EQ(disk.FileWrite(handle, "job", 3), 3);
    ASSERT_TRUE(disk.FileClose(handle));
    spool.closed(handle);
    EXPECT_FALSE(spool.hasJob(handle));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[1].find("still runs after 100 ms"), std::string::npos) << log.lines[1];
    const std::string printed = dir.file("printed");
    auto exists = [&printed] { return ::access(printed.c_str(), F_OK) == 0; };
    EXPECT_FALSE(exists());
    for (int i = 0; i < 500 && !exists(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testsupport::readFile(printed), "job");
}

} // namespace
