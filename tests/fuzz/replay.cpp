// Replays every file of one fuzz target's committed corpus through the target's entry point:
// inputs the fuzzer found interesting stay covered by every build, with
// whatever compiler and sanitizers that build uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(ONDREL_FUZZ_CORPUS, error)) {
        if (entry.is_regular_file())
            files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// One test for the whole corpus (a corpus holds hundreds of inputs); a failing input is
// named in the failure.
TEST(Corpus, EveryInputReplays) {
    const std::vector<std::string> files = corpusFiles();
    EXPECT_FALSE(files.empty()) << "no corpus in " << ONDREL_FUZZ_CORPUS;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string bytes =
            testsupport::readFile(std::string(ONDREL_FUZZ_CORPUS) + "/" + name);
        EXPECT_EQ(
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            0);
    }
}

} // namespace
