// Replays every file of each fuzz target's committed corpus through the target's entry:
// inputs the fuzzer found interesting stay covered by every build, with whatever compiler and
// sanitizers that build uses. One binary for all targets, one test per target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzzentries.h"
#include "testsupport.h"

namespace {

std::vector<std::string> corpusFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file())
            files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class Corpus : public testing::TestWithParam<FuzzEntry> {};

// A failing input is named in the failure.
TEST_P(Corpus, EveryInputReplays) {
    const std::string folder = std::string(ONDREL_FUZZ_CORPUS) + "/" + GetParam().name;
    const std::vector<std::string> files = corpusFiles(folder);
    EXPECT_FALSE(files.empty()) << "no corpus in " << folder;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string bytes = testsupport::readFile(folder + "/" + name);
        EXPECT_EQ(GetParam().run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Corpus, testing::ValuesIn(kFuzzEntries),
                         [](const testing::TestParamInfo<FuzzEntry>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
