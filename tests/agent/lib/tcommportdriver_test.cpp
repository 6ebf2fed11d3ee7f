// The serial-port driver over the stand-in serial-support library (tests/support/plugins):
// loaded once per driver (one per terminal) and kept, tried again after a failed load, its
// steps and their failure texts, the output pieces as lines.
#include "tcommportdriver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "handlerexceptions.h"
#include "list.h"
#include "testsupport.h"

namespace {

using Texts = std::vector<std::string>;

const std::string kStandIn = std::string(ONDREL_TEST_PLUGINS) + "/vxwin32ext.dll";
const std::string kWithoutInput = std::string(ONDREL_TEST_PLUGINS) + "/noaddinput/vxwin32ext.dll";

// Counts the loads it is asked for.
class CountingDriver : public TCommPortDriver {
public:
    explicit CountingDriver(const std::string& path) : TCommPortDriver(path.c_str()) {}
    bool load() override {
        ++loads;
        return TCommPortDriver::load();
    }
    int loads = 0;
};

struct Outcome {
    int result = 0;
    Texts lines;
    std::optional<std::string> raised;
};

Outcome run(TCommPortDriver& driver, int procedure, std::optional<std::string> data = {},
            int length = -1) {
    Outcome outcome;
    tStringList output;
    std::string text = data.value_or("");
    try {
        outcome.result = driver.serialsupportdoitProc(
            procedure, data ? text.data() : nullptr,
            length >= 0 ? length : static_cast<int>(text.size()), output);
    } catch (const TRemoteException& e) {
        EXPECT_EQ(e.line, 0);
        EXPECT_STREQ(e.sourceFile, "");
        outcome.raised = e.message;
    }
    for (int i = 0; i < output.GetCount(); ++i)
        outcome.lines.push_back(output.GetString(i));
    return outcome;
}

bool mapped(const std::string& file) {
    return testsupport::mapsFile(::getpid(), file);
}

TEST(TCommPortDriver, LoadsOnItsFirstProcedureOnlyAndKeepsTheLibrary) {
    CountingDriver terminal1(kStandIn);
    EXPECT_EQ(terminal1.loads, 0);
    EXPECT_EQ(run(terminal1, 310).lines, (Texts{"one", "two", "three"}));
    EXPECT_EQ(run(terminal1, 310).result, 1);
    EXPECT_EQ(run(terminal1, 367).lines, Texts{"procedure=367"});
    EXPECT_EQ(terminal1.loads, 1);
    EXPECT_TRUE(terminal1.isLoaded());
    EXPECT_TRUE(mapped(kStandIn));

    // Another terminal has a driver of its own, loaded once as well.
    CountingDriver terminal2(kStandIn);
    EXPECT_EQ(run(terminal2, 310).result, 1);
    EXPECT_EQ(run(terminal2, 311).result, -2);
    EXPECT_EQ(terminal2.loads, 1);
    EXPECT_EQ(terminal1.loads, 1);
}

TEST(TCommPortDriver, WithoutTheLibraryAnswersNothingAndTriesAgainNextTime) {
    testsupport::TempDir dir;
    CountingDriver driver(dir.file("vxwin32ext.dll"));
    const Outcome outcome = run(driver, 309, std::string("COM1"));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lines, Texts{});
    EXPECT_FALSE(outcome.raised);
    EXPECT_EQ(run(driver, 309).result, 0);
    // TLibrary::load tries the name, then the executable's folder: one load each time.
    EXPECT_EQ(driver.loads, 2);
}

TEST(TCommPortDriver, InputIsHandedOverOnlyWithDataAndALength) {
    TCommPortDriver driver(kStandIn.c_str());
    EXPECT_EQ(run(driver, 309, std::string("COM1:9600\0tail", 14), 9).lines,
              (Texts{"length=9", "data=COM1:9600", "adds=1"}));
    // No data, or a length of 0: the library runs on the input it holds.
    EXPECT_EQ(run(driver, 309).lines, (Texts{"length=9", "data=COM1:9600", "adds=0"}));
    EXPECT_EQ(run(driver, 309, std::string("new"), 0).lines,
              (Texts{"length=9", "data=COM1:9600", "adds=0"}));
}

TEST(TCommPortDriver, OutputPiecesBecomeLines) {
    TCommPortDriver driver(kStandIn.c_str());
    // A failure while the output is given keeps the lines before it.
    const Outcome failed = run(driver, 311);
    EXPECT_EQ(failed.result, -2);
    EXPECT_EQ(failed.lines, Texts{"kept"});
    // A piece that fills all 1,024 bytes without a NUL ends at its room.
    EXPECT_EQ(run(driver, 312).lines, Texts{std::string(1024, 'x')});
    // A last piece that writes nothing is one line: the buffer is zeroed once per procedure.
    EXPECT_EQ(run(driver, 313).lines, Texts{""});
    // A library that never gives its last piece: the output ends after the most pieces.
    const Outcome endless = run(driver, 315);
    EXPECT_EQ(endless.result, 1);
    ASSERT_EQ(endless.lines.size(), static_cast<std::size_t>(TCommPortDriver::kMaxPieces));
    EXPECT_EQ(endless.lines.back(), "piece " + std::to_string(TCommPortDriver::kMaxPieces - 1));
}

TEST(TCommPortDriver, FailuresNameTheProcedureAndTheStep) {
    TCommPortDriver driver(kStandIn.c_str());
    EXPECT_EQ(run(driver, 309, std::string("raise")).raised,
              "Error in serial comunication, procedure 309, step 2");
    EXPECT_EQ(run(driver, 314).raised, "Error in serial comunication, procedure 314, step 3");
    // The driver goes on.
    EXPECT_EQ(run(driver, 310).result, 1);
}

TEST(TCommPortDriver, ALibraryWithoutAnEntryPointIsClosedAgainAndTriedAgain) {
    CountingDriver driver(kWithoutInput);
    EXPECT_THROW(driver.loadLibrary(), TRemoteException);
    EXPECT_FALSE(mapped(kWithoutInput));
    try {
        driver.loadLibrary();
    } catch (const TRemoteException& e) {
        EXPECT_STREQ(e.message, "Error in serial comunication (2). Invalid library version.");
    }

    const Outcome outcome = run(driver, 309, std::string("COM1"));
    EXPECT_EQ(outcome.raised, "Error in serial comunication, procedure 309, step 0");
    EXPECT_EQ(outcome.lines, Texts{});
    EXPECT_FALSE(driver.isLoaded());
    EXPECT_FALSE(mapped(kWithoutInput));
    EXPECT_EQ(run(driver, 309).raised, "Error in serial comunication, procedure 309, step 0");
    EXPECT_EQ(driver.loads, 4);
}

} // namespace
