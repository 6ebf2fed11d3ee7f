// The built-in actions of the WebSocket application: frames whose byte 27 is 1 carry an action
// name instead of a message ("get-info", "get-version", "setSrvInfo", ...). Each is answered
// with the action tag and what the action writes.
#include "logtext.h"
#include "quboagentwebsocket.h"

#include "processstate.h"
#include "quboagentbufferreader.h"
#include "quboagentbufferwriter.h"
#include "resolver.h"
#include "sockets.h"
#include "tterminalmessagehook.h"
#include "utils/os.h"
#include "utils/string.h"
#include "vxbase.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <netdb.h>
#include <vector>

namespace {

// setSrvInfo blocks the worker while it looks up and connects to the server, so each wait is
// bounded.
constexpr int serverLookupLimitMs = 3000;
constexpr int serverConnectTimeoutSeconds = 3;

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

// The local address of a TCP connection to host:port, made within the time limit; empty when
// the host does not resolve (its lookup counting against lookups) or the server cannot be
// reached. The address text decides the family (IPv6 when it holds a ':').
std::string localAddressTowards(const std::string& host, int port, tLookupShare lookups) {
    addrinfo hints{};
    hints.ai_family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    std::vector<tResolvedAddress> found;
    char numeric[NI_MAXHOST] = "";
    if (resolveWithin(host.c_str(), nullptr, hints, found, serverLookupLimitMs, lookups) != 0 ||
        getnameinfo(reinterpret_cast<const sockaddr*>(&found.front().address), found.front().length,
                    numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0)
        return "";
    tSocket socket;
    // A server that cannot be reached is answered by the empty address, not by a console line.
    socket.SetErrorVerbose(false);
    socket.setup(numeric, static_cast<unsigned short>(port), SOCKET_STREAM);
    // A connect on an address that never resolved would be an assertion, not a failure.
    if (socket.AddressLength() == 0 || socket.Handle() < 0 ||
        !socket.Connect(serverConnectTimeoutSeconds))
        return "";
    tString local;
    socket.GetIPStrLocal(local);
    socket.Close();
    return local.c_str();
}

} // namespace

void QuboAgentWebSocket::execAction(QuboAgentBufferReader* reader, QuboAgentBufferWriter* writer,
                                    int connectionId, const std::string& origin) {
    std::string name;
    if (reader->read_stdstring(name) == 0 || name.empty()) {
        vxprintf("Fail reading action name\n");
        return;
    }
    if (isLocalLogEnabled()) {
        std::string line;
        utils::string::sprintf(line, " Sz %07u\tRCV Action (%s)\n", reader->getSize(),
                               logText(name).c_str());
        writeLocalLog(line.c_str(), true);
    }

    if (name == "get-info") {
        writer->write_stdstring(utils::os::hostname());
        writer->write_stdstring(utils::os::username());
    } else if (name == "setSrvInfo") {
        std::string sessionId, threadId;
        if (!readSessionAndThread(reader, sessionId, threadId)) {
            webAppVersion.clear();
            return;
        }
        std::string serverUrl, serverText;
        vxint serverInt = 0;
        reader->read_stdstring(serverUrl);
        reader->read_stdstring(serverText);
        reader->read_vxint(serverInt, -1);
        TTerminalMessageHook* terminal = terminalFor(sessionId, threadId, origin);
        if (!terminal)
            return;
        const ScopedDescriptorOwner owner(terminals.ownerOfLast());
        webAppVersion.clear();
        terminal->serverUrl = serverUrl;
        terminal->serverText = serverText;
        terminal->serverInt = serverInt;
        terminal->serverFlag = 0;
        terminal->localIp = getLocalIp(serverUrl, *terminal);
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
    if (!connectionOpen(connectionId))
        return;
    int result = sendReply(writer, connectionId);
    if (isLocalLogEnabled()) {
        std::string line;
        utils::string::sprintf(line, " Sz %07d\tSND Action (%s)\n", result,
                               logText(name).c_str());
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
                                   logText(availableVersion).c_str(),
                                   logText(availableHash).c_str());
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
                                       extrasHash.c_str(), logText(availableExtrasHash).c_str());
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

std::string QuboAgentWebSocket::getLocalIp(std::string serverUrl,
                                           const TTerminalMessageHook& terminal) {
    // Kept with the terminal whose setSrvInfo found it: another page's server is not this
    // one's (GETCLIENTIP answers the terminal's own).
    if (!terminal.localIp.empty())
        return terminal.localIp;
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
    return localAddressTowards(host, serverPort, terminal.lookups);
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
