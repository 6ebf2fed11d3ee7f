/*
 * Tests for VxExecInClient and its handler form execInClient, which take a function number and a
 * list of input blocks and fill a list of output texts. Blocks builds inputs with exact bytes,
 * FakeSerial stands in for the serial driver and records what it is given, and run calls either
 * entry point. run also turns a TRemoteException or a tAssertException into an Outcome, so each
 * test compares plain values. The output list starts with a "stale" entry, so an empty outcome
 * shows that the function cleared it.
 */
#include "vxexecinclient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "handlerexceptions.h"
#include "list.h"
#include "tbinarybuffer.h"
#include "testsupport.h"
#include "utils/printer.h"
#include "vxbase.h"

namespace {

using Texts = std::vector<std::string>;

// Input blocks with exactly these bytes: no NUL is added behind them.
struct Blocks {
    // Each text becomes one buffer of exactly its size. The copy is skipped for an empty text,
    // which leaves a buffer of size zero.
    explicit Blocks(const std::vector<std::string>& contents) {
        for (const std::string& content : contents) {
            auto* block = new tBinaryBuffer;
            *block = tBinaryRef::Create(static_cast<int>(content.size()));
            if (!content.empty())
                std::memcpy(block->GetData(), content.data(), content.size());
            // The list receives the raw pointer made by new above.
            list.Add(block);
        }
    }
    tBinaryList list;
};

// Copies a tStringList into a vector so that EXPECT_EQ can compare and print it.
Texts texts(const tStringList& list) {
    Texts out;
    for (int i = 0; i < list.GetCount(); ++i)
        out.push_back(list.GetString(i));
    return out;
}

// The serial-port driver as the functions see it: records each call, answers with lines.
class FakeSerial : public SerialProcedureRunner {
public:
    // Returns 1 after appending every line of answer. When data is null, the recorded data stays
    // nullopt.
    int serialsupportdoitProc(int procedure, char* data, int length, tStringList& output) override {
        Call call{procedure, std::nullopt, length};
        if (data)
            call.data = std::string(data); // a text: the copy has a NUL behind the bytes
        calls.push_back(call);
        for (const std::string& line : answer)
            output.AddString(line.c_str());
        return 1;
    }

    // One recorded driver call: the procedure number, the text seen at data, and the length
    // argument as passed.
    struct Call {
        int procedure;
        std::optional<std::string> data;
        int length;
    };
    std::vector<Call> calls;
    Texts answer = {"line 1", "line 2"};
};

// result keeps -1 when the call raised. line and sourceFile are only set from a TRemoteException.
struct Outcome {
    int result = -1;
    Texts outputs;
    std::optional<std::string> raised; // the TRemoteException's text
    int line = -1;
    std::string sourceFile;
};

// asHandler chooses execInClient instead of VxExecInClient. serial may be null, meaning that no
// driver is present.
Outcome run(int code, const std::vector<std::string>& blocks,
            SerialProcedureRunner* serial = nullptr, bool asHandler = false) {
    Blocks inputs(blocks);
    tStringList outputs;
    // Seeded so that a test can tell a cleared list from one that was never touched.
    outputs.AddString("stale");
    Outcome outcome;
    try {
        outcome.result = asHandler ? execInClient(serial, code, inputs.list, outputs)
                                   : VxExecInClient(serial, code, inputs.list, outputs);
    } catch (const TRemoteException& e) {
        outcome.raised = e.message;
        outcome.line = e.line;
        outcome.sourceFile = e.sourceFile;
    } catch (tAssertException* e) {
        outcome.raised = "assertion";
        delete e;
    }
    outcome.outputs = texts(outputs);
    return outcome;
}

TEST(ExecInClient, UnsupportedFunctionsRaiseTheirText) {
    const std::vector<std::pair<int, std::string>> cases = {
        {100, "Function Execinclient(EIC_GETWINDIR) is not supported in this operating system."},
        {201, "Function Execinclient(EIC_MAILMAPI) is not supported in this operating system."},
        {401, "Execinclient(EIC_OLECLOSELINK): MS Office integration is not supported in this "
              "operating system."},
        {409, "Execinclient(EIC_OLESETDOCUMENTVAR): MS Office integration is not supported in "
              "this operating system."},
        {416, "Execinclient(EIC_OLEBRINGAPPTOFRONT): MS Office integration is not supported in "
              "this operating system."},
        {501, "Function Execinclient(EIC_SPEAKSAY) is not supported in this operating system."},
        {502, "Function Execinclient(EIC_SPEAKSAY) is not supported in this operating system."},
        {503, "Function Execinclient(EIC_SPEAKSTOP) is not supported in this operating system."},
        {504, "Function Execinclient(EIC_SPEAKMUTE) is not supported in this operating system."},
        {505, "Function Execinclient(EIC_SPEAKENABLED) is not supported in this operating system."},
    };
    for (const auto& [code, text] : cases) {
        const Outcome outcome = run(code, {});
        EXPECT_EQ(outcome.raised, text) << code;
        EXPECT_EQ(outcome.line, 0);
        EXPECT_EQ(outcome.sourceFile, "");
        EXPECT_TRUE(outcome.outputs.empty()) << code; // emptied before anything else
    }
}

// Function 400 returns 0 without raising when no block is given.
TEST(ExecInClient, OfficeLinkRaisesOnlyWithInput) {
    const Outcome none = run(400, {});
    EXPECT_EQ(none.result, 0);
    EXPECT_FALSE(none.raised);
    EXPECT_TRUE(none.outputs.empty());
    EXPECT_EQ(run(400, {"x"}).raised, "Execinclient(EIC_OLECREATELINK): MS Office integration is "
                                      "not supported in this operating system.");
}

// Numbers with no handling return 0 and an emptied list, even when a block is given.
TEST(ExecInClient, UnknownNumbersDoNothing) {
    for (int code : {0, 1, 99, 205, 308, 369, 399, 417, 499, 506, 999, -1}) {
        const Outcome outcome = run(code, {"x"});
        EXPECT_EQ(outcome.result, 0) << code;
        EXPECT_FALSE(outcome.raised) << code;
        EXPECT_TRUE(outcome.outputs.empty()) << code;
    }
}

// Function 202 prints one trace line per block, with its index, and cuts the text at the first
// NUL. For example, "sec\0ond" prints as "sec".
TEST(ExecInClient, TracePrintsEachBlockUpToItsNulOrEnd) {
    testing::internal::CaptureStdout();
    const Outcome outcome = run(202, {"first", std::string("sec\0ond", 7), ""});
    // Flushes the C stdio buffer so its text reaches the capture before it is read.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ShowAbout  - 0 -  first\nShowAbout  - 1 -  sec\nShowAbout  - 2 -  \n");
    EXPECT_EQ(outcome.result, 1);
    EXPECT_TRUE(outcome.outputs.empty());
}

TEST(ExecInClient, PrintersAndPortsAreTheMachinesLists) {
    // Sets PRINTER to "desk" for this test only, and the printer list is expected to end with it.
    testsupport::ScopedEnv printer("PRINTER", "desk");
    std::vector<std::string> printers, ports;
    utils::printer::getPrinterList(printers);
    utils::printer::getPortList(ports);
    ASSERT_FALSE(printers.empty());
    EXPECT_EQ(printers.back(), "desk");

    const Outcome listed = run(203, {});
    EXPECT_EQ(listed.result, 1);
    EXPECT_EQ(listed.outputs, printers); // no default printer goes first here
    const Outcome portList = run(204, {});
    EXPECT_EQ(portList.result, 1);
    EXPECT_EQ(portList.outputs, ports);
}

// Only the first block reaches the driver; "ignored" is never seen.
TEST(ExecInClient, SerialProceduresGetTheFirstBlockAsText) {
    FakeSerial serial;
    EXPECT_EQ(run(309, {"abc", "ignored"}, &serial).outputs, (Texts{"line 1", "line 2"}));
    run(368, {""}, &serial);
    run(330, {}, &serial);
    run(340, {std::string("a\0b", 3)}, &serial);
    ASSERT_EQ(serial.calls.size(), 4u);
    EXPECT_EQ(serial.calls[0].procedure, 309);
    EXPECT_EQ(serial.calls[0].data, "abc");
    // The length passed is one less than the block's size: "abc" has 3 bytes and gives 2. An empty
    // block gives 0.
    EXPECT_EQ(serial.calls[0].length, 2);
    EXPECT_EQ(serial.calls[1].procedure, 368);
    EXPECT_EQ(serial.calls[1].data, "");
    EXPECT_EQ(serial.calls[1].length, 0);
    // With no block at all, the driver gets a null pointer and length 0.
    EXPECT_EQ(serial.calls[2].data, std::nullopt);
    EXPECT_EQ(serial.calls[2].length, 0);
    // "a\0b" is 3 bytes, so the length is 2, but FakeSerial copies only up to the NUL and records
    // "a".
    EXPECT_EQ(serial.calls[3].data, "a");
    EXPECT_EQ(serial.calls[3].length, 2);
}

// Without a driver, a serial procedure still returns 1 but adds nothing.
TEST(ExecInClient, SerialProceduresWithoutADriverAnswerNothing) {
    const Outcome outcome = run(309, {"abc"});
    EXPECT_EQ(outcome.result, 1);
    EXPECT_FALSE(outcome.raised);
    EXPECT_TRUE(outcome.outputs.empty());
}

// Function 500 runs the first block as a command and answers the raw wait status. exit 3 gives 3 ×
// 256 = 768. The block is cut at its NUL, so "; exit 5" never runs.
TEST(ExecInClient, RunProgramAnswersItsWaitStatus) {
    EXPECT_EQ(run(500, {"true"}).outputs, Texts{"0"});
    EXPECT_EQ(run(500, {"sh -c 'exit 3'"}).outputs, Texts{"768"});
    EXPECT_EQ(run(500, {std::string("true\0; exit 5", 13)}).outputs, Texts{"0"});
    EXPECT_EQ(run(500, {"true", "exit 4"}).outputs, Texts{"0"}); // the first block only
}

// With no block, function 500 fails an assertion, and the outputs are still cleared first.
TEST(ExecInClient, RunProgramWithoutABlockFails) {
    const Outcome outcome = run(500, {});
    EXPECT_EQ(outcome.raised, "assertion");
    EXPECT_TRUE(outcome.outputs.empty());
}

TEST(ExecInClient, HandlerReplacesEveryFailureByErr0007) {
    for (int code : {500, 502, 400, 100}) {
        const Outcome outcome =
            run(code, code == 400 ? std::vector<std::string>{"x"} : std::vector<std::string>{},
                nullptr, true);
        EXPECT_EQ(outcome.raised, "ERR0007: Erro interno no plugin executado pela função "
                                  "ExecInClient() Função " +
                                      std::to_string(code) + ".");
        EXPECT_EQ(outcome.sourceFile, "agent/lib/hooks/tterminalmessagehook");
        EXPECT_EQ(outcome.line, 429);
    }
    // An unknown number passes through the handler unchanged, returning 0.
    const Outcome fine = run(999, {}, nullptr, true);
    EXPECT_EQ(fine.result, 0);
    EXPECT_FALSE(fine.raised);
}

// An exception thrown by the driver itself is also replaced by ERR0007.
TEST(ExecInClient, SerialDriverFailureBecomesErr0007) {
    class Failing : public SerialProcedureRunner {
    public:
        int serialsupportdoitProc(int, char*, int, tStringList&) override {
            throw TRemoteException("Error in serial comunication, procedure 309, step 3", nullptr,
                                   0);
        }
    } failing;
    const Outcome outcome = run(309, {"x"}, &failing, true);
    EXPECT_EQ(outcome.raised, "ERR0007: Erro interno no plugin executado pela função "
                              "ExecInClient() Função 309.");
}

} // namespace
