// Small helpers every test folder shares.
#pragma once

#include <string>

namespace testsupport {

// A fresh folder under the temporary directory, removed with everything in it
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string dir;
};

// Whole-file helpers for fixtures; they fail the current test on error.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// A port of 127.0.0.1 that nothing listens on right now (0 when none could be had).
int freeLoopbackPort();

// Runs a shell command line and returns its exit status (-1 when it could not run).
int run(const std::string& commandLine);

// Makes a throwaway self-signed certificate and key for localhost in folder,
// named as the agent expects them beside its binary.
bool makeThrowawayCertificate(const std::string& folder);

} // namespace testsupport
