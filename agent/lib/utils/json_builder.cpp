/*
 * Converts between a cJSON tree and the agent's typed fields. Writers add named members to a root
 * object, readers take them back by name, and json_reader does strict (get_) and lenient (opt_)
 * lookups on any object. JSONBuilder owns root: it creates it empty, parses it from text or
 * deep-copies it from an item, and deletes it on destruction. Text is converted to UTF-8 when
 * written and back to the builder's charset when read. Most scalar readers give 0, empty or false
 * for a missing or mistyped member, while list, buffer, variant and value readers go through
 * strictMember, which reports through DoAssert. toString prints the tree, first respelling on a
 * copy any number that cJSON's 15-digit print would alter.
 */
#include "json_builder.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <cjson/cJSON.h>

#include "list.h"
#include "memstream.h"
#include "stringz.h"
#include "tbinarybuffer.h"
#include "tvalue.h"
#include "tvariant.h"
#include "utils/string.h"
#include "vxbase.h"
#include "vxdatetime.h"

namespace {

// Clients match the failure texts with their source and line, so both stay fixed whatever
// the build's file layout and line numbers.
constexpr const char* kSource = "agent/lib/utils/json_builder";
// The four failure texts. kAbsent and kWrongType go to DoAssert from strictMember and the element
// checks; the other two go into thrown exceptions.
constexpr const char* kAbsent = "Invalid field name!";
constexpr const char* kWrongType = "Invalid field type!";
constexpr const char* kNotImplemented = "The method or operation is not implemented.";
constexpr const char* kInvalidDate = "Invalid Date";

// The two locations strictMember reports for one expected JSON type: absent when the member is
// missing, wrongType when it has another type. Each json_reader getter and each array or object
// reader picks one pair.
struct StrictLines {
    unsigned int absent;
    unsigned int wrongType;
};
constexpr StrictLines kStringLines{647, 648};
constexpr StrictLines kIntLines{656, 657};
constexpr StrictLines kDoubleLines{665, 666};
constexpr StrictLines kBooleanLines{674, 675};
constexpr StrictLines kObjectLines{729, 730};
constexpr StrictLines kArrayLines{738, 739};

// Elements of the wrong JSON type.
constexpr unsigned int kStringListElementLine = 456;
constexpr unsigned int kVariantListElementLine = 563;
constexpr unsigned int kBinaryBufferElementLine = 584;
constexpr unsigned int kBinaryListElementLine = 599;
constexpr unsigned int kMemoryStreamElementLine = 631;

// Locations carried by thrown exceptions: an unreadable date in a plain member or inside a
// variant, a variant letter the reader does not handle, and a letter neither writer handles.
constexpr int kDateLine = 398;
constexpr int kVariantDateLine = 532;
constexpr int kVariantLetterLine = 543;
constexpr int kWriteVariantLine = 133;
constexpr int kWriteValueLine = 207;

// The side every text is converted to when written and from when read; the builder's charset is
// the other side.
constexpr const char* kTextCharset = "UTF-8";

// The message puts the text, the source and the location each on its own tab-indented line. Only
// the writers' default cases call it, so an unknown letter attaches nothing.
[[noreturn]] void writerNotImplemented(int line) {
    throw std::logic_error(std::string(kNotImplemented) + "\n\tfile:" + kSource +
                           "\n\tline:" + std::to_string(line));
}

// Turns a null from a cJSON constructor into bad_alloc, so callers use the result without a check.
cJSON* created(cJSON* item) {
    if (item == nullptr)
        throw std::bad_alloc();
    return item;
}

// Owns an item until it is attached.
struct ItemDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using ItemPtr = std::unique_ptr<cJSON, ItemDeleter>;

// The array takes the item only when the add succeeds; otherwise the item is deleted here so it
// does not leak, then bad_alloc is thrown.
void appendTo(cJSON* array, cJSON* item) {
    if (!cJSON_AddItemToArray(array, item)) {
        cJSON_Delete(item);
        throw std::bad_alloc();
    }
}

// Anything but an object, null included, gives null, so a lookup on a missing root or a non-object
// element falls into the absent case.
cJSON* findMember(const cJSON* object, const std::string& name) {
    if (!cJSON_IsObject(object))
        return nullptr;
    return cJSON_GetObjectItem(object, name.c_str()); // without regard to case, first match
}

using TypeCheck = cJSON_bool (*)(const cJSON*);

// A missing member is reported with lines.absent. The type check then runs on whatever findMember
// returned, and a failing check is reported with lines.wrongType.
cJSON* strictMember(const cJSON* object, const std::string& name, TypeCheck check,
                    StrictLines lines) {
    cJSON* item = findMember(object, name);
    if (item == nullptr)
        DoAssert(kSource, lines.absent, kAbsent, 0);
    if (!check(item))
        DoAssert(kSource, lines.wrongType, kWrongType, 0);
    return item;
}

// The number truncated toward zero and limited to the int range.
int integerValue(const cJSON* number) {
    const double value = number->valuedouble;
    // NaN has no integer value and gives 0.
    if (std::isnan(value))
        return 0;
    // Examples: 3e9 gives 2147483647, -3e9 gives INT_MIN, 2.9 gives 2 and -2.9 gives -2. INT_MIN
    // is written as -2147483647 - 1 so the literal stays an int.
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(value);
}

// A number member's integer value, 0 when absent or not a number.
int32_t lenientInteger(const cJSON* item) {
    return cJSON_IsNumber(item) ? integerValue(item) : 0;
}

// Unsigned kinds are read from the double, so every 32-bit unsigned value comes back as
// written; a file offset above 2 GiB must not stop at 2 GiB - 1.
uint32_t lenientUnsigned(const cJSON* item) {
    if (!cJSON_IsNumber(item) || std::isnan(item->valuedouble))
        return 0;
    const double value = std::trunc(item->valuedouble);
    // Examples: 5e9 gives 4294967295, and 3000000000.7 truncates to 3000000000.
    if (value >= 4294967295.0)
        return 4294967295u;
    // Values at or below -2^31 are first clamped to -2^31, so -5e9 gives 2147483648, the bits of
    // INT_MIN.
    if (value >= 0)
        return static_cast<uint32_t>(value);
    // Negative numbers wrap as a signed 32-bit value would: -1 gives 4294967295.
    return static_cast<uint32_t>(
        static_cast<int32_t>(value <= -2147483648.0 ? -2147483648.0 : value));
}

// 64-bit kinds, exact up to 2^53 (the doubles' exact integers), limited to their range.
int64_t lenientInteger64(const cJSON* item) {
    if (!cJSON_IsNumber(item) || std::isnan(item->valuedouble))
        return 0;
    const double value = std::trunc(item->valuedouble);
    // 2^63 itself does not fit an int64, so it clamps with >=. -2^63 converts exactly, so only
    // values below it clamp to INT64_MIN.
    if (value >= 9223372036854775808.0)
        return INT64_MAX;
    if (value < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

// "dd/mm/yyyy" read the C library's way: each field from its first characters, "31/12/2020
// 10:15" as midnight, a date that does not exist as 0.
long double parseDate(const std::string& text, int line) {
    // Only the length of at least six and the two slashes are checked. An absent member reaches
    // here as "" and throws Invalid Date with the caller's location.
    if (text.size() < 6 || text[2] != '/' || text[5] != '/')
        throw QuboClientException(kInvalidDate, kSource, line);
    // Each field is copied out first so strtol cannot read past the field's width. "1a/02/2020"
    // reads day 1, and a field with no leading digits gives 0.
    auto field = [&text](size_t start, size_t length) {
        return std::strtol(text.substr(start, length).c_str(), nullptr, 10);
    };
    const long day = field(0, 2);
    const long month = field(3, 2);
    // At most four characters after the second slash, so "01/02/20" gives year 20.
    const long year = field(6, 4);
    // Negative fields become huge unsigned values, which no date has.
    return EncodeDate(static_cast<unsigned int>(year), static_cast<unsigned int>(month),
                      static_cast<unsigned int>(day), 0, 0);
}

// cJSON prints a number with 15 significant digits whenever they come within one epsilon of
// it, so 2^53 would print as 9007199254740990 and 0.1 + 0.2 as 0.3; and -0 as 0. True for a
// number whose printed text would not read back as the same double.
bool printsRounded(const cJSON* number) {
    const double value = number->valuedouble;
    if (!std::isfinite(value))
        return false; // printed as null, whatever is done
    // An int prints exactly; -0 too with this cJSON, not with one that prints ints with %d.
    // (Anything more here copies the whole tree at each print: every negative byte of a buffer.)
    if (value == static_cast<double>(number->valueint))
        return value == 0 && std::signbit(value);
    // Example: 0.1 + 0.2 is stored as 0.30000000000000004, prints with 15 digits as 0.3, and reads
    // back as 0.3, so the answer is true.
    char text[32];
    // The 15-significant-digit text is read back with from_chars and compared with the stored
    // double.
    auto printed = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    double back = 0;
    std::from_chars(text, printed.ptr, back);
    return back != value;
}

// Walks the tree depth first and stops at the first number that would print rounded. toString
// copies the tree only when this finds one.
bool holdsRoundedNumber(const cJSON* item) {
    if (cJSON_IsNumber(item))
        return printsRounded(item);
    for (const cJSON* child = item->child; child != nullptr; child = child->next)
        if (holdsRoundedNumber(child))
            return true;
    return false;
}

// Gives each number that cJSON would round its shortest exact text, as a raw item that
// cJSON prints as it is. Only ever done to a copy made for printing.
void spellNumbersExactly(cJSON* item) {
    // to_chars without a precision gives the shortest text that reads back to the same double,
    // e.g. "0.30000000000000004" or "-0".
    if (cJSON_IsNumber(item) && printsRounded(item)) {
        char text[32];
        auto printed = std::to_chars(text, text + sizeof text, item->valuedouble); // shortest
        const size_t length = static_cast<size_t>(printed.ptr - text);
        auto* raw = static_cast<char*>(cJSON_malloc(length + 1));
        if (raw == nullptr)
            throw std::bad_alloc();
        std::memcpy(raw, text, length);
        raw[length] = '\0';
        item->valuestring = raw; // released by cJSON_Delete with the item
        // The item becomes raw, keeping only the const-string flag, so cJSON prints valuestring as
        // it stands instead of the number.
        item->type = cJSON_Raw | (item->type & cJSON_StringIsConst);
        return;
    }
    for (cJSON* child = item->child; child != nullptr; child = child->next)
        spellNumbersExactly(child);
}

// {"type": "<letter>", "value": value}; takes value over.
cJSON* typedObject(char letter, cJSON* value) {
    // value is owned from entry, so it is deleted if creating the wrapper or its "type" member
    // throws. It is released only after the object holds it.
    ItemPtr valueItem(value);
    ItemPtr object(created(cJSON_CreateObject()));
    const char type[2] = {letter, '\0'};
    if (!cJSON_AddItemToObject(object.get(), "type", created(cJSON_CreateString(type))) ||
        !cJSON_AddItemToObject(object.get(), "value", valueItem.get()))
        throw std::bad_alloc();
    valueItem.release();
    return object.release();
}

// Each byte becomes a number from -128 to 127, e.g. 0xFF as -1. Null data gives an empty array
// whatever the length. The byte readers turn -1 back into 255 through unsigned char.
cJSON* signedByteArray(const unsigned char* data, long long length) {
    ItemPtr array(created(cJSON_CreateArray()));
    for (long long i = 0; data != nullptr && i < length; ++i)
        appendTo(array.get(), created(cJSON_CreateNumber(static_cast<signed char>(data[i]))));
    return array.release();
}

} // namespace

// Keeps the byte offset beside the message text.
JSONParseError::JSONParseError(size_t offset, const std::string& reason)
    : std::runtime_error(reason), errorOffset(offset) {}

// ---- Construction -------------------------------------------------------------------------

JSONBuilder::JSONBuilder() : root(created(cJSON_CreateObject())), charset("ISO-8859-1") {}

// text is held by value, so its bytes live until the delegated parse has finished.
JSONBuilder::JSONBuilder(std::string text) : JSONBuilder(text.data(), text.size()) {}

JSONBuilder::JSONBuilder(const char* bytes, size_t length) : charset("ISO-8859-1") {
    // Text over kMaxText is refused before parsing, and the limit itself is reported as the
    // offset.
    if (length > kMaxText)
        throw JSONParseError(kMaxText,
                             "JSON text longer than " + std::to_string(kMaxText) + " bytes");
    // The error position comes from this call's own end pointer: the library's
    // process-wide one may already belong to another thread's parse.
    const char* end = nullptr;
    // The 0 lets text follow the parsed value; only a failed parse throws.
    root = cJSON_ParseWithLengthOpts(bytes, length, &end, 0);
    if (root == nullptr) {
        // The offset is how far this parse got; it is 0 when no end pointer came back.
        const size_t offset =
            end != nullptr && bytes != nullptr ? static_cast<size_t>(end - bytes) : 0;
        throw JSONParseError(offset, "Error on parse at offset " + std::to_string(offset));
    }
}

// A deep copy, so the builder's tree stays separate from value and is deleted with the builder.
JSONBuilder::JSONBuilder(const cJSON* value) : charset("ISO-8859-1") {
    if (value != nullptr)
        root = created(cJSON_Duplicate(value, 1));
}

JSONBuilder::~JSONBuilder() {
    cJSON_Delete(root);
}

std::string JSONBuilder::toString() const {
    if (root == nullptr)
        return std::string();
    // What a writer wrote must read back unchanged: doubles, and 64-bit values to 2^53.
    ItemPtr exact;
    // The copy exists because spelling changes item types in place; root must keep its numbers so
    // it can still be read and written.
    if (holdsRoundedNumber(root)) {
        exact.reset(created(cJSON_Duplicate(root, 1)));
        spellNumbersExactly(exact.get());
    }
    // The printed buffer comes from cJSON's allocator, so it is copied into the string and then
    // freed with cJSON_free.
    char* printed = cJSON_Print(exact ? exact.get() : root);
    if (printed == nullptr)
        throw std::bad_alloc();
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

cJSON* JSONBuilder::member(const std::string& name) const {
    return findMember(root, name);
}

void JSONBuilder::attach(const std::string& name, cJSON* item) {
    // A root that is not an object, such as a parsed array or scalar, cannot take a member. The
    // item is deleted and the write is silently dropped.
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(item);
        return;
    }
    // Adding does not replace an existing name, so writing one name twice leaves two members, and
    // readers find the first.
    if (!cJSON_AddItemToObject(root, name.c_str(), item)) {
        cJSON_Delete(item);
        throw std::bad_alloc();
    }
}

// text is taken by value so the conversion works on this call's own copy.
cJSON* JSONBuilder::makeText(std::string text) const {
    utils::string::convert(text, charset, kTextCharset); // unconvertible text goes as it is
    return created(cJSON_CreateString(text.c_str()));
}

// The inverse of makeText, used by every string reader.
std::string JSONBuilder::fromUtf8(std::string text) const {
    utils::string::convert(text, kTextCharset, charset);
    return text;
}

void JSONBuilder::add(const std::string& name, std::string text) {
    attach(name, makeText(std::move(text)));
}

// ---- Writers ------------------------------------------------------------------------------

void JSONBuilder::addNumber(const std::string& name, double value) {
    // Every number is stored as a double, so all writers end here or in attach.
    attach(name, created(cJSON_CreateNumber(value)));
}

void JSONBuilder::write_vxint(const std::string& name, int32_t value) {
    addNumber(name, value);
}
void JSONBuilder::write_vxuint(const std::string& name, uint32_t value) {
    addNumber(name, value);
}
void JSONBuilder::write_vxcoords(const std::string& name, int16_t value) {
    addNumber(name, value);
}
void JSONBuilder::write_vxword(const std::string& name, uint16_t value) {
    addNumber(name, value);
}
void JSONBuilder::write_vxdouble(const std::string& name, double value) {
    addNumber(name, value);
}
// A 64-bit value passes through double. Above 2^53 it becomes the nearest double, e.g. 2^53 + 1 is
// written as 2^53.
void JSONBuilder::write_vxfiletime(const std::string& name, int64_t value) {
    addNumber(name, static_cast<double>(value));
}
void JSONBuilder::write_vxhandlet(const std::string& name, uint32_t value) {
    addNumber(name, value);
}
void JSONBuilder::write_vxhandlec(const std::string& name, uint16_t value) {
    addNumber(name, value);
}
void JSONBuilder::write_vxhandlew(const std::string& name, uint32_t value) {
    addNumber(name, value);
}
void JSONBuilder::write_vxhandlef(const std::string& name, int32_t value) {
    addNumber(name, value);
}
void JSONBuilder::write_vxcolor(const std::string& name, int32_t value) {
    addNumber(name, value);
}
void JSONBuilder::write_vxkeycode(const std::string& name, int16_t value) {
    addNumber(name, value);
}
void JSONBuilder::write_vxint64(const std::string& name, int64_t value) {
    addNumber(name, static_cast<double>(value));
}

// Any nonzero byte is written as true.
void JSONBuilder::write_vxboolean(const std::string& name, unsigned char value) {
    attach(name, created(cJSON_CreateBool(value != 0)));
}

// A zero char is written as an empty string. read_vxchar takes a string's first byte, so it gives
// 0 back.
void JSONBuilder::write_vxchar(const std::string& name, char value) {
    add(name, value != 0 ? std::string(1, value) : std::string());
}

// Written as the text of vxdatetime_to_string; read_vxdatetime reads it back through parseDate.
void JSONBuilder::write_vxdatetime(const std::string& name, long double value) {
    add(name, utils::string::vxdatetime_to_string(value, false));
}

void JSONBuilder::write_tstring(const std::string& name, tString& value) {
    add(name, value.c_str());
}

void JSONBuilder::write_tstringlist(const std::string& name, tStringList& value) {
    ItemPtr array(created(cJSON_CreateArray()));
    for (int i = 0; i < value.GetCount(); ++i) {
        // A null entry becomes an empty string, so the array keeps one element per entry.
        const char* text = value.GetString(i);
        appendTo(array.get(), makeText(text != nullptr ? text : ""));
    }
    attach(name, array.release());
}

void JSONBuilder::write_tbinarybuffer(const std::string& name, TBinaryBuffer& value) {
    attach(name, signedByteArray(static_cast<const unsigned char*>(value.data), value.length));
}

void JSONBuilder::write_tmemorystream(const std::string& name, TMemoryStream& value) {
    attach(name, signedByteArray(value.Data(), value.Length()));
}

void JSONBuilder::write_tbinarylist(const std::string& name, tBinaryList& value) {
    ItemPtr array(created(cJSON_CreateArray()));
    for (int i = 0; i < value.GetCount(); ++i) {
        // A null buffer becomes an empty array, keeping the positions of the others.
        const tBinaryBuffer* buffer = value[i];
        appendTo(array.get(), buffer != nullptr
                                  ? signedByteArray(buffer->GetData(), buffer->GetSize())
                                  : signedByteArray(nullptr, 0));
    }
    attach(name, array.release());
}

cJSON* JSONBuilder::build_tvariant(const std::string& name, tVariant& value) {
    const char letter = value.GetType();
    cJSON* item;
    switch (letter) {
    // C and D become text, L a bool, N a number and U null. Any other letter throws before an item
    // is made; the surrounding ItemPtr then frees a partly built list.
    case 'C':
        item = makeText(value.AsString().c_str());
        break;
    case 'D':
        item = makeText(utils::string::vxdatetime_to_string(value.AsDate(), false));
        break;
    case 'L':
        item = created(cJSON_CreateBool(value.AsLogical() != 0));
        break;
    case 'N':
        item = created(cJSON_CreateNumber(value.AsNumber()));
        break;
    case 'U':
        item = created(cJSON_CreateNull());
        break;
    default:
        writerNotImplemented(kWriteVariantLine);
    }
    return typedObject(letter, item);
}

void JSONBuilder::write_tvariant(const std::string& name, tVariant& value) {
    attach(name, build_tvariant(name, value));
}

void JSONBuilder::write_tvariantlist(const std::string& name, tVariantList& value) {
    ItemPtr array(created(cJSON_CreateArray()));
    for (int i = 0; i < value.GetCount(); ++i) {
        tVariant* variant = value[i];
        if (variant != nullptr) {
            appendTo(array.get(), build_tvariant(name, *variant));
        } else {
            // A null entry is written as a default-constructed tVariant, and its letter decides
            // the output.
            tVariant none;
            appendTo(array.get(), build_tvariant(name, none));
        }
    }
    attach(name, array.release());
}

void JSONBuilder::write_tvalue(const std::string& name, TValue& value) {
    const char letter = value.getType();
    cJSON* item;
    switch (letter) {
    case 'C':
        item = makeText(value.asString() != nullptr ? value.asString() : "");
        break;
    case 'D': {
        const long double date = value.asDate();
        // A date of 0 or less is written as an empty string instead of being formatted.
        item = makeText(static_cast<double>(date) > 0
                            ? utils::string::vxdatetime_to_string(date, false)
                            : std::string());
        break;
    }
    // Both letters become the string "null" under their own letter.
    case 'I':
    case 'U':
        item = created(cJSON_CreateString("null")); // a string, as clients expect
        break;
    case 'L':
        item = created(cJSON_CreateBool(value.asBoolean() != 0));
        break;
    case 'N':
        item = created(cJSON_CreateNumber(value.asNumeric()));
        break;
    default:
        writerNotImplemented(kWriteValueLine);
    }
    attach(name, typedObject(letter, item));
}

// ---- Readers ------------------------------------------------------------------------------

void JSONBuilder::read_vxint(const std::string& name, int32_t& value) {
    // Absent or non-number members give 0; numbers are truncated and clamped to the int range.
    value = lenientInteger(member(name));
}
void JSONBuilder::read_vxhandlef(const std::string& name, int32_t& value) {
    value = lenientInteger(member(name));
}
void JSONBuilder::read_vxcolor(const std::string& name, int32_t& value) {
    value = lenientInteger(member(name));
}
void JSONBuilder::read_vxuint(const std::string& name, uint32_t& value) {
    value = lenientUnsigned(member(name));
}
void JSONBuilder::read_vxhandlet(const std::string& name, uint32_t& value) {
    value = lenientUnsigned(member(name));
}
void JSONBuilder::read_vxhandlew(const std::string& name, uint32_t& value) {
    value = lenientUnsigned(member(name));
}
void JSONBuilder::read_vxint64(const std::string& name, int64_t& value) {
    value = lenientInteger64(member(name));
}
void JSONBuilder::read_vxfiletime(const std::string& name, int64_t& value) {
    value = lenientInteger64(member(name));
}

// 16- and 8-bit kinds keep the low bits of the 32-bit integer value.
void JSONBuilder::read_vxcoords(const std::string& name, int16_t& value) {
    // Example: 70000 keeps its low 16 bits, 4464, and -1 gives 65535 before the signed cast turns
    // it back into -1.
    value = static_cast<int16_t>(static_cast<uint16_t>(lenientInteger(member(name))));
}
void JSONBuilder::read_vxkeycode(const std::string& name, int16_t& value) {
    value = static_cast<int16_t>(static_cast<uint16_t>(lenientInteger(member(name))));
}
void JSONBuilder::read_vxword(const std::string& name, uint16_t& value) {
    value = static_cast<uint16_t>(lenientInteger(member(name)));
}
void JSONBuilder::read_vxhandlec(const std::string& name, uint16_t& value) {
    value = static_cast<uint16_t>(lenientInteger(member(name)));
}
void JSONBuilder::read_vxmsg(const std::string& name, uint16_t& value) {
    value = static_cast<uint16_t>(lenientInteger(member(name)));
}
void JSONBuilder::read_vxuint16(const std::string& name, uint16_t& value) {
    value = static_cast<uint16_t>(lenientInteger(member(name)));
}
void JSONBuilder::read_vxbyte(const std::string& name, unsigned char& value) {
    // Examples: 300 gives 44, and -1 gives 255.
    value = static_cast<unsigned char>(lenientInteger(member(name)));
}
void JSONBuilder::read_vxdbgact(const std::string& name, char& value) {
    value = static_cast<char>(static_cast<unsigned char>(lenientInteger(member(name))));
}
void JSONBuilder::read_vxdbgenv(const std::string& name, char& value) {
    value = static_cast<char>(static_cast<unsigned char>(lenientInteger(member(name))));
}

void JSONBuilder::read_vxdouble(const std::string& name, double& value) {
    const cJSON* item = member(name);
    value = cJSON_IsNumber(item) ? item->valuedouble : 0;
}

// Only JSON true gives 1; false, the number 1 or an absent member give 0.
void JSONBuilder::read_vxboolean(const std::string& name, unsigned char& value) {
    value = cJSON_IsTrue(member(name)) ? 1 : 0;
}

// An empty string gives 0, because its first byte is the terminator.
void JSONBuilder::read_vxchar(const std::string& name, char& value) {
    const cJSON* item = member(name);
    value = cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring[0] : 0;
}

// An absent or non-string member becomes "", which parseDate refuses, so this reader throws where
// the other scalar readers give 0.
void JSONBuilder::read_vxdatetime(const std::string& name, long double& value) {
    const cJSON* item = member(name);
    const char* text = cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
    value = parseDate(text, kDateLine);
}

void JSONBuilder::read_tstring(const std::string& name, tString& value) {
    const cJSON* item = member(name);
    if (cJSON_IsString(item) && item->valuestring != nullptr)
        value = fromUtf8(item->valuestring).c_str();
    else
        value = "";
}

void JSONBuilder::read_tstringlist(const std::string& name, tStringList& value) {
    // The list is emptied before the strict lookup, so a missing or mistyped member still leaves
    // it empty.
    value.ClearList();
    const cJSON* array = strictMember(root, name, cJSON_IsArray, kArrayLines);
    for (const cJSON* element = array->child; element != nullptr; element = element->next) {
        if (!cJSON_IsString(element) || element->valuestring == nullptr)
            DoAssert(kSource, kStringListElementLine, kWrongType, 0);
        value.AddString(fromUtf8(element->valuestring).c_str());
    }
}

void JSONBuilder::read_tbinarybuffer(const std::string& name, TBinaryBuffer& value) {
    const cJSON* array = strictMember(root, name, cJSON_IsArray, kArrayLines);
    const int count = cJSON_GetArraySize(array);
    // An empty array frees the block and leaves data null and length 0.
    if (count == 0) {
        std::free(value.data);
        value.data = nullptr;
        value.length = 0;
        return;
    }
    // The block keeps one zeroed byte past the data, as the binary reader leaves it; the
    // length is all that is known of an old block, so it is kept only when that covers it.
    const size_t size = static_cast<size_t>(count) + 1;
    // Example: a 10-element array needs 11 bytes. A block of length 10 is reallocated, one of
    // length 20 is reused, and either way length becomes 10.
    if (value.data == nullptr || value.length < 0 || static_cast<size_t>(value.length) < size) {
        void* block = std::realloc(value.data, size);
        if (block == nullptr)
            throw std::bad_alloc();
        value.data = block;
    }
    std::memset(value.data, 0, size);
    value.length = count;
    auto* bytes = static_cast<unsigned char*>(value.data);
    int i = 0;
    for (const cJSON* element = array->child; element != nullptr; element = element->next) {
        if (!cJSON_IsNumber(element))
            DoAssert(kSource, kBinaryBufferElementLine, kWrongType, 0);
        // Each number is truncated to an int and keeps its low 8 bits, so -1 and 255 both give
        // 255.
        bytes[i++] = static_cast<unsigned char>(integerValue(element));
    }
}

void JSONBuilder::read_tmemorystream(const std::string& name, TMemoryStream& value) {
    const cJSON* array = strictMember(root, name, cJSON_IsArray, kArrayLines);
    const unsigned int count = static_cast<unsigned int>(cJSON_GetArraySize(array));
    // Sized to the element count plus the stream's header reserve; Data() is taken after the
    // resize.
    value.BufferSize(count + value.HeaderReserve(), 0);
    unsigned char* bytes = value.Data();
    unsigned int i = 0;
    for (const cJSON* element = array->child; element != nullptr; element = element->next) {
        if (!cJSON_IsNumber(element))
            DoAssert(kSource, kMemoryStreamElementLine, kWrongType, 0);
        bytes[i++] = static_cast<unsigned char>(integerValue(element));
    }
}

void JSONBuilder::read_tbinarylist(const std::string& name, tBinaryList& value) {
    const cJSON* array = strictMember(root, name, cJSON_IsArray, kArrayLines);
    for (const cJSON* inner = array->child; inner != nullptr; inner = inner->next) {
        if (!cJSON_IsArray(inner))
            DoAssert(kSource, kBinaryListElementLine, kWrongType, 0);
        auto buffer = std::make_unique<tBinaryBuffer>();
        *buffer = tBinaryRef::Create(cJSON_GetArraySize(inner));
        unsigned char* bytes = buffer->GetData();
        int i = 0;
        for (const cJSON* element = inner->child; element != nullptr; element = element->next)
            bytes[i++] = static_cast<unsigned char>(lenientInteger(element));
        // The unique_ptr holds the buffer until Add returns, so a throw before that point frees
        // it.
        value.Add(buffer.get());
        buffer.release();
    }
}

void JSONBuilder::read_tvariant(const std::string& name, tVariant& value) {
    read_tvariant(strictMember(root, name, cJSON_IsObject, kObjectLines), value);
}

void JSONBuilder::read_tvariant(const cJSON* object, tVariant& value) {
    // "type" and "value" are both required through json_reader's strict getters. The letter is the
    // type's first character, or '\0' for an empty type.
    const std::string type = json_reader::get_string(object, "type");
    // The switch reads the letter back from GetType after ValueType, not from type[0].
    value.ValueType(type.empty() ? '\0' : type[0]);
    switch (value.GetType()) { // 'I' is held as 'C'
    case 'C':
        value.AsString() = fromUtf8(json_reader::get_string(object, "value")).c_str();
        break;
    case 'D':
        value.AsDate() = parseDate(json_reader::get_string(object, "value"), kVariantDateLine);
        break;
    case 'L':
        value.AsLogical() = json_reader::get_boolean(object, "value") ? 1 : 0;
        break;
    case 'N':
        value.AsNumber() = json_reader::get_double(object, "value");
        break;
    // Any other letter that GetType gives back throws with the variant-letter location.
    default:
        throw QuboClientException(kNotImplemented, kSource, kVariantLetterLine);
    }
}

void JSONBuilder::read_tvariantlist(const std::string& name, tVariantList& value) {
    const cJSON* array = strictMember(root, name, cJSON_IsArray, kArrayLines);
    for (const cJSON* element = array->child; element != nullptr; element = element->next) {
        if (!cJSON_IsObject(element))
            DoAssert(kSource, kVariantListElementLine, kWrongType, 0);
        // The same hand-over as in read_tbinarylist: released only after Add returns.
        auto variant = std::make_unique<tVariant>();
        read_tvariant(element, *variant);
        value.Add(variant.get());
        variant.release();
    }
}

void JSONBuilder::read_tvalue(const std::string& name, TValue& value) {
    // The member is read as a tVariant first and then assigned, so the object must have the same
    // "type"/"value" shape as a variant.
    tVariant variant;
    read_tvariant(strictMember(root, name, cJSON_IsObject, kObjectLines), variant);
    value.assign(variant);
}

// ---- json_reader --------------------------------------------------------------------------

namespace json_reader {

// Each strict getter reports a missing or mistyped member with the location pair for its own type.
std::string get_string(const cJSON* object, const std::string& name) {
    const cJSON* item = strictMember(object, name, cJSON_IsString, kStringLines);
    return item->valuestring != nullptr ? item->valuestring : "";
}

// Truncated and clamped as integerValue does, e.g. 1e10 gives 2147483647.
int get_int(const cJSON* object, const std::string& name) {
    return integerValue(strictMember(object, name, cJSON_IsNumber, kIntLines));
}

double get_double(const cJSON* object, const std::string& name) {
    return strictMember(object, name, cJSON_IsNumber, kDoubleLines)->valuedouble;
}

// A JSON bool is required; the number 1 is reported as the wrong type.
bool get_boolean(const cJSON* object, const std::string& name) {
    return cJSON_IsTrue(strictMember(object, name, cJSON_IsBool, kBooleanLines));
}

cJSON* get_object(const cJSON* object, const std::string& name) {
    return strictMember(object, name, cJSON_IsObject, kObjectLines);
}

cJSON* get_array(const cJSON* object, const std::string& name) {
    return strictMember(object, name, cJSON_IsArray, kArrayLines);
}

// The opt forms never report: an absent member, a null object or another type all give fallback.
std::string opt_string(const cJSON* object, const std::string& name, const std::string& fallback) {
    const cJSON* item = findMember(object, name);
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : fallback;
}

// A null name is looked up as the empty name.
std::string opt_string(const cJSON* object, const char* name, const std::string& fallback) {
    return opt_string(object, std::string(name != nullptr ? name : ""), fallback);
}

int opt_int(const cJSON* object, const std::string& name, int fallback) {
    const cJSON* item = findMember(object, name);
    return cJSON_IsNumber(item) ? integerValue(item) : fallback;
}

double opt_double(const cJSON* object, const std::string& name, double fallback) {
    const cJSON* item = findMember(object, name);
    return cJSON_IsNumber(item) ? item->valuedouble : fallback;
}

// Anything but a JSON bool gives fallback, even a number such as 1.
bool opt_boolean(const cJSON* object, const std::string& name, bool fallback) {
    const cJSON* item = findMember(object, name);
    return cJSON_IsBool(item) ? cJSON_IsTrue(item) != 0 : fallback;
}

} // namespace json_reader

std::string to_string(tBinaryList& list) {
    return "[]";
}

std::string to_string(TMemoryStream& stream) {
    return "[]";
}
