// The JSON form of messages: the second codec of message fields, beside the binary frames.
// A message is one flat JSON object, one member per field, named by the field. The generated
// write_json / read_json of each message class make one call per field, in row order:
//
//     json->write_tstring("cFileName", cFileName);   json->read_tstring("cFileName", cFileName);
//
// Texts travel as UTF-8 and are converted from and to ISO-8859-1, whatever the terminal's
// charset. Scalar kinds, vxchar, vxdatetime and tstring read leniently (an absent or mistyped
// member gives the default); lists, buffers, streams, variants and typed values read strictly
// (a missing or mistyped member or element is a DoAssert failure with "Invalid field name!"
// or "Invalid field type!"). Member names are found without regard to case; the first match
// counts. Parsing, building and printing are cJSON's; nothing here writes JSON by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "handlerexceptions.h"

struct cJSON;
class tString;
class tStringList;
class tBinaryList;
class tVariant;
class tVariantList;
class TValue;
class TMemoryStream;
struct TBinaryBuffer;

// Raised by the JSON readers for a bad date ("Invalid Date") and for a variant letter they
// do not read ("The method or operation is not implemented."). what() is
// "agent/lib/utils/json_builder:<line>: <message>", the text form of the handlers' own
// exception.
class QuboClientException : public quboclient_exception {
public:
    using quboclient_exception::quboclient_exception;
};

// Text that is not JSON, or is longer than JSONBuilder::kMaxText. The offset is where the
// parser stopped, so it stays meaningful after the text is gone.
class JSONParseError : public std::runtime_error {
public:
    JSONParseError(size_t offset, const std::string& reason);
    size_t offset() const { return errorOffset; }

private:
    size_t errorOffset;
};

class JSONBuilder {
public:
    // Longest text the text constructors parse; nesting stops at cJSON's 1,000 levels.
    static constexpr size_t kMaxText = 8u << 20;

    // For writing: the root is a new empty object.
    JSONBuilder();
    // For reading: the root is the parsed text, whatever its JSON type. Text after the value
    // is ignored. Text that is not JSON, or longer than kMaxText, throws JSONParseError.
    explicit JSONBuilder(std::string text);
    // The same over a byte buffer, which need not end with a NUL: the one entry of every
    // outside JSON text.
    JSONBuilder(const char* bytes, size_t length);
    // For reading: the root is a deep copy of value (none for null); the caller keeps value.
    explicit JSONBuilder(const cJSON* value);
    ~JSONBuilder();
    JSONBuilder(const JSONBuilder&) = delete;
    JSONBuilder& operator=(const JSONBuilder&) = delete;

    // The root printed as indented JSON text; "" without a root.
    std::string toString() const;
    // Owned by the builder. A root that is not an object has no members: every lenient read
    // gives its default, every strict read fails with "Invalid field name!", and writers add
    // nothing to it.
    const cJSON* getRoot() const { return root; }
    const std::string& getCharset() const { return charset; }

    // The text converted from the charset to UTF-8 (left as it is when it cannot be
    // converted), added as a string member.
    void add(const std::string& name, std::string text);

    // Writers: one member each, under the name. Numbers are written as JSON numbers (exact
    // for 32-bit values and for 64-bit values up to 2^53).
    void write_vxint(const std::string& name, int32_t value);
    void write_vxuint(const std::string& name, uint32_t value);
    void write_vxcoords(const std::string& name, int16_t value);
    void write_vxword(const std::string& name, uint16_t value);
    void write_vxdouble(const std::string& name, double value);
    void write_vxfiletime(const std::string& name, int64_t value);
    void write_vxhandlet(const std::string& name, uint32_t value);
    void write_vxhandlec(const std::string& name, uint16_t value);
    void write_vxhandlew(const std::string& name, uint32_t value);
    void write_vxhandlef(const std::string& name, int32_t value);
    void write_vxcolor(const std::string& name, int32_t value);
    void write_vxkeycode(const std::string& name, int16_t value);
    void write_vxint64(const std::string& name, int64_t value);
    // true for any nonzero byte.
    void write_vxboolean(const std::string& name, unsigned char value);
    // A string of the one character; the byte 0 gives "".
    void write_vxchar(const std::string& name, char value);
    // "dd/mm/yyyy"; day 0 gives "00/00/0000". The time of day is not written.
    void write_vxdatetime(const std::string& name, long double value);
    // The text up to its first NUL.
    void write_tstring(const std::string& name, tString& value);
    void write_tstringlist(const std::string& name, tStringList& value);
    // One number from -128 to 127 per byte; a field without a block gives [].
    void write_tbinarybuffer(const std::string& name, TBinaryBuffer& value);
    // Every byte of the stream's block, from its first, whatever the position.
    void write_tmemorystream(const std::string& name, TMemoryStream& value);
    void write_tbinarylist(const std::string& name, tBinaryList& value);
    // {"type": letter, "value": ...}. A letter other than C, D, L, N, U throws
    // std::logic_error and adds nothing (for a list: not the whole list).
    void write_tvariant(const std::string& name, tVariant& value);
    void write_tvariantlist(const std::string& name, tVariantList& value);
    // {"type": letter, "value": ...}: a date of 0 or less as "", I and U as the string
    // "null". A letter other than C, D, I, L, N, U throws std::logic_error.
    void write_tvalue(const std::string& name, TValue& value);
    // A new variant object attached nowhere (the name is not used); the caller owns it.
    cJSON* build_tvariant(const std::string& name, tVariant& value);

    // Readers: the member of the name into the field. Integer kinds take the number
    // truncated toward zero: 32-bit signed kinds limited to their range, unsigned kinds up
    // to 4294967295 (negative numbers wrap: -1 gives 4294967295), 64-bit kinds exact to 2^53,
    // 16- and 8-bit kinds the low bits of the 32-bit value. 0 when absent or not a number.
    void read_vxint(const std::string& name, int32_t& value);
    void read_vxuint(const std::string& name, uint32_t& value);
    void read_vxint64(const std::string& name, int64_t& value);
    void read_vxfiletime(const std::string& name, int64_t& value);
    void read_vxcoords(const std::string& name, int16_t& value);
    void read_vxkeycode(const std::string& name, int16_t& value);
    void read_vxword(const std::string& name, uint16_t& value);
    void read_vxhandlec(const std::string& name, uint16_t& value);
    void read_vxhandlet(const std::string& name, uint32_t& value);
    void read_vxhandlew(const std::string& name, uint32_t& value);
    void read_vxhandlef(const std::string& name, int32_t& value);
    void read_vxcolor(const std::string& name, int32_t& value);
    void read_vxdouble(const std::string& name, double& value);
    // Only a JSON boolean counts: the number 1 reads as 0.
    void read_vxboolean(const std::string& name, unsigned char& value);
    // The first byte of the string, not converted.
    void read_vxchar(const std::string& name, char& value);
    // "dd/mm/yyyy" (more text after the year is ignored): the day number at midnight, 0 for
    // a date that does not exist. No "/" as third and sixth character (an absent member
    // too) throws QuboClientException("Invalid Date").
    void read_vxdatetime(const std::string& name, long double& value);
    // Kinds that are read but never written.
    void read_vxmsg(const std::string& name, uint16_t& value);
    void read_vxuint16(const std::string& name, uint16_t& value);
    void read_vxbyte(const std::string& name, unsigned char& value);
    void read_vxdbgact(const std::string& name, char& value);
    void read_vxdbgenv(const std::string& name, char& value);
    // Converted to the charset; "" when absent or not a string.
    void read_tstring(const std::string& name, tString& value);
    // Cleared first, then one text per string element.
    void read_tstringlist(const std::string& name, tStringList& value);
    // The low 8 bits of each element, in a block of the C allocator one zeroed byte longer
    // than the element count; [] frees the block.
    void read_tbinarybuffer(const std::string& name, TBinaryBuffer& value);
    // The stream's length becomes the element count plus its header reserve; the bytes go
    // to the start of its block.
    void read_tmemorystream(const std::string& name, TMemoryStream& value);
    // Appends one buffer per inner array (not cleared first); inner non-numbers give 0.
    void read_tbinarylist(const std::string& name, tBinaryList& value);
    void read_tvariant(const std::string& name, tVariant& value);
    // Appends one variant per element (not cleared first).
    void read_tvariantlist(const std::string& name, tVariantList& value);
    // Read as a variant object, then stored by its letter.
    void read_tvalue(const std::string& name, TValue& value);
    // A variant from a variant object: "type" (a string, its first character counts, case
    // matters) and "value" by letter: C a string, D a date text, L a boolean, N a number;
    // every other letter (U included) throws QuboClientException.
    void read_tvariant(const cJSON* object, tVariant& value);

private:
    // The member of the root, or null.
    cJSON* member(const std::string& name) const;
    // Adds item under the name, or deletes it when the root has no members.
    void attach(const std::string& name, cJSON* item);
    void addNumber(const std::string& name, double value);
    // The text converted from the charset to UTF-8, as a new string item.
    cJSON* makeText(std::string text) const;
    std::string fromUtf8(std::string text) const;

    cJSON* root = nullptr;
    std::string charset;
};

// Members of a JSON object, found without regard to case. An object that is not a JSON
// object has no members.
namespace json_reader {

// Strict: an absent member fails with "Invalid field name!", one of another JSON type with
// "Invalid field type!" (DoAssert, source "agent/lib/utils/json_builder").
std::string get_string(const cJSON* object, const std::string& name);
// The number truncated toward zero and limited to the int range.
int get_int(const cJSON* object, const std::string& name);
double get_double(const cJSON* object, const std::string& name);
bool get_boolean(const cJSON* object, const std::string& name);
// The member itself, owned by the object's tree.
cJSON* get_object(const cJSON* object, const std::string& name);
cJSON* get_array(const cJSON* object, const std::string& name);

// Lenient: the member's value when it exists with the expected JSON type, else the default.
std::string opt_string(const cJSON* object, const std::string& name, const std::string& fallback);
std::string opt_string(const cJSON* object, const char* name, const std::string& fallback);
int opt_int(const cJSON* object, const std::string& name, int fallback);
double opt_double(const cJSON* object, const std::string& name, double fallback);
bool opt_boolean(const cJSON* object, const std::string& name, bool fallback);

} // namespace json_reader

// Kept for the callers of the JSON form: "[]" whatever the argument holds (the texts of the
// values are utils::string::to_string).
std::string to_string(tBinaryList& list);
std::string to_string(TMemoryStream& stream);
