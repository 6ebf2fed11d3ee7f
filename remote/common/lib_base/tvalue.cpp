/*
 * Holds one scalar tagged by a type letter in a union, plus a private text buffer. Each setter
 * stores its value and sets the letter. setString copies the text into the buffer, so value.text
 * points into this object and stays valid until the next setString. The typed readers check the
 * letter and throw TRemoteException on a mismatch. asPointer and getSize give untyped access by
 * letter. The two assign overloads copy from another TValue or a tVariant through the same
 * setters.
 */
#include "tvalue.h"

#include <cstring>

#include "handlerexceptions.h"
#include "tvariant.h"

namespace {

// Kept: the exception carries this source name and these line numbers, and what the client
// shows of a wrong read is built from them.
constexpr char const* kSourceName = "remote/common/lib_base/tvalue";
constexpr int kLineNumeric = 54;
constexpr int kLineDate = 61;
constexpr int kLineBoolean = 68;
constexpr int kLineString = 89;

} // namespace

// Delegates with -1, and setString cuts only for a limit above 0, so a default value keeps texts
// of any length.
TValue::TValue() : TValue(-1) {}

// The size argument counts the terminating NUL: 33 gives the 32 blanks a new value holds.
TValue::TValue(int maximumLength) : maximumLength(maximumLength), buffer(33, ' ') {}

TValue::~TValue() {
    reset();
}

void TValue::reset() {
    type = 'U';
    value.text = nullptr;
}

void TValue::setString(char const* text) {
    // An empty text keeps no copy: the buffer is left as it was, and asString() answers null
    // rather than a pointer to an empty string.
    if (text == nullptr || *text == '\0') {
        type = 'C';
        value.text = nullptr;
        return;
    }
    size_t length = std::strlen(text);
    // With a limit of 5, an 8-character text keeps its first 5 characters; with a limit of 0 or -1
    // the whole text is copied.
    if (maximumLength > 0 && length > static_cast<size_t>(maximumLength))
        buffer =
            tString(text, static_cast<unsigned char>(0), static_cast<unsigned long>(maximumLength));
    else
        buffer = text;
    type = 'C';
    // The pointer is taken only after the buffer has been assigned, because the assignment may
    // move the characters.
    value.text = buffer.c_str();
}

void TValue::setNumeric(double number) {
    if (type != 'N')
        reset();
    type = 'N';
    value.number = number;
}

void TValue::setDate(long double date) {
    if (type != 'D')
        reset();
    type = 'D';
    value.date = date;
}

void TValue::setBoolean(unsigned char logical) {
    if (type != 'L')
        reset();
    type = 'L';
    value.logical = logical;
}

double TValue::asNumeric() const {
    if (type != 'N')
        throw TRemoteException("ERR0021: Invalid TValue::asNumeric()", kSourceName, kLineNumeric);
    return value.number;
}

long double TValue::asDate() const {
    if (type != 'D')
        throw TRemoteException("ERR0022: Invalid TValue::asDate()", kSourceName, kLineDate);
    return value.date;
}

unsigned char TValue::asBoolean() const {
    if (type != 'L')
        throw TRemoteException("ERR0023: Invalid TValue::asBoolean()", kSourceName, kLineBoolean);
    return value.logical;
}

char const* TValue::asString() const {
    if (type != 'C')
        throw TRemoteException("ERR0024: Invalid TValue::asString()", kSourceName, kLineString);
    return value.text;
}

void const* TValue::asPointer() const {
    switch (type) {
    case 'C':
        return value.text;
    case 'D':
        return &value.date;
    case 'L':
        return &value.logical;
    case 'N':
        return &value.number;
    default:
        return nullptr;
    }
}

int TValue::getSize() const {
    switch (type) {
    case 'L':
        return 1;
    case 'N':
        return 8;
    case 'D':
        return 16;
    case 'C':
        // A 'C' value without text counts 0; otherwise strlen counts the kept text, so a cut text
        // reports its cut length.
        return value.text ? static_cast<int>(std::strlen(value.text)) : 0;
    default:
        return 0;
    }
}

bool TValue::valid() const {
    // Only a 'D' value below 0 is invalid, such as the -1 that assign() makes from a date of 0;
    // every other letter, 'U' included, counts as valid.
    return !(type == 'D' && value.date < 0);
}

void TValue::assign(TValue const& source) {
    switch (source.type) {
    case 'C':
        setString(source.asString());
        break;
    case 'D':
        setDate(source.value.date == 0 ? -1 : source.value.date);
        break;
    case 'I':
        setString(nullptr);
        break;
    case 'L':
        setBoolean(source.value.logical);
        break;
    case 'N':
        setNumeric(source.value.number);
        break;
    default:
        break;
    }
}

void TValue::assign(tVariant const& source) {
    switch (source.GetType()) {
    case 'C':
        setString(source.AsString().c_str());
        break;
    case 'D':
        setDate(source.AsDate());
        break;
    case 'L':
        setBoolean(source.AsLogical());
        break;
    case 'N':
        setNumeric(source.AsNumber());
        break;
    default:
        break;
    }
}
