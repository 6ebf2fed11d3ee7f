#include "printerport.h"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "applicationlog.h"
#include "logtext.h"
#include "utils/path.h"

namespace {

// One stamped line of the local log: "VX_ISPRINTER - <what> (<value>)". The value is the
// client's port name or a device path made from it.
void writeLocalLog(const char* what, const std::string& value) {
    if (ApplicationLog* app = application.load())
        app->writeLocalLog(
            ("VX_ISPRINTER - " + std::string(what) + " (" + logText(value) + ")\n").c_str(), true);
}

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Opens the device as the file layer would (read-write, shared lock) but never waits: not
// for a line without carrier, not for a lock someone else holds. Never becomes the
// controlling terminal.
bool deviceOpens(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

} // namespace

bool parsePortNumber(const std::string& text, long long& number) {
    std::string::size_type i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN)
        return false;
    number = value;
    return true;
}

bool isPrinterPort(const std::string& port,
                   const std::vector<std::pair<std::string, std::string>>& portMap,
                   const std::string& root) {
    const std::string name = asciiLower(port);
    if (std::any_of(portMap.begin(), portMap.end(),
                    [&](const auto& entry) { return entry.first == name; })) {
        writeLocalLog("Found Port in ondrel.ini", name);
        return true;
    }

    const bool parallel = name.rfind("lpt", 0) == 0;
    long long number = 0;
    if (!(parallel || name.rfind("com", 0) == 0) || !parsePortNumber(name.substr(3), number)) {
        writeLocalLog("Could not open port", name);
        return false;
    }
    // Built, not lower-cased: the serial devices are "ttyS<n>".
    const std::string device =
        utils::path::join(root, (parallel ? "/dev/lp" : "/dev/ttyS") + std::to_string(number - 1));
    if (!deviceOpens(device)) {
        writeLocalLog("Could not open port", device);
        return false;
    }
    writeLocalLog("Port openned sucessfully", device);
    return true;
}
