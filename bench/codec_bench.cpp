// The codec's share of one request: read the frame header, make the message, read its
// fields, write the reply header and fields, cut the buffer, destroy the message. A small
// class (three integers and a short text) and two large ones (a list of binary blocks; texts
// and a variant list). The baseline is the one allocation per reply that reusing the send
// buffer saves: a zeroed 550,000-byte block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "quboagentbufferreader.h"
#include "quboagentbufferwriter.h"
#include "receivemessagebasefactory.h"

namespace {

class Frame {
public:
    Frame(uint16_t id, uint16_t handle) {
        std::string head(27, '\0');
        head.replace(0, 16, "0123456789abcdef");
        head.replace(16, 6, "thread");
        bytes = head;
        u8(0).text("").u16(id).u16(handle).u8(0);
    }
    Frame& u8(uint8_t v) { return put(&v, 1); }
    Frame& u16(uint16_t v) { return put(&v, 2); }
    Frame& i32(int32_t v) { return put(&v, 4); }
    Frame& f64(double v) { return put(&v, 8); }
    Frame& text(const std::string& t) {
        i32(static_cast<int32_t>(t.size()));
        bytes += t;
        return *this;
    }
    const std::string& str() const { return bytes; }

private:
    Frame& put(const void* v, size_t n) {
        bytes.append(static_cast<const char*>(v), n);
        return *this;
    }
    std::string bytes;
};

// The codec steps of the agent's road for one message frame; returns the reply's size.
uint32_t answer(const std::string& frame) {
    QuboAgentBufferReader reader(frame.data(), static_cast<uint32_t>(frame.size()));
    QuboAgentBufferWriter writer;
    std::string session, thread;
    MessageHead head;
    reader.read_session(session);
    reader.read_thread(thread);
    reader.read_message_head(head);
    const vxmsg id = head.id;
    const vxhandlec comp = head.handle;
    ReceiveMessageBase* message = ReceiveMessageBaseFactory(id, comp);
    message->read_buffer(&reader);
    writer.write_status(200);
    writer.write_actiontag(QUBOAGENTBUFFER_MESSAGE);
    writer.write_vxhandlec(comp);
    writer.write_vxmsg(id);
    message->write_buffer(&writer);
    delete message;
    benchmark::DoNotOptimize(writer.getShrinkedSendBuffer());
    return writer.getSendBufferSize();
}

void run(benchmark::State& state, const std::string& frame) {
    uint32_t size = 0;
    for (auto _ : state)
        size = answer(frame);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
    state.counters["reply_bytes"] = size;
}

// MESSAGE_VX_SOCKETCLIENTCONNECT: port, address, time-out, socket type; one integer back.
void BM_SmallFrame(benchmark::State& state) {
    Frame frame(0xA25E, 7);
    frame.i32(8080).text("127.0.0.1").i32(3000).i32(1);
    run(state, frame.str());
}
BENCHMARK(BM_SmallFrame);

// MESSAGE_VX_EXECINCLIENT: a code and 16 blocks of 1 KiB; a text list back.
void BM_LargeBinaryList(benchmark::State& state) {
    Frame frame(0x8155, 1);
    frame.i32(3).i32(16);
    for (int i = 0; i < 16; ++i)
        frame.text(std::string(1024, static_cast<char>('a' + i)));
    run(state, frame.str());
}
BENCHMARK(BM_LargeBinaryList);

// MESSAGE_VX_HTTPSPOST: six texts (one of 4 KiB, with accented letters), a time-out and 12
// header lines as variants; a logical and two texts back.
void BM_LargeTexts(benchmark::State& state) {
    Frame frame(0xA1AA, 1);
    std::string body;
    while (body.size() < 4096)
        body += "name=Jos\xC3\xA9&city=S\xC3\xA3o Paulo&";
    frame.text("https://example.test/api/v1/orders")
        .text("/home/user/cert.pem")
        .text("/home/user/key.pem")
        .text("secret")
        .text("a=1&b=2")
        .text(body)
        .i32(30);
    frame.i32(12);
    for (int i = 0; i < 12; ++i)
        frame.u8('C').text("X-Header-" + std::to_string(i) + ": value " + std::to_string(i));
    run(state, frame.str());
}
BENCHMARK(BM_LargeTexts);

// Baseline: what each reply would cost with a fresh zeroed 550,000-byte buffer.
void BM_Baseline_FreshZeroedBuffer(benchmark::State& state) {
    for (auto _ : state) {
        void* block = std::calloc(550000, 1);
        benchmark::DoNotOptimize(block);
        static_cast<char*>(block)[100] = 1;
        std::free(block);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_FreshZeroedBuffer);

} // namespace

BENCHMARK_MAIN();
