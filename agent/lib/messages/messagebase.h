// The root of every message object. A message lives for one request: the factory makes it
// with its component handle and id and every field at its initial value, read_buffer fills
// the request fields, a handler sets the reply fields, write_buffer appends them to the
// reply, and the holder deletes it through the virtual destructor.
#pragma once

#include "messagekinds.h"

class JSONBuilder;
class QuboAgentBufferReader;
class QuboAgentBufferWriter;

class MessageBase {
public:
    MessageBase(const MessageBase&) = delete;
    MessageBase& operator=(const MessageBase&) = delete;

    // The operations below do nothing here: a class without request fields reads nothing,
    // one without reply fields answers with the reply header alone.
    virtual ~MessageBase() = default;
    virtual void write_json(JSONBuilder* json) {}
    virtual void read_json(JSONBuilder* json) {}
    virtual void write_buffer(QuboAgentBufferWriter* writer) {}
    virtual void read_buffer(QuboAgentBufferReader* reader) {}

    // The client-side object the message addresses; 1 is the terminal. Copied unchanged
    // from the request into the reply.
    vxhandlec comp;
    // The full id as it travels, flag bits included (BIT_COMMIT 0x8000, BIT_END 0x4000).
    vxmsg type;

protected:
    MessageBase(vxhandlec comp, vxmsg type) : comp(comp), type(type) {}
};

// The type in which the factory hands out a message and the hooks take one.
class ReceiveMessageBase : public MessageBase {
protected:
    using MessageBase::MessageBase;
};
