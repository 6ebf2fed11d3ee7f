/*
 * Checks when a printer port name counts as usable. parsePortNumber reads a leading signed decimal
 * and leaves its output alone on failure. isPrinterPort accepts a name found in the port map, or
 * else opens the device under a root folder: COMn is dev/ttyS(n-1) and LPTn is dev/lp(n-1). The
 * fixture's RecordingLog catches the one line each call logs.
 */
#include "printerport.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "applicationlog.h"
#include "testsupport.h"

namespace {

using PortMap = std::vector<std::pair<std::string, std::string>>;

// Stands in for the application while a test runs: keeps every local-log line.
class RecordingLog : public ApplicationLog {
public:
    // Swaps itself in as the application log and keeps the log it replaced, which the destructor
    // puts back, so nested instances must end in reverse order.
    RecordingLog() : previous(application.exchange(this)) {}
    ~RecordingLog() { application.store(previous); }

    bool isLocalLogEnabled() override { return true; }
    void writeLocalLog(const char* text, bool timePrefix) override {
        lines.push_back(text);
        // Stays true only while every line asked for a time prefix; one line without one clears it
        // for the rest of the test.
        stamped = stamped && timePrefix;
    }

    std::vector<std::string> lines;
    bool stamped = true;

private:
    ApplicationLog* previous;
};

TEST(PrinterPort, PortNumbers) {
    // Blanks and a plus sign are skipped and text after the digits is ignored, so " \t+3x" gives
    // 3. The range is that of int: 2147483648 fails although a long long could hold it.
    const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
        {"1", 1},
        {"12:", 12},
        {" \t+3x", 3},
        {"-1", -1},
        {"0", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"x", std::nullopt},
        {"+", std::nullopt},
        {" ", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // 42 is a marker: a failed parse must leave it untouched, which value_or(42) checks.
        long long number = 42;
        const bool parsed = parsePortNumber(text, number);
        EXPECT_EQ(parsed, expected.has_value()) << text;
        EXPECT_EQ(number, expected.value_or(42)) << text;
    }
}

class PrinterPortProbe : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(root.file("dev")); }

    std::string device(const std::string& name) { return root.file("dev/" + name); }
    std::vector<std::string> only(const std::string& line) { return {line}; }

    testsupport::TempDir root;
    RecordingLog log;
};

TEST_F(PrinterPortProbe, MappedPortIsUsableWithoutProbing) {
    const PortMap map = {{"com9", "x"}, {"lpt1", "office"}};
    // The map lookup ignores case: LPT1 matches the entry lpt1, and no device is opened.
    EXPECT_TRUE(isPrinterPort("LPT1", map, root.path()));
    EXPECT_EQ(log.lines, only("VX_ISPRINTER - Found Port in ondrel.ini (lpt1)\n"));
    EXPECT_TRUE(log.stamped);
}

TEST_F(PrinterPortProbe, MissingDeviceIsNotUsable) {
    EXPECT_FALSE(isPrinterPort("lpt1", {{"lpt2", "x"}}, root.path()));
    EXPECT_EQ(log.lines, only("VX_ISPRINTER - Could not open port (" + device("lp0") + ")\n"));
}

TEST_F(PrinterPortProbe, NamesWithoutAPortNumber) {
    // The log names the port itself, not a device, so nothing is opened. com99999999999 has a
    // number too large for an int and counts as having none.
    for (const std::string name : {"usb1", "lpt", "comx", "prn", "", "com99999999999"}) {
        log.lines.clear();
        EXPECT_FALSE(isPrinterPort(name, {}, root.path())) << name;
        EXPECT_EQ(log.lines, only("VX_ISPRINTER - Could not open port (" + name + ")\n"));
    }
}

TEST_F(PrinterPortProbe, SerialDeviceKeepsItsCapitalLetter) {
    testsupport::writeFile(device("ttyS1"), "");
    // COM2 stands for ttyS1: the number less one, and the device name keeps its capital S.
    EXPECT_TRUE(isPrinterPort("COM2", {}, root.path()));
    EXPECT_EQ(log.lines,
              only("VX_ISPRINTER - Port openned sucessfully (" + device("ttyS1") + ")\n"));
    log.lines.clear();
    EXPECT_FALSE(isPrinterPort("com1", {}, root.path()));
    EXPECT_EQ(log.lines, only("VX_ISPRINTER - Could not open port (" + device("ttyS0") + ")\n"));
}

TEST_F(PrinterPortProbe, MachineDevicePaths) {
    // Without a root the real /dev is probed and the results depend on the machine, so only the
    // logged paths are checked: lpt3 gives /dev/lp2.
    isPrinterPort("com1", {});
    isPrinterPort("lpt3", {});
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].find("(/dev/ttyS0)\n"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[1].find("(/dev/lp2)\n"), std::string::npos) << log.lines[1];
}

TEST_F(PrinterPortProbe, PseudoTerminalOpensWithoutWaiting) {
    // A pseudo-terminal slave stands in for a serial device; grantpt and unlockpt must succeed
    // before it can be opened, and the symlink puts it where COM1 is looked for.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_EQ(symlink(ptsname(master), device("ttyS0").c_str()), 0);
    EXPECT_TRUE(isPrinterPort("com1", {}, root.path()));
    EXPECT_EQ(log.lines,
              only("VX_ISPRINTER - Port openned sucessfully (" + device("ttyS0") + ")\n"));
    close(master);
}

TEST_F(PrinterPortProbe, DeviceLockedByAnotherProcessIsNotUsable) {
    testsupport::writeFile(device("lp0"), "");
    {
        // While the holder keeps lp0 locked the port is refused; after the scope ends the same
        // file is accepted, so the refusal came from the lock alone.
        testsupport::LockHolder holder(device("lp0"));
        ASSERT_TRUE(holder.holding());
        EXPECT_FALSE(isPrinterPort("lpt1", {}, root.path()));
        EXPECT_EQ(log.lines, only("VX_ISPRINTER - Could not open port (" + device("lp0") + ")\n"));
    }
    EXPECT_TRUE(isPrinterPort("lpt1", {}, root.path()));
}

} // namespace
