// The terminal's JSON entry, beside the binary road of the worker: the same message objects
// and the same dispatch, read from and written to JSON text by JSONBuilder.
#include "tterminalmessagehook.h"

#include <memory>

#include "json_builder.h"
#include "receivemessagebasefactory.h"

unsigned char TTerminalMessageHook::exec(const std::string& request, std::string& reply) {
    std::unique_ptr<JSONBuilder> in;
    try {
        in = std::make_unique<JSONBuilder>(request.data(), request.size());
    } catch (const JSONParseError&) {
        return 0;
    }
    const int comp = json_reader::get_int(in->getRoot(), "comp");
    const int type = json_reader::get_int(in->getRoot(), "type");
    std::unique_ptr<ReceiveMessageBase> message(ReceiveMessageBaseFactory(
        static_cast<vxmsg>(type & 0xFFFF), static_cast<vxhandlec>(comp & 0xFFFF)));
    if (message == nullptr)
        return 0;
    // Every field is read, the reply fields too: a value the request brings stays in the
    // reply unless the handler sets it.
    message->read_json(in.get());
    in.reset();

    const int result = exec(message.get());

    JSONBuilder out;
    out.write_vxint("comp", comp); // as given, not cut to 16 bits
    out.write_vxint("type", type);
    message->write_json(&out);
    message.reset();
    reply = out.toString();
    return static_cast<unsigned char>(result);
}
