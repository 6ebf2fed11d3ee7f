/*
 * Builds printer and port lists from text files and device folders under a root. Printcap text
 * flows through LineReader into parsePrintcapText, which joins continuation lines into entries;
 * parsePrinterDesc flattens each entry with simplify and passes its name to perhapsAddPrinter. The
 * printers line of nsswitch.conf drives parseNsswitchPrintersEntry, a small state machine that may
 * read ~/.printers through the same printcap path. Ports come from directory searches whose device
 * numbers become COM and LPT labels. The parsers only append, so the order of calls in
 * getPrinterList fixes the list's order.
 */
#include "utils/printer.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <regex>

#include "diskman.h"
#include "utils/fs.h"
#include "utils/path.h"
#include "utils/string.h"

namespace utils::printer {

namespace {

// Longest line the configuration readers take; a longer one ends the file's reading.
constexpr std::string::size_type kMaxLine = 1023;
// Configuration files are small; a larger one is read up to here.
constexpr std::size_t kMaxConfigFile = 4 * 1024 * 1024;
// Used when the name-service switch file has no printers line.
constexpr const char* kDefaultNsswitchLine = "printers: user files nis nisplus xfn";

bool readConfigFile(const std::string& path, std::string& content) {
    return utils::fs::readRegularFile(path, content, kMaxConfigFile);
}

// The lines of a file's text without their line ends. A line longer than kMaxLine ends the
// reading as the end of the file does.
class LineReader {
public:
    // Keeps a reference, so the text must outlive the reader.
    explicit LineReader(const std::string& text) : text(text) {}

    bool next(std::string& line) {
        if (at >= text.size())
            return false;
        std::string::size_type end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        // A line over 1023 characters moves at to the end, so this call and every later one return
        // false and the rest of the text is ignored.
        if (end - at > kMaxLine) {
            at = text.size();
            return false;
        }
        line.assign(text, at, end - at);
        // Steps past the "\n"; for "a\n" that puts at at the size, so the text yields one line,
        // not a second empty one.
        at = end + 1;
        return true;
    }

private:
    const std::string& text;
    std::string::size_type at = 0;
};

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Blanks, tabs and a carriage return at both ends: continuation lines of printcap files are
// indented with tabs, and a file written on another system may end its lines with "\r\n".
std::string trimLine(const std::string& line) {
    const std::string::size_type first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const std::string::size_type last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    std::string::size_type i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                    std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string lowerCopy(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// n + 1 in decimal for a device number; names come from the file system, so even a number
// at the top of the range must not overflow.
std::string portNumber(const char* digits) {
    // strtol gives 0 without digits and LONG_MAX on overflow, where the sum is formed unsigned
    // because the signed one would overflow; "3" gives "4" and "" gives "1".
    const long n = std::strtol(digits, nullptr, 10);
    return n == LONG_MAX ? std::to_string(static_cast<unsigned long>(n) + 1)
                         : std::to_string(n + 1);
}

void appendPorts(std::vector<std::string>& list, const std::string& pattern, unsigned char adjust,
                 std::string::size_type prefixLength, const char* kind) {
    tDiskManLocal manager;
    tFileInfo info;
    tvxDataFind* search = manager.FindFirst(pattern.c_str(), &info, adjust, 1);
    if (search == nullptr)
        return;
    do {
        if (info.getStatusFailed())
            continue; // a dangling entry: its name was not read
        const std::string name = info.getName().c_str();
        // With prefix length 4, "ttyS2" gives digits "2" and so "COM3:"; a name no longer than the
        // prefix counts as 0.
        const char* digits = name.size() > prefixLength ? name.c_str() + prefixLength : "";
        list.push_back(kind + portNumber(digits) + ":");
    } while (manager.FindNext(search, &info));
    manager.FindClose(search);
}

} // namespace

int getPrinterList(std::vector<std::string>& list, const std::string& root) {
    list.clear();
    // The CUPS file is read only when /etc/printcap could not be read; a readable but empty one
    // still counts as "s".
    if (parsePrintcap(list, utils::path::join(root, "/etc/printcap")) != "s")
        parsePrintcap(list, utils::path::join(root, "/var/run/cups/printcap"));
    parseEtcLpMember(list, root);
    parseSpoolInterface(list, root);
    parseQconfig(list);
    if (utils::fs::isDirectory(utils::path::join(root, "/etc/lp/printers")))
        parseEtcLpPrinters(list);
    // printers.conf is consulted only when nsswitch.conf is not a file.
    if (utils::fs::isFile(utils::path::join(root, "/etc/nsswitch.conf")))
        parseNsswitchConf(list, root);
    else if (utils::fs::isFile(utils::path::join(root, "/etc/printers.conf")))
        parsePrintersConf(list);

    std::string environmentPrinter;
    const char* printer = std::getenv("PRINTER");
    const char* lpdest = std::getenv("LPDEST");
    // PRINTER counts only when non-empty; LPDEST is taken even when empty, and an empty value is
    // then not appended below.
    if (printer && *printer)
        environmentPrinter = printer;
    else if (lpdest)
        environmentPrinter = lpdest;

    // Runs before the environment printer is added, so only the files decide whether it is called.
    if (list.empty())
        forceAddPrinters(list);
    // kept: appended even when a file listed it already; the list is never de-duplicated
    if (!environmentPrinter.empty())
        list.push_back(environmentPrinter);
    return 1;
}

// Unlike getPrinterList, the list is not cleared.
int getPortList(std::vector<std::string>& list, const std::string& root) {
    // "ttyS" keeps its capital letter: the serial pattern is not normalised.
    appendPorts(list, utils::path::join(root, "/dev/ttyS*"), 0, 4, "COM");
    appendPorts(list, utils::path::join(root, "/dev/lp*"), 1, 2, "LPT");
    return 1;
}

bool getDefaultPrinter(std::string& /*name*/, bool& /*flag*/) {
    return false;
}

bool getDefaultPrinter(std::string& name) {
    // The flag is a local, so its value is discarded.
    bool flag = false;
    return getDefaultPrinter(name, flag);
}

bool isPrinterActive(const std::string& /*name*/) {
    return false;
}

std::string parsePrintcap(std::vector<std::string>& list, const std::string& fileName) {
    std::string content;
    if (!readConfigFile(fileName, content))
        return "n";
    parsePrintcapText(list, content);
    return "s";
}

void parsePrintcapText(std::vector<std::string>& list, const std::string& content) {
    LineReader lines(content);
    std::string entry;
    std::string line;
    while (lines.next(line)) {
        // Trimming comes first, so a backslash followed by blanks or "\r" is still found.
        line = trimLine(line);
        if (!line.empty() && line.back() == '\\')
            line.pop_back();
        if (!line.empty() && (line[0] == ':' || line[0] == '|')) {
            entry += line;
        } else if (!line.empty() && line[0] == '#') {
            continue;
        } else {
            // Any other line, blank ones included, closes the open entry: "lp|Local:\" followed by
            // "\t:sd=/x:" makes the entry "lp|Local::sd=/x:", named "lp".
            parsePrinterDesc(entry, list);
            entry = line;
        }
    }
    // The entry still open at the end: the last one, whether or not a line end follows it.
    parsePrinterDesc(entry, list);
}

void parsePrinterDesc(std::string entry, std::vector<std::string>& list) {
    if (entry.empty())
        return;
    simplify(entry);
    const std::string::size_type colon = entry.find(':');
    const std::string::size_type bar = entry.find('|');
    std::string name;
    // A "|" at position 0 or after the first ":" does not end the name: "a:b|c" gives "a", and
    // with neither mark the whole entry is the name.
    if (bar != std::string::npos && bar != 0 && (colon == std::string::npos || bar < colon))
        name = entry.substr(0, bar);
    else
        name = entry.substr(0, colon);
    // Built once on first use; matches ":all=" or ": ALL =" anywhere in the entry.
    static const std::regex allPrinters(": *all *=", std::regex::ECMAScript | std::regex::icase);
    if (std::regex_search(entry, allPrinters))
        name.clear();
    if (!name.empty())
        perhapsAddPrinter(list, name, entry);
}

void simplify(std::string& text) {
    std::string result;
    result.reserve(text.size());
    bool pendingBlank = false;
    for (char c : text) {
        if (isSpace(c)) {
            // A blank is remembered only once something was kept and written only before a later
            // character, so "\ta \t b " gives "a b".
            pendingBlank = !result.empty();
            continue;
        }
        if (pendingBlank)
            result += ' ';
        pendingBlank = false;
        result += c;
    }
    text.swap(result);
}

void perhapsAddPrinter(std::vector<std::string>& list, const std::string& name,
                       const std::string& /*description*/) {
    // No duplicate check: a name that two files list appears twice.
    list.push_back(name);
}

void parseEtcLpMember(std::vector<std::string>& list, const std::string& root) {
    const std::string folder = utils::path::join(root, "/etc/lp/member");
    if (!utils::fs::exists(folder))
        return;
    for (const std::string& name : utils::fs::readDir(folder))
        if (utils::fs::isFile(folder + "/" + name))
            list.push_back(name);
}

void parseSpoolInterface(std::vector<std::string>& list, const std::string& root) {
    const std::string folder = utils::path::join(root, "/usr/spool/lp/interface");
    if (!utils::fs::exists(folder))
        return;
    for (const std::string& name : utils::fs::readDir(folder)) {
        std::string content;
        // A file that readConfigFile cannot read adds nothing, and neither does a PostScript one.
        if (readConfigFile(folder + "/" + name, content) && !isPostScriptInterface(content))
            list.push_back(name);
    }
}

bool isPostScriptInterface(const std::string& content) {
    LineReader lines(content);
    std::string line;
    std::string type;
    while (lines.next(line)) {
        // Each TYPE= line overwrites the one before, so the last decides.
        if (startsWithNoCase(line, "TYPE=")) {
            type = line.substr(5);
            simplify(type);
        }
    }
    // A case-insensitive substring test: "TYPE= Post Script" keeps its inner blank and does not
    // match, while "TYPE=PostScript-2" does; with no TYPE= line the printer is added.
    return lowerCopy(utils::string::trim(type)).find("postscript") != std::string::npos;
}

// These four leave the list as it is.
void parseQconfig(std::vector<std::string>& /*list*/) {}

void parseEtcLpPrinters(std::vector<std::string>& /*list*/) {}

void parsePrintersConf(std::vector<std::string>& /*list*/) {}

void forceAddPrinters(std::vector<std::string>& /*list*/) {}

void parseNsswitchConf(std::vector<std::string>& list, const std::string& root) {
    std::string content;
    if (!readConfigFile(utils::path::join(root, "/etc/nsswitch.conf"), content))
        return;
    parseNsswitchPrintersEntry(list, nsswitchPrintersLine(content), root);
}

std::string nsswitchPrintersLine(const std::string& content) {
    LineReader lines(content);
    std::string line;
    while (lines.next(line))
        if (line.compare(0, 8, "printers") == 0)
            return line;
    return kDefaultNsswitchLine;
}

void parseNsswitchPrintersEntry(std::vector<std::string>& list, const std::string& line,
                                const std::string& root) {
    // Skips the eight letters of "printers"; blanks may come before the ":".
    std::string::size_type at = 8;
    while (at < line.size() && isSpace(line[at]))
        ++at;
    if (at >= line.size() || line[at] != ':')
        return;
    std::string rest = line.substr(at + 1);
    const std::string::size_type comment = rest.find('#');
    if (comment != std::string::npos)
        rest.erase(comment);
    // status holds the last source's result, 's' when it was read and 'n' otherwise; stop ends the
    // walk before the next source.
    char status = 'n';
    bool stop = false;
    std::string::size_type i = 0;
    auto skipSpace = [&] {
        while (i < rest.size() && isSpace(rest[i]))
            ++i;
    };
    for (;;) {
        skipSpace();
        if (i >= rest.size())
            return;
        if (rest[i] == '[') {
            ++i;
            for (;;) {
                skipSpace();
                if (i >= rest.size())
                    return; // the line ended inside the block
                if (rest[i] == ']') {
                    ++i;
                    break;
                }
                const std::string::size_type start = i;
                while (i < rest.size() && !isSpace(rest[i]) && rest[i] != ']')
                    ++i;
                const std::string item = rest.substr(start, i - start);
                const std::string::size_type equals = item.find('=');
                // The words left in the block are then read as source names by the outer loop.
                if (equals == std::string::npos)
                    break; // an item without "=" closes the block
                const char itemStatus =
                    static_cast<char>(std::tolower(static_cast<unsigned char>(item[0])));
                // Only the first letter is compared against 's' or 'n', so UNAVAIL and TRYAGAIN
                // items never match. For "user [NOTFOUND=return] files" with no ~/.printers,
                // status is 'n', stop turns true and files is never reached.
                if (equals > 0 && itemStatus == status) {
                    const char action = equals + 1 < item.size()
                                            ? static_cast<char>(std::tolower(
                                                  static_cast<unsigned char>(item[equals + 1])))
                                            : '\0';
                    // A match can also clear stop: with "user [SUCCESS=continue] files" the walk
                    // goes on to files after ~/.printers was read.
                    stop = action == 'r';
                }
            }
            continue;
        }
        const std::string::size_type start = i;
        while (i < rest.size() && !isSpace(rest[i]) && rest[i] != '[')
            ++i;
        // A stop set by the previous source or by a block ends the walk before this source is
        // consulted.
        if (stop)
            return;
        const std::string source = rest.substr(start, i - start);
        if (source == "user") {
            // The user's own printcap-format file, under the same root as the system's files.
            const std::string home = utils::path::homeDir();
            // With root "/" and home "/home/u" the file read is "/home/u/.printers"; the first
            // letter of the "s" or "n" that parsePrintcap returns becomes the status.
            status = home.empty()
                         ? 'n'
                         : parsePrintcap(list, utils::path::join(root, home + "/.printers"))[0];
            stop = status == 's';
        } else if (source == "files") {
            parsePrintersConf(list);
            status = 's';
            // files always counts as success and ends the walk, though parsePrintersConf adds
            // nothing.
            stop = true;
        } else {
            // Any other source, such as nis, counts as not found, so the walk goes on.
            status = 'n';
            stop = false;
        }
    }
}

} // namespace utils::printer
