// Names of message ids for the local log.
#pragma once

#include <cstdint>

class TLogMessages {
public:
    // The class name without "MESSAGE_" for an id of the catalogue, or the listed name of
    // a client id without a class, followed by " | BIT_END" and " | BIT_COMMIT" when the id
    // carries 0x4000 and 0x8000; "MSG_UNKNOWN" for every other id. Static text, constant
    // time, safe from any thread.
    static const char* getMsgString(uint16_t id);
};
