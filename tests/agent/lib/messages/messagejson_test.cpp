// The JSON form of every class against its row of catalogue.txt and against the binary
// codec. Values are ones both codecs carry exactly (ASCII characters, dates that exist,
// variants C, D, L and N, finite doubles, 64-bit values up to 2^53, texts of ISO-8859-1); the
// expected JSON members and frame bytes are built here, kind by kind, from the table.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cataloguerows.h"
#include "codecsteps.h"
#include "failuretext.h"
#include "framebytes.h"
#include "json_builder.h"
#include "messagecatalogue.h"
#include "testsupport.h"

using cataloguerows::Field;
using cataloguerows::Row;
using codecsteps::make;
using codecsteps::reply;
using framebytes::Bytes;
using framebytes::hex;
using testsupport::failureText;

namespace {

// One field's value in both forms.
struct Value {
    std::string json; // the member's JSON text
    std::string wire; // the field's bytes in a request or reply frame
};

// A JSON string of UTF-8 text.
std::string quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string number(double value) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value); // shortest exact
    return std::string(text, end.ptr);
}

template <class T> const T& pick(const std::vector<T>& values, unsigned seed) {
    return values[seed % values.size()];
}

// Texts of ISO-8859-1, in UTF-8 as they travel: accents, the no-break space, quotes, a
// backslash and control characters that JSON escapes.
const std::vector<std::string> texts = {
    "", "Caf\xC3\xA9 cr\xC3\xA8me", "a\"b\\c/d\te\n", "\xC2\xA0\xC3\xBF\xC3\x80", "plain",
};
// Dates that exist, and day 0.
const std::vector<std::string> dates = {"31/12/2020", "01/01/1900", "29/02/2024", "15/06/1985",
                                        "00/00/0000"};
const std::vector<double> doubles = {-1.0 / 3, 0.1 + 0.2, 1e300, -0.0, 5e-324, 2.5, 0};
const std::vector<std::string> blocks = {"", std::string("\x00\xFF\x80\x7F\x01", 5), "xyz",
                                         testsupport::randomBytes(37, 7)};
const std::vector<int32_t> ints = {INT32_MIN, INT32_MAX, -1, 0, 123456789, -987654};
const std::vector<uint32_t> unsigneds = {UINT32_MAX, 3221225472u, 2147483648u, 0, 42};
const std::vector<int64_t> longs = {
    9007199254740992LL, -9007199254740992LL, 3221225472LL, -2147483649LL, 0, 1700000000};
const std::vector<int16_t> shorts = {INT16_MIN, INT16_MAX, -1, 0, 1234};
const std::vector<uint16_t> words = {UINT16_MAX, 32768, 0, 1, 4660};
const std::vector<char> chars = {'A', 'z', '0', ' ', '~', '"', '\\', '\0'};

std::string signedBytes(const std::string& bytes) {
    std::string out = "[";
    for (size_t i = 0; i < bytes.size(); ++i)
        out += (i ? "," : "") + std::to_string(static_cast<signed char>(bytes[i]));
    return out + "]";
}

// A variant, or with typedValue a TValue (whose date is never 0): letter C, D, L or N.
Value variant(unsigned seed, bool typedValue) {
    const unsigned inner = seed / 4;
    Bytes wire;
    std::string value;
    switch ("CDLN"[seed % 4]) {
    case 'C':
        wire.u8('C').text(pick(texts, inner));
        value = quote(pick(texts, inner));
        break;
    case 'D': {
        const std::string& date = dates[inner % (dates.size() - (typedValue ? 1 : 0))];
        wire.u8('D').text(date);
        value = quote(date);
        break;
    }
    case 'L':
        wire.u8('L').u8(inner % 2);
        value = inner % 2 ? "true" : "false";
        break;
    default:
        wire.u8('N').f64(pick(doubles, inner));
        value = number(pick(doubles, inner));
        break;
    }
    const char type[] = {'"', "CDLN"[seed % 4], '"', '\0'};
    return {std::string("{\"type\":") + type + ",\"value\":" + value + "}", wire.str()};
}

// A list of count values, each made by one(seed of the element).
Value list(unsigned count, unsigned seed, const std::function<Value(unsigned)>& one,
           bool unsignedCount = false) {
    Bytes wire;
    unsignedCount ? wire.u32(count) : wire.i32(static_cast<int32_t>(count));
    std::string json = "[";
    for (unsigned i = 0; i < count; ++i) {
        Value element = one(seed + i);
        json += (i ? "," : "") + element.json;
        wire.raw(element.wire);
    }
    return {json + "]", wire.str()};
}

Value block(const std::string& bytes, bool unsignedLength = false) {
    Bytes wire;
    unsignedLength ? wire.u32(static_cast<uint32_t>(bytes.size()))
                   : wire.i32(static_cast<int32_t>(bytes.size()));
    return {signedBytes(bytes), wire.raw(bytes).str()};
}

Value text(const std::string& utf8) {
    return {quote(utf8), Bytes().text(utf8).str()};
}

// An integer kind: its decimal number and its bytes (the frames are little-endian, as is
// this machine).
template <class T> Value scalar(const std::vector<T>& values, unsigned seed) {
    const T value = pick(values, seed);
    return {std::to_string(value),
            std::string(reinterpret_cast<const char*>(&value), sizeof value)};
}

// A value of the kind, chosen by the seed.
Value sample(const std::string& kind, unsigned seed) {
    using Maker = std::function<Value(unsigned)>;
    static const std::map<std::string, Maker> makers = {
        {"vxint", [](unsigned s) { return scalar(ints, s); }},
        {"vxhandlef", [](unsigned s) { return scalar(ints, s); }},
        {"vxcolor", [](unsigned s) { return scalar(ints, s); }},
        {"vxuint", [](unsigned s) { return scalar(unsigneds, s); }},
        {"vxhandlet", [](unsigned s) { return scalar(unsigneds, s); }},
        {"vxhandlew", [](unsigned s) { return scalar(unsigneds, s); }},
        {"vxint64", [](unsigned s) { return scalar(longs, s); }},
        {"vxfiletime", [](unsigned s) { return scalar(longs, s); }},
        {"vxcoords", [](unsigned s) { return scalar(shorts, s); }},
        {"vxkeycode", [](unsigned s) { return scalar(shorts, s); }},
        {"vxword", [](unsigned s) { return scalar(words, s); }},
        {"vxhandlec", [](unsigned s) { return scalar(words, s); }},
        {"vxboolean",
         [](unsigned s) {
             return Value{s % 2 ? "true" : "false", Bytes().u8(s % 2).str()};
         }},
        {"vxchar",
         [](unsigned s) {
             const char c = pick(chars, s);
             return Value{quote(c ? std::string(1, c) : ""), std::string(1, c)};
         }},
        {"vxdouble",
         [](unsigned s) {
             return Value{number(pick(doubles, s)), Bytes().f64(pick(doubles, s)).str()};
         }},
        {"vxdatetime", [](unsigned s) { return text(pick(dates, s)); }},
        {"tstring", [](unsigned s) { return text(pick(texts, s)); }},
        {"tstringlist",
         [](unsigned s) {
             return list(s % 4, s, [](unsigned e) { return text(pick(texts, e)); });
         }},
        {"tbinarybuffer", [](unsigned s) { return block(pick(blocks, s)); }},
        {"tmemorystream", [](unsigned s) { return block(pick(blocks, s), true); }},
        {"tbinarylist",
         [](unsigned s) {
             return list(s % 3, s, [](unsigned e) { return block(pick(blocks, e)); });
         }},
        {"tvariant", [](unsigned s) { return variant(s, false); }},
        {"tvariantlist",
         [](unsigned s) { return list(s % 5, s, [](unsigned e) { return variant(e, false); }); }},
        {"tvalue", [](unsigned s) { return variant(s, true); }},
    };
    return makers.at(kind)(seed);
}

// The JSON of a field at its initial value.
std::string initialJson(const std::string& kind) {
    static const std::map<std::string, std::string> special = {
        {"vxboolean", "false"},
        {"vxchar", "\"\""},
        {"vxdatetime", "\"00/00/0000\""},
        {"tstring", "\"\""},
        {"tstringlist", "[]"},
        {"tbinarybuffer", "[]"},
        {"tmemorystream", "[]"},
        {"tbinarylist", "[]"},
        {"tvariantlist", "[]"},
        {"tvariant", "{\"type\":\"U\",\"value\":null}"},
        {"tvalue", "{\"type\":\"U\",\"value\":\"null\"}"},
    };
    auto found = special.find(kind);
    return found != special.end() ? found->second : "0";
}

std::string member(const std::string& name, const std::string& json) {
    return quote(name) + ":" + json;
}

struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

Json parse(const std::string& text) {
    Json json(cJSON_ParseWithLength(text.data(), text.size()));
    EXPECT_NE(json, nullptr) << "not JSON: " << text;
    return json;
}

// Where two JSON values differ, "" when they are the same: same types, numbers with the same
// bits (cJSON_Compare allows an epsilon), strings, elements, and members by name in order.
std::string difference(const cJSON* a, const cJSON* b, const std::string& at = "$") {
    if (a == nullptr || b == nullptr)
        return a == b ? "" : at + ": missing";
    if ((a->type & 0xFF) != (b->type & 0xFF))
        return at + ": types differ";
    if (cJSON_IsNumber(a))
        return std::memcmp(&a->valuedouble, &b->valuedouble, sizeof(double)) == 0
                   ? ""
                   : at + ": " + number(a->valuedouble) + " != " + number(b->valuedouble);
    if (cJSON_IsString(a))
        return std::strcmp(a->valuestring, b->valuestring) == 0
                   ? ""
                   : at + ": \"" + a->valuestring + "\" != \"" + b->valuestring + "\"";
    const cJSON* x = a->child;
    const cJSON* y = b->child;
    for (int i = 0; x != nullptr || y != nullptr; ++i, x = x->next, y = y->next) {
        if (x == nullptr || y == nullptr)
            return at + ": lengths differ";
        std::string where = at + "[" + std::to_string(i) + "]";
        if (cJSON_IsObject(a)) {
            if (std::strcmp(x->string, y->string) != 0)
                return where + ": member " + x->string + " != " + y->string;
            where = at + "." + x->string;
        }
        if (std::string d = difference(x, y, where); !d.empty())
            return d;
    }
    return "";
}

std::string difference(const std::string& a, const std::string& b) {
    Json x = parse(a), y = parse(b);
    return difference(x.get(), y.get());
}

// The message's JSON text, optionally after "comp" and "type" as the JSON entry writes them.
std::string jsonOf(ReceiveMessageBase& message, bool head = false) {
    JSONBuilder json;
    if (head) {
        json.write_vxint("comp", message.comp);
        json.write_vxint("type", message.type);
    }
    message.write_json(&json);
    return json.toString();
}

// A variant or typed value at its initial letter U: written, but not read by the JSON form.
bool hasUndefinedReplyField(const Row& row) {
    for (const Field& field : row.reply)
        if (field.kind == "tvariant" || field.kind == "tvalue")
            return true;
    return false;
}

} // namespace

// Request frame, object A, its JSON, object B read from that JSON: B writes the same JSON
// and the same reply bytes as A. A's JSON holds the request values and the reply fields at
// their initial values, every field under its name in row order.
TEST(MessageJson, BinaryRequestThroughJsonGivesTheSameObjectForEveryClass) {
    int undefined = 0;
    for (const Row& row : cataloguerows::readCatalogue()) {
        SCOPED_TRACE(row.name);
        Bytes frame = framebytes::messageHead(row.id, 1);
        std::string expected = "{";
        unsigned seed = row.id;
        for (const Field& field : row.request) {
            Value value = sample(field.kind, seed += 3);
            frame.raw(value.wire);
            expected += (expected.size() > 1 ? "," : "") + member(field.name, value.json);
        }
        for (const Field& field : row.reply)
            expected +=
                (expected.size() > 1 ? "," : "") + member(field.name, initialJson(field.kind));
        expected += "}";

        QuboAgentBufferReader reader(frame.ptr(), frame.size());
        codecsteps::skipMessageHead(reader);
        auto a = make(row.id, 1);
        a->read_buffer(&reader);
        ASSERT_EQ(reader.getCursor(), static_cast<int32_t>(frame.size()));
        const std::string json = jsonOf(*a);
        EXPECT_EQ(difference(json, expected), "") << json;

        auto b = make(row.id, 1);
        JSONBuilder in(json);
        if (hasUndefinedReplyField(row)) {
            ++undefined;
            EXPECT_EQ(failureText([&] { b->read_json(&in); }),
                      "agent/lib/utils/json_builder:543: The method or operation is not "
                      "implemented.");
            continue;
        }
        b->read_json(&in);
        EXPECT_EQ(difference(jsonOf(*b), json), "");
        EXPECT_EQ(hex(reply(*b)), hex(reply(*a)));
    }
    EXPECT_EQ(undefined, 4) << "classes whose reply holds a variant or a typed value";
}

// A JSON text with every field set, object C: its reply frame holds the reply values, and it
// writes the same members back, in row order after "comp" and "type".
TEST(MessageJson, JsonWithEveryFieldSetGivesTheReplyBytesForEveryClass) {
    for (const Row& row : cataloguerows::readCatalogue()) {
        SCOPED_TRACE(row.name);
        std::string text = "{\"comp\":1,\"type\":" + std::to_string(row.id);
        Bytes expected = framebytes::replyHead(1, row.id);
        unsigned seed = row.id * 5u + 1;
        for (const auto* fields : {&row.request, &row.reply}) {
            for (const Field& field : *fields) {
                Value value = sample(field.kind, seed += 7);
                text += "," + member(field.name, value.json);
                if (fields == &row.reply)
                    expected.raw(value.wire);
            }
        }
        text += "}";

        auto c = make(row.id, 1);
        JSONBuilder in(text);
        c->read_json(&in);
        EXPECT_EQ(hex(reply(*c)), hex(expected.str()));
        EXPECT_EQ(difference(jsonOf(*c, true), text), "") << text;
    }
}

// A class without fields writes nothing and reads nothing.
TEST(MessageJson, ClassWithoutFieldsHasAnEmptyObject) {
    auto quit = make(MESSAGE_VX_QUIT::messageId, 1);
    EXPECT_EQ(jsonOf(*quit), "{\n}");
    JSONBuilder in(std::string("{\"anything\":[]}"));
    quit->read_json(&in);
}

TEST(MessageJson, MembersAreFoundWithoutRegardToCase) {
    MESSAGE_VX_FILEOPEN open(1);
    JSONBuilder in(std::string(
        R"({"CFILENAME":"/tmp/\u00e9.txt","nmode":2,"CSettings":"x","BCHANGECASE":true})"));
    open.read_json(&in);
    EXPECT_STREQ(open.cFileName.c_str(), "/tmp/\xE9.txt");
    EXPECT_EQ(open.nMode, 2);
    EXPECT_STREQ(open.cSettings.c_str(), "x");
    EXPECT_EQ(open.bChangeCase, 1);
}

// Strict kinds need their member even as reply fields of a request: a FILEREAD without its
// buffer member stops at that member, with the fields before it read.
TEST(MessageJson, StrictReplyFieldMustBePresent) {
    MESSAGE_VX_FILEREAD read(1);
    JSONBuilder in(std::string(R"({"handle":3,"nBuffSize":10,"nRetSize":4})"));
    EXPECT_EQ(failureText([&] { read.read_json(&in); }),
              "agent/lib/utils/json_builder:738: Invalid field name!");
    EXPECT_EQ(read.handle, 3);
    EXPECT_EQ(read.nRetSize, 4);
}
