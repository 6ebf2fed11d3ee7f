// The agent's codec steps around a message's fields, for the tests that drive message objects
// through frames: the request head read before the fields, the reply frame written after them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messagecatalogue.h"
#include "receivemessagebasefactory.h"

namespace codecsteps {

// The factory's object for the id, owned; null for an id without a class.
inline std::unique_ptr<ReceiveMessageBase> make(uint16_t id, uint16_t handle) {
    return std::unique_ptr<ReceiveMessageBase>(ReceiveMessageBaseFactory(id, handle));
}

// Reads the frame text, id, handle and flag as the agent does before the message's fields.
inline void skipMessageHead(QuboAgentBufferReader& reader) {
    std::string text;
    vxmsg id;
    vxhandlec handle;
    vxboolean flag;
    reader.read_stdstring(text);
    reader.read_vxmsg(id);
    reader.read_vxhandlec(handle);
    reader.read_vxboolean(flag);
}

// The reply frame of a message as the agent writes it.
inline std::string reply(ReceiveMessageBase& message) {
    QuboAgentBufferWriter writer;
    writer.write_status(200);
    writer.write_actiontag(QUBOAGENTBUFFER_MESSAGE);
    writer.write_vxhandlec(message.comp);
    writer.write_vxmsg(message.type);
    message.write_buffer(&writer);
    char* bytes = writer.getShrinkedSendBuffer();
    return std::string(bytes, writer.getSendBufferSize());
}

} // namespace codecsteps
