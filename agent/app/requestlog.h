// The local log as the WebSocket application writes it: texts, and the RCV/SND line of each
// message of the request road. The application object implements it and hands itself to the
// WebSocket application it makes.
#pragma once

#include <cstdint>

class RequestLog {
public:
    virtual bool isLocalLogEnabled() = 0;
    virtual void writeLocalLog(const char* text, bool withTime) = 0;
    virtual void writeLocalLog(unsigned short msgId, unsigned short handle, const char* threadId,
                               const char* sessionId, bool received, std::int64_t size,
                               bool elapsed) = 0;

protected:
    ~RequestLog() = default;
};
