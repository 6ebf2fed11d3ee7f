// Printer ports named the way the web application names them ("lpt1", "com2"): the number of
// such a name, and whether a port can be used (ISPRINTER).
#pragma once

#include <string>
#include <utility>
#include <vector>

// The number of a port name after its three letters: leading white space, an optional sign
// and digits; whatever follows the digits ("lpt1:") is ignored. False when there are no
// digits or the number leaves the 32-bit range.
bool parsePortNumber(const std::string& text, long long& number);

// Whether the port can be used, for the name as the client sends it:
// - a key of the settings file's printer map equal to the lower-cased name: true, without
//   probing ("VX_ISPRINTER - Found Port in ondrel.ini (<name>)" in the local log);
// - "lpt<N>" / "com<N>": true when /dev/lp<N-1> / /dev/ttyS<N-1> opens for reading and
//   writing with a shared lock, without waiting for the line or the lock and without becoming
//   the controlling terminal; closed at once ("Port openned sucessfully" / "Could not open
//   port", with the device path);
// - anything else, "lpt" or "comx" among them: false ("Could not open port" with the name).
// portMap is the map's entries with their names lower-cased. The devices are looked up under
// root ("/" for the machine itself).
bool isPrinterPort(const std::string& port,
                   const std::vector<std::pair<std::string, std::string>>& portMap,
                   const std::string& root = "/");
