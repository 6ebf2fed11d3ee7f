// The JSON form of a message beside its binary frames, for the same object: JSON write plus
// print, JSON parse plus read, binary read of the request frame, binary write of the reply
// frame. Three objects: FILEOPEN (four short fields and a handle), FILEWRITE with 4 KiB (a
// binary field, one JSON number per byte) and METHODCALL2 (two lists of 12 variants).
//
// The binary codec reads the request fields only and writes the reply fields only, as the
// wire has them; the JSON form reads and writes every field. Reads make and free the object,
// as the agent does per request.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "json_builder.h"
#include "messagecatalogue.h"
#include "receivemessagebasefactory.h"
#include "testsupport.h"
#include "utils/string.h"
#include "wireframes.h"

namespace {

using wireframes::Frame;

// One object in both forms.
struct Sample {
    std::unique_ptr<ReceiveMessageBase> message; // as a handler leaves it
    std::string request;                         // its request frame
    std::string json;                            // its JSON text
};

std::string jsonOf(ReceiveMessageBase& message) {
    JSONBuilder json;
    message.write_json(&json);
    return json.toString();
}

Sample fileOpen() {
    auto open = std::make_unique<MESSAGE_VX_FILEOPEN>(1);
    open->cFileName = "/home/user/documents/report-2024.txt";
    open->nMode = 2;
    open->handle = 3;
    Frame frame = wireframes::message(open->messageId);
    frame.text(open->cFileName.c_str()).i32(2).text("").u8(0);
    Sample sample{std::move(open), frame.bytes(), ""};
    sample.json = jsonOf(*sample.message);
    return sample;
}

Sample fileWrite() {
    auto write = std::make_unique<MESSAGE_VX_FILEWRITE>(1);
    const std::string bytes = testsupport::randomBytes(4096, 1);
    write->handle = 3;
    write->buffer.data = std::malloc(bytes.size() + 1);
    std::memcpy(write->buffer.data, bytes.data(), bytes.size());
    write->buffer.length = static_cast<int>(bytes.size());
    write->nRet = 4096;
    Frame frame = wireframes::message(write->messageId);
    frame.i32(3).text(bytes);
    Sample sample{std::move(write), frame.bytes(), ""};
    sample.json = jsonOf(*sample.message);
    return sample;
}

// 12 variants of each letter the JSON form carries, in turn.
void fillVariants(tVariantList& list, Frame& frame) {
    frame.i32(12);
    for (int i = 0; i < 12; ++i) {
        auto* variant = new tVariant;
        const std::string text = "value " + std::to_string(i) + " caf\xC3\xA9";
        switch (i % 4) {
        case 0:
            variant->ValueType('C');
            variant->AsString() = ("value " + std::to_string(i) + " caf\xE9").c_str();
            frame.u8('C').text(text);
            break;
        case 1:
            variant->ValueType('N');
            variant->AsNumber() = i * 1.25;
            frame.u8('N').f64(i * 1.25);
            break;
        case 2:
            variant->ValueType('L');
            variant->AsLogical() = 1;
            frame.u8('L').u8(1);
            break;
        default:
            variant->ValueType('D');
            variant->AsDate() = EncodeDate(2024, 1 + i % 12, 1 + i, 0, 0);
            frame.u8('D').text(utils::string::vxdatetime_to_string(variant->AsDate(), false));
            break;
        }
        list.Add(variant);
    }
}

Sample methodCall() {
    auto call = std::make_unique<MESSAGE_VX_METHODCALL2>(1);
    call->methodId = 7;
    Frame frame = wireframes::message(call->messageId);
    frame.i32(7);
    fillVariants(call->params, frame);
    Frame unused;
    fillVariants(call->result, unused);
    Sample sample{std::move(call), frame.bytes(), ""};
    sample.json = jsonOf(*sample.message);
    return sample;
}

const Sample& sample(int which) {
    static const Sample samples[] = {fileOpen(), fileWrite(), methodCall()};
    return samples[which];
}

void setLabel(benchmark::State& state, int which) {
    static const char* const names[] = {"FILEOPEN", "FILEWRITE 4 KiB", "METHODCALL2 2x12 variants"};
    state.SetLabel(names[which]);
}

void BM_JsonWriteAndPrint(benchmark::State& state) {
    const Sample& s = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        JSONBuilder json;
        s.message->write_json(&json);
        benchmark::DoNotOptimize(json.toString());
    }
    setLabel(state, static_cast<int>(state.range(0)));
}

void BM_JsonParseAndRead(benchmark::State& state) {
    const Sample& s = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        JSONBuilder json(s.json);
        std::unique_ptr<ReceiveMessageBase> message(
            ReceiveMessageBaseFactory(s.message->type, s.message->comp));
        message->read_json(&json);
        benchmark::DoNotOptimize(message.get());
    }
    setLabel(state, static_cast<int>(state.range(0)));
}

// The frame's text, id, handle and flag (the binary "comp" and "type"), the object, its
// request fields. The session and thread ids ahead of them have no JSON counterpart.
void BM_BinaryRead(benchmark::State& state) {
    const Sample& s = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QuboAgentBufferReader reader(s.request.data(), static_cast<uint32_t>(s.request.size()));
        MessageHead head;
        reader.read_message_head(head);
        std::unique_ptr<ReceiveMessageBase> message(
            ReceiveMessageBaseFactory(head.id, head.handle));
        message->read_buffer(&reader);
        benchmark::DoNotOptimize(message.get());
    }
    setLabel(state, static_cast<int>(state.range(0)));
}

// The reply's head and fields, cut to their length.
void BM_BinaryWrite(benchmark::State& state) {
    const Sample& s = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QuboAgentBufferWriter writer;
        writer.write_status(200);
        writer.write_actiontag(QUBOAGENTBUFFER_MESSAGE);
        writer.write_vxhandlec(s.message->comp);
        writer.write_vxmsg(s.message->type);
        s.message->write_buffer(&writer);
        benchmark::DoNotOptimize(writer.getShrinkedSendBuffer());
    }
    setLabel(state, static_cast<int>(state.range(0)));
}

BENCHMARK(BM_JsonWriteAndPrint)->DenseRange(0, 2);
BENCHMARK(BM_BinaryWrite)->DenseRange(0, 2);
BENCHMARK(BM_JsonParseAndRead)->DenseRange(0, 2);
BENCHMARK(BM_BinaryRead)->DenseRange(0, 2);

} // namespace

BENCHMARK_MAIN();
