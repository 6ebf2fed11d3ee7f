// Path texts and the agent's well-known places: the temporary folder, the executable's path,
// folder and name, the home folder and the settings file. The separator is "/"; only join
// and adjustFileName turn back-slashes into "/".
#pragma once

#include <string>

class tString;

namespace utils::path {

// The first non-empty of TMPDIR (unless skipTmpDir), TMP and TEMP, else "/tmp"; ends with "/".
std::string tempDir(bool skipTmpDir = false);
// The absolute path of the running executable ("" when it cannot be read).
std::string executablePath();
// Its folder, ending with "/".
std::string executableDir();
// Its file name.
std::string executableName();
// The home folder of the real user from the password database, or "".
std::string homeDir();

// The text before the last "/" ("" without one): "/a/b" gives "/a", "/a" gives "".
std::string dirname(const std::string& path);
std::string dirname(const char* path);
// The text after the last "/" ("" without one).
std::string basename(const std::string& path);
std::string basename(const char* path);
// The file name without its last extension; a name whose only dot is its first character
// stays whole.
std::string stem(const std::string& path);
// The file name's last extension, dot included: "" when the name has no dot other than a
// leading one. Dots in folder names do not count.
std::string extname(const std::string& path);
// The settings file: the executable's path with its extension replaced by ".ini".
std::string iniPath();

// The one normaliser of client file names for Linux: lower-cased on request (ASCII letters),
// back-slashes to "/", a drive prefix ("C:") dropped, a directory part that is exactly "."
// dropped, one "/" between directory and name. A name is never cut: a caller that has limits
// checks them on the result.
std::string adjustFileName(const std::string& path, bool lower);
// The same for a name field of a message and its case flag, as file and archive handlers take
// them: any non-zero flag lowers.
std::string adjustFileName(const tString& path, unsigned char lower);

// first + "/" + second, with the blanks and separators at the seam trimmed and back-slashes
// turned into "/".
std::string join(const std::string& first, const std::string& second);

// The absolute path with "." and ".." resolved, beginning and ending with "/". A path whose
// first piece is "." or ".." is taken relative to the executable's folder.
std::string normalize(const std::string& path);

} // namespace utils::path
