#include "agent.h"

#include "processstate.h"
#include "quboagentwebsocket.h"
#include "settings.h"
#include "sslsetup.h"
#include "stringz.h"
#include "threads.h"
#include "tlocallog.h"
#include "utils/args.h"
#include "utils/net.h"
#include "utils/path.h"
#include "utils/string.h"
#include "vxbase.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t maxStringSize = 500 * 1048576;
constexpr int maxLocalLogSize = 5242880;

// An updated file replaces its target only when the target is a regular file that no other
// process holds locked; a link is neither followed nor removed.
bool removeUpdatedFile(const std::string& target) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    int fd = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        removed = ::unlink(target.c_str()) == 0;
    ::close(fd);
    return removed;
}

// An updated folder replaces its whole target tree; links inside are removed, not followed,
// and a target that is itself a link is left alone.
bool removeUpdatedFolder(const std::string& target) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
    return !ec && ::lstat(target.c_str(), &st) != 0;
}

void reportProviderFailure(Agent& agent, const char* which) {
    char error[256] = "";
    unsigned long code = ERR_peek_error();
    if (code != 0)
        ERR_error_string_n(code, error, sizeof error);
    if (!agent.isLocalLogEnabled())
        return;
    std::time_t now = std::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S", &local);
    std::string text;
    utils::string::sprintf(text, "[%s][Thread %u] Unable to load %s SSL Provider: %s\n", stamp,
                           static_cast<unsigned>(::syscall(SYS_gettid)), which, error);
    agent.writeLocalLog(text.c_str(), false);
}

} // namespace

Agent::Agent(int agentPort) : port(agentPort) {
    glbMaxStringSize = maxStringSize;
    localLog = std::make_unique<TLocalLog>();
    localLog->setMaxLocalLogSize(maxLocalLogSize);
    // The handlers read the printer map and the HTTP trace switch through this.
    agentSettings = this;
}

Agent::~Agent() {
    AgentSettings* self = this;
    agentSettings.compare_exchange_strong(self, nullptr);
    // The worker writes to the log until it ends, so it goes first.
    webSocket.reset();
    // The process's thread list, when one was made: its threads are stopped and its slots
    // freed while the local log can still take what they write.
    delete glbThreadList;
    glbThreadList = nullptr;
    localLog.reset();
}

bool Agent::initialize() {
    Settings settings;
    logJumpServer = settings.file.getIntegerValue("AGENT", "LOGJUMPSERVER", 0) > 0;
    extrasHash = settings.file.getStringValue("AGENT", "EXTRASHASH", "");
    if (!extrasHash.empty())
        completeExtrasUpdate();

    if (checkLocalPortInUse(port))
        return false;

    initSSL();

    webSocket = std::make_unique<QuboAgentWebSocket>(this);
    webSocket->extrasHash = extrasHash;
    std::vector<std::string> origins = settings.allowedOrigins();
    if (!launchedOrigin.empty())
        origins.push_back(launchedOrigin);
    webSocket->setAllowedOrigins(origins);
    if (isHeadless)
        webSocket->setHeadless(headlessBrowserName, headlessProfGuid);
    return true;
}

void Agent::completeExtrasUpdate() {
    const std::string dir = utils::path::executableDir();
    const std::string marker = "_" + extrasHash;

    std::vector<std::string> names;
    if (DIR* listing = ::opendir(dir.c_str())) {
        while (struct dirent* entry = ::readdir(listing))
            names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        if (name.empty() || name[0] == '.')
            continue;
        std::size_t at = name.rfind(marker);
        // No marker, or nothing before it to name the item that the update replaces.
        if (at == std::string::npos || at == 0)
            continue;
        const std::string source = dir + name;
        const std::string target = dir + name.substr(0, at);
        struct stat st;
        if (::lstat(source.c_str(), &st) != 0)
            continue;
        const bool isFolder = S_ISDIR(st.st_mode);

        if (!(isFolder ? removeUpdatedFolder(target) : removeUpdatedFile(target))) {
            if (isLocalLogEnabled()) {
                std::string line;
                utils::string::sprintf(line,
                                       isFolder ? "Error: Unable to remove updated Extra folder. "
                                                  "The folder may be in use: %s\n"
                                                : "Error: Unable to remove updated Extra file. "
                                                  "The file may be in use: %s\n",
                                       source.c_str());
                writeLocalLog(line.c_str(), true);
            }
            continue;
        }
        bool renamed = ::rename(source.c_str(), target.c_str()) == 0;
        if (isLocalLogEnabled()) {
            std::string line;
            utils::string::sprintf(line,
                                   renamed ? "Ondrel Extras update info: Item updated "
                                             "successfully after restart: %s\n"
                                           : "Error: Unable to rename updated Extra file. The "
                                             "file may be in use: %s\n",
                                   source.c_str());
            writeLocalLog(line.c_str(), true);
        }
    }
}

std::vector<std::pair<std::string, std::string>> Agent::printerPortMap() {
    // Read anew on every call: the user may edit the file while the agent runs.
    Settings settings;
    return readPrinterPortMap(settings.file);
}

bool Agent::checkLocalPortInUse(int probePort) {
    std::string message;
    const bool inUse = utils::net::checkLocalPortInUse(probePort, &message);
    if (!message.empty())
        vxprintf("%s", message.c_str());
    return inUse;
}

void Agent::initSSL() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                         OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                         OPENSSL_INIT_ENGINE_ALL_BUILTIN,
                     nullptr);
    defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    if (!defaultProvider) {
        reportProviderFailure(*this, "Default");
        return;
    }
    legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    if (!legacyProvider) {
        reportProviderFailure(*this, "Legacy");
        return;
    }
    ssl_callback_setup();
    sslInitialised = true;
}

void Agent::termSSL() {
    if (!sslInitialised)
        return;
    cleanSSLOptions();
    if (legacyProvider)
        OSSL_PROVIDER_unload(legacyProvider);
    if (defaultProvider)
        OSSL_PROVIDER_unload(defaultProvider);
    legacyProvider = nullptr;
    defaultProvider = nullptr;
    sslInitialised = false;
}

bool Agent::start() {
    if (!webSocket)
        return false;
    if (webSocket->isRunning())
        return true;
    if (webSocket->hasEnded())
        return false;
    return webSocket->start(port) >= 0;
}

bool Agent::stop() {
    if (webSocket)
        webSocket->stopPingServer();
    return true;
}

bool Agent::finalize() {
    stop();
    // Deleting the WebSocket application waits for a worker that outlived the stop's time
    // limit; the process-wide TLS state is released only once no worker can use it.
    webSocket.reset();
    termSSL();
    return true;
}

void Agent::setUseLocalLog(bool on) {
    if (localLogEnabled.load() == on)
        return;
    localLogEnabled = on;
    if (!localLog)
        return;
    localLog->useLocalLog(on);
    // A file that cannot be used leaves the log off, and the switch says so: nobody is told
    // "on" while nothing is written.
    if (on && !localLog->isWriting())
        localLogEnabled = false;
}

bool Agent::isLocalLogEnabled() {
    return localLogEnabled.load();
}

void Agent::writeLocalLog(const char* text, bool withTime) {
    if (localLogEnabled.load() && localLog)
        localLog->writeLocalLog(text, withTime);
}

void Agent::writeLocalLog(unsigned short msgId, unsigned short handle, const char* threadId,
                          const char* sessionId, bool received, std::int64_t size, bool elapsed) {
    if (localLogEnabled.load() && localLog)
        localLog->writeLocalLog(msgId, handle, threadId, sessionId, received, size, elapsed);
}

bool startAgent(Agent& agent) {
    if (!agent.initialize()) {
        utils::args::abreConsole();
        vxprintf("Could not initialize!\n");
        return false;
    }
    if (!agent.start()) {
        utils::args::abreConsole();
        vxprintf("Could not start!\n");
        agent.finalize();
        return false;
    }
    return true;
}
