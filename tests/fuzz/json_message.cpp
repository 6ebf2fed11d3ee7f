// The JSON form of a message as the terminal's JSON entry reads it, short of running it
// (running acts on the machine): the first byte picks one of a few classes that together hold
// every field kind, the rest is the JSON text. A text that is not JSON and a field of the
// wrong kind fail as documented; what was read is written back as JSON, and that reply must
// read again without failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "json_builder.h"
#include "messagecatalogue.h"
#include "receivemessagebasefactory.h"
#include "vxbase.h"

namespace {

// FILEOPEN, FILEWRITE and METHODCALL2, then a class for each field kind they lack.
const vxmsg kClasses[] = {
    MESSAGE_VX_FILEOPEN::messageId,          MESSAGE_VX_FILEWRITE::messageId,
    MESSAGE_VX_METHODCALL2::messageId,       MESSAGE_VX_EXECINCLIENT::messageId,
    MESSAGE_VX_FILEDIR::messageId,           MESSAGE_VX_GUICOMMANDCOMMIT::messageId,
    MESSAGE_VX_RMTUPD_CREATEFILE::messageId, MESSAGE_VX_GRPADD::messageId,
    MESSAGE_VX_UPDATECLIENTVALUE::messageId, MESSAGE_VX_SETKEY::messageId,
    MESSAGE_VX_FILESEEK64::messageId,
};

// The message read from the text and written back; "" when reading failed as documented.
std::string readAndWrite(vxmsg id, const char* text, size_t length) {
    std::unique_ptr<ReceiveMessageBase> message(ReceiveMessageBaseFactory(id, 1));
    try {
        JSONBuilder in(text, length);
        message->read_json(&in);
    } catch (const JSONParseError&) {
        return std::string();
    } catch (const QuboClientException&) {
        return std::string();
    } catch (tAssertException* e) {
        delete e;
        return std::string();
    }
    JSONBuilder out;
    message->write_json(&out);
    return out.toString();
}

} // namespace

int fuzz_json_message(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const vxmsg id = kClasses[data[0] % (sizeof kClasses / sizeof *kClasses)];
    const std::string reply = readAndWrite(id, reinterpret_cast<const char*>(data + 1), size - 1);
    if (reply.empty())
        return 0;
    // A reply of the agent's own reads back: the exceptions are not caught here.
    std::unique_ptr<ReceiveMessageBase> again(ReceiveMessageBaseFactory(id, 1));
    JSONBuilder in(reply);
    again->read_json(&in);
    return 0;
}
