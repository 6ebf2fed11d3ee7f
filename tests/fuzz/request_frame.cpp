// One request frame as the worker takes it apart, short of executing it: the fixed header,
// the message id and handle, the factory, the class's request fields in either request
// charset, then the reply header and the class's reply fields. Frames come from any local
// client, so every length inside must be checked before it is trusted. An id that names no
// class is mapped onto the catalogue's ids (as the JSON target picks its classes), so that
// every input reaches the fields of some class instead of ending at the factory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messagebase.h"
#include "quboagentbufferreader.h"
#include "quboagentbufferwriter.h"
#include "receivemessagebasefactory.h"
#include "vxbase.h"

namespace {

// Every id that names a class, in order: asked of the factory once, so that the list is the
// catalogue the agent is built with.
const std::vector<vxmsg>& classIds() {
    static const std::vector<vxmsg> ids = [] {
        std::vector<vxmsg> found;
        for (unsigned id = 0; id <= 0xffff; ++id)
            if (std::unique_ptr<ReceiveMessageBase>(
                    ReceiveMessageBaseFactory(static_cast<vxmsg>(id), 0)))
                found.push_back(static_cast<vxmsg>(id));
        return found;
    }();
    return ids;
}

} // namespace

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
    vxmsg id = head.id;
    const vxhandlec handle = head.handle;
    const vxboolean flag = head.flag;
    std::unique_ptr<ReceiveMessageBase> message(ReceiveMessageBaseFactory(id, handle));
    if (!message) {
        const std::vector<vxmsg>& ids = classIds();
        id = ids[head.id % ids.size()];
        message.reset(ReceiveMessageBaseFactory(id, handle));
    }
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
