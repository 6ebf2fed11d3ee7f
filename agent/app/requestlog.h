// The local log as the WebSocket application writes it: the application's log (its switch and
// its texts) and the RCV/SND line of each message of the request road. The application object
// implements it and hands itself to the WebSocket application it makes.
#pragma once

#include <cstdint>

#include "applicationlog.h"

class RequestLog : public ApplicationLog {
public:
    using ApplicationLog::writeLocalLog;
    virtual void writeLocalLog(unsigned short msgId, unsigned short handle, const char* threadId,
                               const char* sessionId, bool received, std::int64_t size,
                               bool elapsed) = 0;

protected:
    ~RequestLog() = default;
};
