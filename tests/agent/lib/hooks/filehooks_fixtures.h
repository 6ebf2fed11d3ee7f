// Fixtures shared by the tests of the file handlers: a recording stand-in for the
// application's local log and settings, and small helpers around message objects.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agentsettings.h"
#include "applicationlog.h"
#include "messagecatalogue.h"
#include "testsupport.h"

namespace filehooks {

using testsupport::ScopedEnv;

// Stands in for the application object: records the local-log lines and serves a printer
// map. Published for the life of the object.
class FakeAgent : public ApplicationLog, public AgentSettings {
public:
    FakeAgent() {
        previousLog = application.exchange(this);
        previousSettings = agentSettings.exchange(this);
    }
    ~FakeAgent() {
        application.store(previousLog);
        agentSettings.store(previousSettings);
    }
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    // Console output stays on the console unless localLogOn says otherwise.
    bool isLocalLogEnabled() override { return localLogOn; }
    void writeLocalLog(const char* text, bool) override { logLines.push_back(text); }

    std::vector<std::pair<std::string, std::string>> printerPortMap() override {
        ++mapReads;
        return portMap;
    }
    void setHttpTrace(bool on) override { trace = on; }
    bool httpTrace() override { return trace; }

    std::vector<std::string> logLines;
    std::vector<std::pair<std::string, std::string>> portMap;
    int mapReads = 0;
    bool trace = false;
    bool localLogOn = false;

private:
    ApplicationLog* previousLog;
    AgentSettings* previousSettings;
};

// A fresh folder whose path has no capital letters (as long as the temporary directory's
// has none), so that handlers that lower-case names still find it; removed with its
// content.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::random_device random;
        for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "ondrel-files-%08x", random());
            const std::string path = std::string(base && *base ? base : "/tmp") + "/" + name;
            if (::mkdir(path.c_str(), 0700) == 0)
                dir = path;
        }
        if (dir.empty())
            throw std::runtime_error("cannot make a temporary folder");
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

// A new message addressed to the terminal (component handle 1).
template <class M> std::unique_ptr<M> make() {
    return std::make_unique<M>(1);
}

// The bytes of a message's binary field.
inline std::string bytesOf(const TBinaryBuffer& buffer) {
    if (buffer.data == nullptr || buffer.length <= 0)
        return {};
    return std::string(static_cast<const char*>(buffer.data), buffer.length);
}

// Fills a binary field with a copy of the bytes (the message frees it).
inline void fill(TBinaryBuffer& buffer, const std::string& bytes) {
    releaseBinaryBuffer(buffer);
    buffer.data = std::malloc(bytes.size() + 1);
    std::memcpy(buffer.data, bytes.data(), bytes.size());
    buffer.length = static_cast<int>(bytes.size());
}

inline std::string str(const tString& text) {
    return text.c_str();
}

inline std::vector<std::string> strings(const tStringList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i)
        out.push_back(list.GetString(i));
    return out;
}

inline mode_t permissions(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

inline bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

} // namespace filehooks
