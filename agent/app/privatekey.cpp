/*
 * Decides whether a private key file may be used. It must belong to the effective user and give no
 * permission bits to group or others. On the first failed check it writes a complaint line naming
 * the path and the command to run, then gives false.
 */
#include "privatekey.h"

#include "utils/string.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool privateKeyIsPrivate(const std::string& path, std::string& complaint) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        utils::string::sprintf(complaint, "Private Key file cannot be examined: %s (%s)\n",
                               path.c_str(), std::strerror(errno));
        return false;
    }
    // Quoted so that the chown and chmod commands in the complaint can be pasted even for a path
    // with spaces.
    const std::string quoted = utils::string::shellQuote(path);
    if (status.st_uid != ::geteuid()) {
        utils::string::sprintf(complaint,
                               "Private Key file belongs to another user (uid %u): %s; make a "
                               "pair of your own (scripts/make-cert.sh) or take it over (chown "
                               "%u %s) and run chmod 600 %s\n",
                               static_cast<unsigned>(status.st_uid), path.c_str(),
                               static_cast<unsigned>(::geteuid()), quoted.c_str(), quoted.c_str());
        return false;
    }
    // Mode 0640 gives 0640 & 077 = 040, so the key is rejected; 0600 passes.
    if ((status.st_mode & 077) != 0) {
        utils::string::sprintf(complaint,
                               "Private Key file is open to group or others (mode %04o): %s; "
                               "run chmod 600 %s\n",
                               static_cast<unsigned>(status.st_mode & 07777), path.c_str(),
                               quoted.c_str());
        return false;
    }
    return true;
}
