// Printer and port discovery: which printers the machine knows (the classic Unix printer
// configuration files, the printcap file the CUPS daemon writes, and PRINTER / LPDEST), which
// serial and parallel ports it has (the /dev/ttyS* and /dev/lp* devices), and the two
// questions this platform always answers no (default printer, printer ready).
//
// No libcups and no lpstat: printers that CUPS manages come through its printcap file.
//
// Every fixed path is read under `root` ("/" for the machine itself; a fixture folder in
// tests). Nothing keeps state; each call reads the files afresh. No operation reports a
// failure: what is missing or unreadable adds nothing.
#pragma once

#include <string>
#include <vector>

namespace utils::printer {

// Empties the list and fills it, in this order: the printcap file (/etc/printcap, or the
// CUPS one when that is missing), /etc/lp/member, /usr/spool/lp/interface, the printers line
// of /etc/nsswitch.conf, and last the environment printer (PRINTER when not empty, else
// LPDEST) even when a file named it already. Never sorted; duplicates stay. Returns 1.
int getPrinterList(std::vector<std::string>& list, const std::string& root = "/");

// Appends "COM<n+1>:" for every /dev/ttyS<n> and then "LPT<n+1>:" for every /dev/lp<n>, in
// the order the directory lists them; what the list held stays in front. A name without a
// number counts as 0. Returns 1.
int getPortList(std::vector<std::string>& list, const std::string& root = "/");

// No default printer on this platform: false, and neither argument is touched.
bool getDefaultPrinter(std::string& name, bool& flag);
bool getDefaultPrinter(std::string& name);

// False for every name on this platform (graphic printing prints nothing here).
bool isPrinterActive(const std::string& name);

// The steps of getPrinterList, in the order it uses them. Paths are under root.

// Reads a printcap-format file (entries continued by lines beginning with ":" or "|", "#"
// comments, a trailing backslash dropped) and adds the printer of each entry, the last one
// too when no line end follows it. "s" when the file was read, "n" when it could not be.
std::string parsePrintcap(std::vector<std::string>& list, const std::string& fileName);
// The same over a printcap file's text (the entry for a fuzz target).
void parsePrintcapText(std::vector<std::string>& list, const std::string& content);
// Adds the printer that one printcap entry names: the entry up to its first "|" (when one
// comes after the first character and before the first ":"), else up to its first ":".
// Nothing for an empty name or for an entry matching ": *all *=" (the list of all printers).
void parsePrinterDesc(std::string entry, std::vector<std::string>& list);
// Tab, line feed, vertical tab, form feed and carriage return become blanks; the ends are
// trimmed and every run of white space becomes one blank.
void simplify(std::string& text);
// Appends the name; the description is not used.
void perhapsAddPrinter(std::vector<std::string>& list, const std::string& name,
                       const std::string& description);
// Every regular file of /etc/lp/member, by name.
void parseEtcLpMember(std::vector<std::string>& list, const std::string& root = "/");
// Every readable regular file of /usr/spool/lp/interface whose last TYPE= line does not name
// a PostScript printer, by name.
void parseSpoolInterface(std::vector<std::string>& list, const std::string& root = "/");
// Whether the last TYPE= line of an interface file's text names a PostScript printer.
bool isPostScriptInterface(const std::string& content);
// Nothing on this platform.
void parseQconfig(std::vector<std::string>& list);
void parseEtcLpPrinters(std::vector<std::string>& list);
void parsePrintersConf(std::vector<std::string>& list);
void forceAddPrinters(std::vector<std::string>& list);
// The "printers" line of /etc/nsswitch.conf ("printers: user files nis nisplus xfn" when it
// has none), handed to parseNsswitchPrintersEntry.
void parseNsswitchConf(std::vector<std::string>& list, const std::string& root = "/");
// The first line of an nsswitch.conf text that begins with "printers", or the default line.
std::string nsswitchPrintersLine(const std::string& content);
// Consults the sources the line names, in order, with their [STATUS=action] blocks. "user" is
// the printcap-format file ".printers" in the user's home folder; "files" gives nothing here
// and stops the walk; other sources read nothing.
void parseNsswitchPrintersEntry(std::vector<std::string>& list, const std::string& line,
                                const std::string& root = "/");

} // namespace utils::printer
