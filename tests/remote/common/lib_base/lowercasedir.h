// A private (0700) folder under the temporary directory whose name has no capital letter, for
// tests of code that folds file names to lower case before it opens them. Removed with
// everything in it when the object goes away.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace basetest {

class LowerCaseDir {
public:
    LowerCaseDir() {
        const char* base = std::getenv("TMPDIR");
        std::string root = base && *base ? base : "/tmp";
        std::random_device device;
        for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
            std::string candidate =
                root + "/ondrel-lc-" + std::to_string(device()) + "-" + std::to_string(device());
            if (::mkdir(candidate.c_str(), 0700) == 0)
                dir = candidate;
        }
        if (dir.empty())
            throw std::runtime_error("no lower-case folder could be made");
    }
    ~LowerCaseDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    LowerCaseDir(const LowerCaseDir&) = delete;
    LowerCaseDir& operator=(const LowerCaseDir&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

} // namespace basetest
