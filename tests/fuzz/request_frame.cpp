// One request frame as the worker takes it apart, short of executing it: the fixed header,
// the message id and handle, the factory, the class's request fields in either request
// charset, then the reply header and the class's reply fields. Frames come from any local
// client, so every length inside must be checked before it is trusted.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "messagebase.h"
#include "quboagentbufferreader.h"
#include "quboagentbufferwriter.h"
#include "receivemessagebasefactory.h"
#include "vxbase.h"

int fuzz_request_frame(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    QuboAgentBufferReader reader(data, static_cast<uint32_t>(size));
    std::string session, thread, text;
    reader.read_session(session);
    reader.read_thread(thread);
    if (reader.isAction()) {
        reader.read_stdstring(text);
        return 0;
    }
    MessageHead head;
    reader.read_message_head(head);
    const vxmsg id = head.id;
    const vxhandlec handle = head.handle;
    const vxboolean flag = head.flag;
    std::unique_ptr<ReceiveMessageBase> message(ReceiveMessageBaseFactory(id, handle));
    if (!message)
        return 0;
    // The flag byte has no meaning on the wire; here it picks the terminal's charset, so
    // both conversions are reached.
    const char* charset = flag & 1 ? "CP1251" : "ISO-8859-1";
    reader.setCharset(charset);
    QuboAgentBufferWriter writer;
    writer.setCharset(charset);
    try {
        message->read_buffer(&reader);
        writer.write_status(200);
        writer.write_actiontag(QUBOAGENTBUFFER_MESSAGE);
        writer.write_vxhandlec(handle);
        writer.write_vxmsg(id);
        message->write_buffer(&writer);
        (void)writer.getShrinkedSendBuffer();
    } catch (tAssertException* e) {
        delete e; // caught per request by the worker as well
    }
    return 0;
}
