// The Printer and GraphicPrint slots through the terminal: ISPRINTER with the settings file's
// printer map and with stand-in devices under a folder of their own (a pseudo-terminal, a
// device someone holds locked), and graphic printing's fixed answers.
#include "tprinterhook.h"

#include "filehooks_fixtures.h"
#include "messagecatalogue.h"
#include "tgraphicprinthook.h"
#include "tterminalmessagehook.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using filehooks::make;
using Slot = TTerminalMessageHook::SubHookSlot;

// Members are built in declaration order, so agent and root exist before terminal. SetUp then
// creates a dev folder under root and puts a TPrinterHook rooted at root.path() into the
// terminal's Printer slot, so device names resolve inside the temporary folder.
class PrinterSlot : public testing::Test {
protected:
    void SetUp() override {
        // The dev folder must exist before any test makes a file or a symlink in it; the symlink
        // call in the pseudo-terminal test fails without it.
        std::filesystem::create_directories(root.file("dev"));
        terminal.installSubHook(Slot::Printer,
                                std::make_unique<TPrinterHook>(&terminal, root.path()));
    }

    // Sends one ISPRINTER through the terminal and checks that exec returns 1, meaning the slot
    // took the message. It returns the hook's retorno verdict.
    bool isPrinter(const std::string& port) {
        auto message = make<MESSAGE_VX_ISPRINTER>();
        message->sPorta = port.c_str();
        EXPECT_EQ(terminal.exec(message.get()), 1);
        return message->retorno;
    }
    std::string device(const std::string& name) { return root.file("dev/" + name); }
    // Builds the one log line expected per request. For example, line("Found Port in ondrel.ini",
    // "lpt1") gives "VX_ISPRINTER - Found Port in ondrel.ini (lpt1)\n".
    std::vector<std::string> line(const std::string& what, const std::string& value) {
        return {"VX_ISPRINTER - " + what + " (" + value + ")\n"};
    }

    filehooks::FakeAgent agent;
    testsupport::TempDir root;
    TTerminalMessageHook terminal;
};

TEST_F(PrinterSlot, MappedPortsAreUsableWithoutADevice) {
    // The map holds lpt1 while the request asks for LPT1. The expected true, and the logged lpt1,
    // show that the lookup ignores case and needs no device file.
    agent.portMap = {{"lpt1", "Office_Laser"}};
    EXPECT_TRUE(isPrinter("LPT1"));
    EXPECT_EQ(agent.logLines, line("Found Port in ondrel.ini", "lpt1"));
    EXPECT_EQ(agent.mapReads, 1);
    agent.logLines.clear();
    // lpt2 is not mapped and dev/lp1 does not exist, so the open fails. Here lpt2 resolves to lp1,
    // and lpt1 resolves to lp0 in the locking test.
    EXPECT_FALSE(isPrinter("lpt2"));
    EXPECT_EQ(agent.logLines, line("Could not open port", device("lp1")));
    EXPECT_EQ(agent.mapReads, 2); // read anew by every request
}

TEST_F(PrinterSlot, PseudoTerminalAnswersWithoutWaitingForACarrier) {
    // grantpt and unlockpt make the slave side openable, and the symlink puts it where com3
    // resolves (dev/ttyS2). isPrinter must return on this device rather than block.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_EQ(symlink(ptsname(master), device("ttyS2").c_str()), 0);
    EXPECT_TRUE(isPrinter("com3"));
    EXPECT_EQ(agent.logLines, line("Port openned sucessfully", device("ttyS2")));
    close(master);
}

TEST_F(PrinterSlot, DeviceHeldLockedByAnotherProcessIsNotUsable) {
    // An empty regular file is enough for lpt1 to find dev/lp0.
    testsupport::writeFile(device("lp0"), "");
    {
        // While holder keeps its lock the port is refused. After the block ends the lock is
        // released, and the same request succeeds.
        testsupport::LockHolder holder(device("lp0"));
        ASSERT_TRUE(holder.holding());
        EXPECT_FALSE(isPrinter("lpt1"));
    }
    EXPECT_TRUE(isPrinter("lpt1"));
    // logLines keeps growing across both requests, so its front is the line from the refused
    // attempt.
    EXPECT_EQ(agent.logLines.front(), line("Could not open port", device("lp0")).front());
}

// This hook is built without a root path. Given a message that is not ISPRINTER, exec still
// returns 1 but writes no log line.
TEST_F(PrinterSlot, OnlyIsPrinterIsThePrinterHooksOwn) {
    TPrinterHook hook(&terminal);
    auto other = make<MESSAGE_VX_ISPRINTERACTIVE>();
    EXPECT_EQ(static_cast<TMessageHook&>(hook).exec(other.get()), 1);
    EXPECT_TRUE(agent.logLines.empty());
}

// No graphic-print hook is installed, so the terminal itself answers. The init request is sent
// with printer active and four metrics at 300, and must come back inactive with all eight metrics
// adding up to 0.
TEST(GraphicPrintSlot, PrintsNothingAndAnswersZero) {
    TTerminalMessageHook terminal;
    auto init = make<MESSAGE_VX_INITGRAPHICPRINT>();
    init->cPrinterName = "Office_Laser";
    init->lPrinterActive = true;
    init->nLogPixelsX = init->nVertRes = init->nHorzSize = init->nYoffset = 300;
    EXPECT_EQ(terminal.exec(init.get()), 1);
    EXPECT_FALSE(init->lPrinterActive);
    EXPECT_EQ(init->nLogPixelsX + init->nLogPixelsY + init->nVertRes + init->nHorzRes +
                  init->nVertSize + init->nHorzSize + init->nXoffset + init->nYoffset,
              0);

    auto active = make<MESSAGE_VX_ISPRINTERACTIVE>();
    active->cPrinter = "Office_Laser";
    active->lActive = true;
    EXPECT_EQ(terminal.exec(active.get()), 1);
    EXPECT_FALSE(active->lActive);

    // The width request comes back with size 0 although it was sent as 9.
    auto width = make<MESSAGE_VX_TXTWIDTHGRAPHICPRINT>();
    width->text = "wide";
    width->size = 9;
    EXPECT_EQ(terminal.exec(width.get()), 1);
    EXPECT_EQ(width->size, 0);

    // Called directly, the graphic-print hook refuses an ISPRINTER with families::notTaken rather
    // than 1.
    TGraphicPrintHook hook(&terminal);
    auto notOurs = make<MESSAGE_VX_ISPRINTER>();
    EXPECT_EQ(static_cast<TMessageHook&>(hook).exec(notOurs.get()), families::notTaken);
}

} // namespace
