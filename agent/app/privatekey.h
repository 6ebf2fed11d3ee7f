// The endpoint's private key is the user's alone: another local user who can read it can serve
// the agent's port with the certificate browsers trust whenever the agent is not running.
#pragma once

#include <string>

// True when the file at path belongs to this process's user and neither group nor others have
// any access to it. Otherwise false with the one line that says what is wrong and how to mend
// it (ending with a line feed).
bool privateKeyIsPrivate(const std::string& path, std::string& complaint);
