// What the web application may learn of the machine beyond the plain identity calls of
// utils::os and utils::path: the 13 texts of the remote information and the drive list.
#pragma once

#include <string>
#include <vector>

class tStringList;

namespace systeminfo {

// The 13 texts, in order: host name; "Linux"; the system description (PRETTY_NAME of
// /etc/os-release, else /proc/version, with " (<kernel release>)"); total memory in units of
// 1,000 kB ("0" when unknown); processor count, speed ("<MHz> Mhz") and model from
// /proc/cpuinfo (upper case); LC_CTYPE; two empty texts; "x86_64"; "Static"; the
// executable's folder. Texts 5 to 8 stay empty when /proc/cpuinfo cannot be read.
// The files are read under root ("/" for the machine itself).
std::vector<std::string> remoteInfo(const std::string& root = "/");
// The same texts appended to a reply list.
void remoteInfo(tStringList& texts, const std::string& root = "/");

// The readers of those texts over the system files' contents (as read, blanks at both ends
// trimmed): the entries for a fuzz target.
// The value of PRETTY_NAME in an os-release text: between its quotes, or to the end of its line
// when unquoted; false when the text has none.
bool osReleasePrettyName(const std::string& osRelease, std::string& name);
// MemTotal of a meminfo text in units of 1,000 kB; "0" when the text has none.
std::string memoryTotalText(std::string meminfo);
// Texts 5 to 7 from a cpuinfo text (upper case): processor count, "<MHz> Mhz" (empty without
// a speed) and model.
struct ProcessorTexts {
    std::string count;
    std::string speed;
    std::string model;
};
ProcessorTexts processorTexts(std::string cpuinfo);

// One entry per drive in each list: its name, and its type in decimal. Linux has no drives,
// so both stay empty.
void listDrives(tStringList& drives, tStringList& types);

} // namespace systeminfo
