#include "quboagentwebsocket.h"

#include "agent.h"
#include "entrypoint.h"
#include "handlerexceptions.h"
#include "messagebase.h"
#include "quboagentbufferreader.h"
#include "quboagentbufferwriter.h"
#include "receivemessagebasefactory.h"
#include "settings.h"
#include "tterminalmessagehook.h"
#include "tws.h"
#include "utils/child_process.h"
#include "utils/fs.h"
#include "utils/os.h"
#include "utils/path.h"
#include "utils/string.h"
#include "vxbase.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int replyBudget = 1000;
constexpr int binaryMessage = 1; // LWS_WRITE_BINARY
constexpr int32_t statusOk = 200;
constexpr auto stopWaitLimit = std::chrono::seconds(10);
constexpr long long headlessNoClientLimitMs = 10000;
constexpr long long visibleNoClientLimitMs = 180000;
// setSrvInfo blocks the worker while it connects to the server, so the wait is bounded.
constexpr int serverConnectTimeoutMs = 3000;

const char* const catchAllText = "QuboAgentWebSocket::pingServer => catch ...\n";

void reportAssertion(tAssertException* e) {
    vxprintf("QuboAgentWebSocket::pingServer => catch tAssertException* e\n");
    std::string report;
    utils::string::sprintf(report, "%s %s %s %s %u\n",
                           (e->message && *e->message) ? e->message : "assert failed", "in file",
                           e->file ? e->file : "(null)", "at line", e->line);
    delete e;
    vxprintf("%s", report.c_str());
}

// -1, 0 or 1 as the decimal digits compare with value; digits too many for any int count
// as larger, so an overlong version component never fails the comparison.
int compareComponent(const std::string& digits, int value) {
    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return value > 0 ? -1 : (value == 0 ? 0 : 1);
    std::string significant = digits.substr(first);
    if (significant.size() > 10)
        return 1;
    long long found = std::strtoll(significant.c_str(), nullptr, 10);
    return found < value ? -1 : (found > value ? 1 : 0);
}

// The first "digits.digits.digits" in the text, as the search for (\d+)\.(\d+)\.(\d+) finds
// it, without a backtracking engine that a long peer text could drive into deep recursion.
bool findVersion(const std::string& text, std::string parts[3]) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t n = text.size();
    for (std::size_t start = 0; start < n; ++start) {
        if (!isDigit(text[start]) || (start > 0 && isDigit(text[start - 1])))
            continue;
        std::size_t pos = start;
        bool matched = true;
        for (int part = 0; part < 3 && matched; ++part) {
            std::size_t end = pos;
            while (end < n && isDigit(text[end]))
                ++end;
            if (end == pos) {
                matched = false;
                break;
            }
            parts[part] = text.substr(pos, end - pos);
            if (part < 2) {
                if (end >= n || text[end] != '.') {
                    matched = false;
                    break;
                }
                pos = end + 1;
            }
        }
        if (matched)
            return true;
    }
    return false;
}

// The local address of a TCP connection to host:port, made within the time limit.
std::string localAddressTowards(const std::string& host, int port) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (host.empty() ||
        ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return "";
    std::string address;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(serverConnectTimeoutMs);
    for (struct addrinfo* ai = found; ai && address.empty(); ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          ai->ai_protocol);
        if (fd < 0)
            continue;
        bool connected = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            struct pollfd pfd {
                fd, POLLOUT, 0
            };
            int error = 0;
            socklen_t length = sizeof error;
            connected = left > 0 && ::poll(&pfd, 1, static_cast<int>(left)) == 1 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (connected) {
            struct sockaddr_storage local {};
            socklen_t length = sizeof local;
            char text[INET6_ADDRSTRLEN] = "";
            if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &length) == 0) {
                if (local.ss_family == AF_INET)
                    ::inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(&local)->sin_addr,
                                text, sizeof text);
                else if (local.ss_family == AF_INET6)
                    ::inet_ntop(AF_INET6,
                                &reinterpret_cast<struct sockaddr_in6*>(&local)->sin6_addr, text,
                                sizeof text);
            }
            address = text;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return address;
}

// The session and thread ids at their fixed places of a frame; prints the failure line
// and answers false when one cannot be read.
bool readSessionAndThread(QuboAgentBufferReader* reader, std::string& sessionId,
                          std::string& threadId) {
    if (reader->read_session(sessionId) == 0) {
        vxprintf("Fail reading Session ID\n");
        return false;
    }
    if (reader->read_thread(threadId) == 0) {
        vxprintf("Fail reading Thread ID\n");
        return false;
    }
    return true;
}

} // namespace

QuboAgentWebSocket::QuboAgentWebSocket() {
    endpoint = makeEndpoint();
}

QuboAgentWebSocket::~QuboAgentWebSocket() {
    stopPingServer();
    if (worker.joinable())
        worker.join();
    // The worker used the terminals up to its last request; it has ended now.
    terminals.clear();
    delete endpoint.exchange(nullptr);
}

tWS* QuboAgentWebSocket::makeEndpoint() {
    tWS* ep = new tWS();
    ep->localhostOnly = true;
    for (const std::string& origin : allowedOrigins)
        ep->AddAllowedOrigin(origin.c_str());
    ep->onOriginRefused = [](const char* origin) {
        vxprintf("WebSocket origin refused: %s (allow it with ALLOWEDORIGINS in section AGENT of "
                 "%s)\n",
                 origin ? origin : "", Settings::path().c_str());
    };
    return ep;
}

void QuboAgentWebSocket::setAllowedOrigins(std::vector<std::string> origins) {
    allowedOrigins = std::move(origins);
    if (tWS* ep = endpoint.load(); ep && !workerStarted.load()) {
        ep->ClearAllowedOrigins();
        for (const std::string& origin : allowedOrigins)
            ep->AddAllowedOrigin(origin.c_str());
    }
}

void QuboAgentWebSocket::setHeadless(std::string name, std::string guid) {
    headless = true;
    browserName = std::move(name);
    profileGuid = std::move(guid);
}

int QuboAgentWebSocket::start(int startPort) {
    port = startPort;
    if (workerStarted.load())
        return workerEnded.load() ? -100 : 0;
    tWS* ep = endpoint.load();
    if (!ep) {
        ep = makeEndpoint();
        endpoint = ep;
    }

    const std::string dir = utils::path::executableDir();
    std::string certPath, keyPath;
    utils::string::sprintf(certPath, "%splexa_certificate.crt", dir.c_str());
    utils::string::sprintf(keyPath, "%splexa_certificate_key.pem", dir.c_str());
    if (!utils::fs::exists(certPath)) {
        vxprintf("Certificate file not find: %s\n", certPath.c_str());
        return -100;
    }
    if (!utils::fs::exists(keyPath)) {
        vxprintf("Private Key file not find:  %s\n", keyPath.c_str());
        return -100;
    }
    ep->certFile = certPath.c_str();
    ep->keyFile = keyPath.c_str();
    int result = ep->StartServer(port, true);
    if (result != 0) {
        vxprintf("libwebsockets init failed!\n");
        return result;
    }
    waker = ep->GetWaker();
    workerStarted = true;
    worker = std::thread([this] { pingServer(10); });
    return 0;
}

void QuboAgentWebSocket::stop() {
    tWS* ep = endpoint.load();
    if (!ep)
        return;
    ep->CloseAllConnections();
    stopRequested = true;
    endpoint = nullptr;
    delete ep;
    bExit.exchange(1);
}

void QuboAgentWebSocket::stopPingServer() {
    if (!endpoint.load() || !workerStarted.load())
        return;
    stopRequested = true;
    if (waker)
        waker->Wake();
    bool ended;
    {
        std::unique_lock<std::mutex> lock(endMutex);
        ended = endSignal.wait_for(lock, stopWaitLimit, [this] { return workerEnded.load(); });
    }
    if (!ended && isLocalLogEnabled())
        writeLocalLog("Timeout waiting for Ondrel worker thread to finish!\n", true);
    if (endpoint.load() && isLocalLogEnabled())
        writeLocalLog("Unable to destroy Ondrel worker thread.\n", true);
}

void QuboAgentWebSocket::markWorkerEnded() {
    std::lock_guard<std::mutex> lock(endMutex);
    workerEnded = true;
    endSignal.notify_all();
}

void QuboAgentWebSocket::pingServer(int waitMs) {
    int lastResult = 0;
    bool timerRunning = false;
    std::chrono::steady_clock::time_point noClientSince;
    bool timedOut = false;
    // Whatever fails in stop itself must not take the process down with it.
    auto stopQuietly = [this] {
        try {
            stop();
        } catch (tAssertException* e) {
            delete e;
        } catch (...) {
        }
    };
    try {
        for (;;) {
            if (stopRequested.load())
                break;
            tWS* ep = endpoint.load();
            if (!ep)
                break;
            if (hasLaunchedBrowser.load()) {
                if (ep->nConnected() < 1) {
                    auto now = std::chrono::steady_clock::now();
                    if (!timerRunning) {
                        timerRunning = true;
                        noClientSince = now;
                    }
                    long long idleMs =
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now - noClientSince)
                            .count() /
                        1000000;
                    if (idleMs > (headless ? headlessNoClientLimitMs : visibleNoClientLimitMs)) {
                        timedOut = true;
                        break;
                    }
                } else {
                    timerRunning = false;
                }
            }

            lastResult = ep->PingServer(waitMs);
            if (lastResult != 0)
                vxprintf("WS Service error! (%d)\n", lastResult);

            // Requests that arrive while one is answered (a send services the endpoint) are
            // taken in this same drain, oldest first.
            while (ep->receivedMessages.GetCount() > 0) {
                _tWebSocketMessage* entry = ep->receivedMessages.Remove(0);
                handleRequest(entry->payload->c_str(),
                              static_cast<std::uint32_t>(entry->payload->Length()),
                              entry->connectionId);
                delete entry->payload;
                delete entry;
            }
            if (lastResult < 0)
                break;
        }

        if (isLocalLogEnabled()) {
            std::string reason;
            auto add = [&reason](const std::string& part) {
                if (!reason.empty())
                    reason += " / ";
                reason += part;
            };
            if (lastResult != 0)
                add("WS Service error (" + std::to_string(lastResult) + ")");
            if (stopRequested.load())
                add("Interrupted");
            if (timedOut)
                add("No connection timeout");
            std::string line;
            utils::string::sprintf(line, "Exiting Ondrel worker thread. Reason: %s\n",
                                   reason.c_str());
            writeLocalLog(line.c_str(), true);
        }
        if (headless)
            closeHeadlessBrowserInstances();
        bExit.exchange(1);
        vxprintf("WebSocket Server interrupted!\n");
        stop();
    } catch (tAssertException* e) {
        reportAssertion(e);
        stopQuietly();
    } catch (...) {
        vxprintf("%s", catchAllText);
        stopQuietly();
    }
    bExit.exchange(1);
    markWorkerEnded();
}

void QuboAgentWebSocket::handleRequest(const char* bytes, std::uint32_t length, int connectionId) {
    // One bad request never ends the agent: it gets no reply, and the next one is taken.
    try {
        onRead(bytes, length, connectionId);
    } catch (tAssertException* e) {
        reportAssertion(e);
    } catch (QuitException* e) {
        delete e;
        vxprintf("%s", catchAllText);
    } catch (TRemoteException* e) {
        delete e;
        vxprintf("%s", catchAllText);
    } catch (...) {
        vxprintf("%s", catchAllText);
    }
}

void QuboAgentWebSocket::closeHeadlessBrowserInstances() {
    // Both names came from the launch's command line; quoted all the same.
    std::string pattern = "(" + browserName + ")?(-headless)?(" + profileGuid + ")";
    utils::child_process::spawnAsync("pkill", {"-f", utils::string::shellQuote(pattern)}, 0);
}

bool QuboAgentWebSocket::isLocalLogEnabled() {
    Agent* agent = currentAgent();
    return agent && agent->isLocalLogEnabled();
}

void QuboAgentWebSocket::writeLocalLog(const char* text, bool withTime) {
    if (Agent* agent = currentAgent())
        agent->writeLocalLog(text, withTime);
}

void QuboAgentWebSocket::writeLocalLog(unsigned short msgId, unsigned short handle,
                                       std::string threadId, std::string sessionId, bool received,
                                       std::uint64_t size, bool elapsed) {
    if (Agent* agent = currentAgent())
        agent->writeLocalLog(msgId, handle, threadId.c_str(), sessionId.c_str(), received, size,
                             elapsed);
}

// ---- The road of one request ------------------------------------------------------------

void QuboAgentWebSocket::onRead(const char* bytes, std::uint32_t length, int connectionId) {
    QuboAgentBufferReader reader(bytes, length);
    QuboAgentBufferWriter writer;
    if (length == 0) {
        vxprintf("Buffer error, the package doesn't contains a valid buffer. Message size: %d\n",
                 0);
        return;
    }
    if (reader.isAction())
        execAction(&reader, &writer, connectionId);
    else
        execMessage(&reader, &writer, connectionId);
}

int QuboAgentWebSocket::sendReply(QuboAgentBufferWriter* writer, int connectionId) {
    char* buffer = writer->getShrinkedSendBuffer();
    std::uint32_t size = writer->getSendBufferSize();
    tWS* ep = endpoint.load();
    if (!ep)
        return -50;
    return ep->Send(buffer, static_cast<int>(size), connectionId, replyBudget, binaryMessage);
}

void QuboAgentWebSocket::execMessage(QuboAgentBufferReader* reader, QuboAgentBufferWriter* writer,
                                     int connectionId) {
    std::string sessionId, threadId, frameText;
    if (!readSessionAndThread(reader, sessionId, threadId))
        return;
    reader->read_stdstring(frameText); // carried by the frame, without effect
    vxmsg id = 0;
    reader->read_vxmsg(id);
    if (id == 0) {
        vxprintf("Fail reading Message ID\n");
        return;
    }
    vxhandlec handle = 0;
    vxboolean flag = 0;
    reader->read_vxhandlec(handle);
    reader->read_vxboolean(flag); // without effect

    writeLocalLog(id, handle, threadId, sessionId, true, reader->getSize(), false);

    std::unique_ptr<ReceiveMessageBase> message(ReceiveMessageBaseFactory(id, handle));
    // An id without a class cannot be read or executed: no terminal, no reply.
    if (!message)
        return;

    TTerminalMessageHook* terminal = getTerminal(sessionId, threadId);
    reader->setCharset(terminal->charset);
    // Replies go back from the terminal's charset too, so a CP1251 terminal gets its
    // Cyrillic texts as UTF-8 and not as Latin-1 mojibake.
    writer->setCharset(terminal->charset);
    message->read_buffer(reader);
    execMessage(sessionId, threadId, message.get());

    writer->write_status(statusOk);
    writer->write_actiontag(QUBOAGENTBUFFER_MESSAGE);
    writer->write_vxhandlec(handle);
    writer->write_vxmsg(id);
    message->write_buffer(writer);
    message.reset();

    int result = sendReply(writer, connectionId);
    writeLocalLog(id, handle, threadId, sessionId, false,
                  static_cast<std::uint64_t>(static_cast<std::int64_t>(result)), false);
    if (result <= 0) {
        if (result == -50)
            vxprintf("WebSocket connection not found\n");
        else if (result == -98)
            vxprintf("WebSocket write timeout\n");
        else
            vxprintf("WebSocket write error\n");
    }
}

int QuboAgentWebSocket::execMessage(const std::string& sessionId, const std::string& threadId,
                                    ReceiveMessageBase* message) {
    TTerminalMessageHook* terminal = getTerminal(sessionId, threadId);
    try {
        terminal->exec(message);
    } catch (QuitException* quit) {
        deleteTerminal(sessionId, threadId);
        delete quit;
    }
    return 0;
}

TTerminalMessageHook* QuboAgentWebSocket::getTerminal(const std::string& sessionId,
                                                      const std::string& threadId) {
    std::unique_ptr<TTerminalMessageHook>& terminal = terminals[sessionId][threadId];
    if (!terminal)
        terminal.reset(terminalFactory ? terminalFactory() : new TTerminalMessageHook());
    return terminal.get();
}

void QuboAgentWebSocket::deleteTerminal(const std::string& sessionId, const std::string& threadId) {
    auto session = terminals.find(sessionId);
    if (session == terminals.end())
        return;
    session->second.erase(threadId);
    if (session->second.empty())
        terminals.erase(session);
}

std::size_t QuboAgentWebSocket::terminalCount() const {
    std::size_t count = 0;
    for (const auto& session : terminals)
        count += session.second.size();
    return count;
}

// ---- Built-in actions ---------------------------------------------------------------------

void QuboAgentWebSocket::execAction(QuboAgentBufferReader* reader, QuboAgentBufferWriter* writer,
                                    int connectionId) {
    std::string name;
    if (reader->read_stdstring(name) == 0 || name.empty()) {
        vxprintf("Fail reading action name\n");
        return;
    }
    if (isLocalLogEnabled()) {
        std::string line;
        utils::string::sprintf(line, " Sz %07u\tRCV Action (%s)\n", reader->getSize(),
                               name.c_str());
        writeLocalLog(line.c_str(), true);
    }

    if (name == "get-info") {
        writer->write_stdstring(utils::os::hostname());
        writer->write_stdstring(utils::os::username());
    } else if (name == "setSrvInfo") {
        webAppVersion.clear();
        std::string sessionId, threadId;
        if (!readSessionAndThread(reader, sessionId, threadId))
            return;
        std::string serverUrl, serverText;
        vxint serverInt = 0;
        reader->read_stdstring(serverUrl);
        reader->read_stdstring(serverText);
        reader->read_vxint(serverInt, -1);
        TTerminalMessageHook* terminal = getTerminal(sessionId, threadId);
        terminal->serverUrl = serverUrl;
        terminal->serverText = serverText;
        terminal->serverInt = serverInt;
        terminal->serverFlag = 0;
        terminal->localIp = getLocalIp(serverUrl);
    } else if (name == "agentUpdate") {
        agentUpdate(reader, writer);
    } else if (name == "agentUpdateStatus") {
        writer->write_int(-3);
        vxprintf("Ondrel update failed: Update General Error.\n");
    } else if (name == "get-version") {
        writer->write_stdstring(ondrelVersion);
    } else if (name == "setWebappVersion") {
        std::string version;
        reader->read_stdstring(version);
        webAppVersion = version;
    } else if (name == "start-broker") {
        vxprintf("start-broker\n");
        std::string ignored;
        vxint value = 0;
        reader->read_stdstring(ignored);
        reader->read_vxint(value, -1);
        writer->write_vxint(value);
    } else if (name == "stop-broker") {
        vxprintf("stop-broker\n");
    }
    // Any other name is answered with the reply header alone.

    writer->write_status(statusOk);
    writer->write_actiontag(QUBOAGENTBUFFER_ACTION);
    int result = sendReply(writer, connectionId);
    if (isLocalLogEnabled()) {
        std::string line;
        utils::string::sprintf(line, " Sz %07u\tSND Action (%s)\n", static_cast<unsigned>(result),
                               name.c_str());
        writeLocalLog(line.c_str(), true);
    }
    if (result < 1)
        vxprintf("WebSocket write error\n");
}

void QuboAgentWebSocket::agentUpdate(QuboAgentBufferReader* reader, QuboAgentBufferWriter* writer) {
    // Places 1 to 22 of the long form; the short form fills eight of them.
    std::string place[23];
    const bool longForm = isWebAppVersionGreater(10, 0, 5);
    if (longForm) {
        for (int i = 1; i <= 22; ++i)
            reader->read_stdstring(place[i]);
    } else {
        for (int i : {1, 3, 5, 7, 9, 11, 21, 22})
            reader->read_stdstring(place[i]);
    }
    const std::string& agentPath = place[5];
    const std::string& availableHash = place[6];
    const std::string& extrasPath = place[17];
    const std::string& availableExtrasHash = place[18];
    std::string availableVersion = place[21];
    std::string currentVersion = ondrelVersion;
    utils::string::to_upper(availableVersion);
    utils::string::to_upper(currentVersion);

    Agent* agent = currentAgent();
    const std::string agentHash = agent ? agent->agentHash : std::string();
    const std::string extrasHash = agent ? agent->extrasHash : std::string();
    const bool log = isLocalLogEnabled();
    bool pathTaken = false;

    bool updateFound = longForm ? availableHash != agentHash : availableVersion != currentVersion;
    if (updateFound) {
        if (log) {
            writeLocalLog("New Ondrel update found!\n", true);
            std::string line;
            utils::string::sprintf(line,
                                   "\t* Current version | MD5 Hash: %s | %s\n\t* Available "
                                   "version | MD5 Hash: %s | %s\n",
                                   currentVersion.c_str(), agentHash.c_str(),
                                   availableVersion.c_str(), availableHash.c_str());
            writeLocalLog(line.c_str(), false);
        }
        if (!agentPath.empty())
            pathTaken = true;
        else if (log)
            writeLocalLog("Ondrel update failed: Could not find download update path.\n", false);
    } else if (log) {
        writeLocalLog("Ondrel is running the same version avaliable!\n", false);
    }

    if (!availableExtrasHash.empty()) {
        if (availableExtrasHash == extrasHash) {
            if (log)
                writeLocalLog("Ondrel Extras update is the same version avaliable!\n", false);
        } else {
            if (log) {
                writeLocalLog("Ondrel Extras update found!\n", true);
                std::string line;
                utils::string::sprintf(line,
                                       "\t* Current MD5 Hash: %s \n\t* Available MD5 Hash: %s\n",
                                       extrasHash.c_str(), availableExtrasHash.c_str());
                writeLocalLog(line.c_str(), false);
            }
            if (!extrasPath.empty())
                pathTaken = true;
            if (log && !pathTaken)
                writeLocalLog("Ondrel Extras update failed: Could not find download update "
                              "path.\n",
                              false);
        }
    }
    // Nothing is downloaded or installed; the action only reports.
    writer->write_vxint(0);
}

std::string QuboAgentWebSocket::getLocalIp(std::string serverUrl) {
    if (!localIp.empty())
        return localIp;
    std::string rest = serverUrl;
    int serverPort = 0;
    if (rest.rfind("https://", 0) == 0) {
        rest.erase(0, 8);
        serverPort = 443;
    } else if (rest.rfind("http://", 0) == 0) {
        rest.erase(0, 7);
        serverPort = 80;
    }
    std::string host = rest;
    std::size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        const char* digits = rest.c_str() + colon + 1;
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(digits, &end, 10);
        if (end == digits || errno == ERANGE || value > INT_MAX || value < INT_MIN)
            return "";
        serverPort = static_cast<std::uint16_t>(value);
        host = rest.substr(0, colon);
    }
    std::size_t slash = host.find('/');
    if (slash != std::string::npos)
        host.erase(slash);
    localIp = localAddressTowards(host, serverPort);
    return localIp;
}

bool QuboAgentWebSocket::isWebAppVersionGreater(int major, int minor, int patch) {
    std::string parts[3];
    if (!findVersion(webAppVersion, parts))
        return false;
    const int wanted[3] = {major, minor, patch};
    for (int i = 0; i < 3; ++i) {
        int order = compareComponent(parts[i], wanted[i]);
        if (order != 0)
            return order > 0;
    }
    return false;
}
