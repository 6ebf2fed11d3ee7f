// The texts of the base library's values (see utils/string.h).
#include "utils/string.h"

#include <cmath>
#include <string>

#include "handlerexceptions.h"
#include "list.h"
#include "memstream.h"
#include "stringz.h"
#include "tbinarybuffer.h"
#include "tvalue.h"
#include "tvariant.h"
#include "vxdatetime.h"

namespace utils::string {

namespace {

// Clients match these texts and positions, so they stay fixed whatever the build's file
// layout and line numbers.
constexpr const char* kSourceName = "shared/utils/string";
constexpr int kValueLine = 506;
constexpr int kVariantLine = 539;
constexpr int kStreamLine = 585;
constexpr const char* kNotImplemented = "The method or operation is not implemented.";

// Halves away from zero at 15 significant decimals; a whole part of 10^14 or more loses its
// fraction, and a fraction of at most 9e-14 alone becomes a signed zero.
double roundTo15Digits(double x) {
    // Zero, infinities and NaN pass through untouched; the digit arithmetic below needs a finite,
    // non-zero value.
    if (x == 0 || !std::isfinite(x))
        return x;
    double whole;
    const double fraction = std::modf(std::fabs(x), &whole);
    if (fraction == 0)
        return x;
    // From 10^14 up, the whole part already fills the 15 significant digits, so the fraction is
    // dropped, not rounded: 123456789012345.7 gives 123456789012345.
    if (whole >= 1e14)
        return std::copysign(whole, x);
    static const double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    int decimals = 15;
    // decimals is how many fraction digits are left once the whole part's digits are counted.
    // Whole 123 has 3 digits, so 12 decimals are kept and the value is scaled by 1e12. A zero
    // whole part keeps all 15.
    if (whole == 0) {
        if (fraction <= 9e-14)
            return std::copysign(0.0, x);
    } else {
        int digits = 1;
        while (digits < 14 && whole >= kPowers[digits])
            ++digits;
        decimals = 15 - digits;
    }
    const double scale = kPowers[decimals];
    double scaledWhole;
    const double scaledFraction = std::modf(std::fabs(x) * scale, &scaledWhole);
    // The value is already exact at this scale, so x is returned as it is and not divided back:
    // 1.25 times 1e14 has no fraction.
    if (scaledFraction == 0)
        return x;
    // Worked: 0.1+0.2 is 0.30000000000000004. Times 1e15 that is 300000000000000.04, whose
    // fraction is under 0.5, so the result is 3e14/1e15, the double nearest 0.3. The sign is put
    // back last.
    return std::copysign((scaledFraction >= 0.5 ? scaledWhole + 1 : scaledWhole) / scale, x);
}

std::string quotedText(const char* text, const std::string& from, const std::string& to) {
    // A null text prints as an empty quoted string. Escaping comes before convert and the quotes
    // are added after, so neither step sees them.
    std::string value = escape(text ? text : "");
    convert(value, from, to); // an unconvertible text stays escaped as it is
    return "\"" + value + "\"";
}

std::string signedBytes(const unsigned char* data, long long length) {
    std::string out = "[";
    for (long long i = 0; data && i < length; ++i) {
        if (i > 0)
            out += ',';
        // Bytes are read as signed, so 0x7F prints 127 and 0xFF prints -1. A null data pointer or
        // a length of zero or less gives "[]".
        out += std::to_string(static_cast<int>(static_cast<signed char>(data[i])));
    }
    out += ']';
    return out;
}

} // namespace

std::string to_decimal_string(double value) {
    std::string text;
    // Always two decimals, rounded by printf: 3 prints 3.00 and -0.004 prints -0.00.
    sprintf(text, "%1.2f", value);
    return text;
}

std::string double_to_string(double value) {
    std::string text;
    // The rounding runs first, so noise in the last places prints as zeros, which the trimming
    // below removes. Non-finite values return printf's text untrimmed.
    sprintf(text, "%1.16f", roundTo15Digits(value));
    if (!std::isfinite(value))
        return text;
    // "0.3000000000000000" trims to ".3" and gets its "0" back, and "12.0000000000000000" ends as
    // "12." and loses the point. Zero goes ".", then "0.", then "0". A leading minus stops the
    // front trim, so -0.5 stays "-0.5".
    size_t first = text.find_first_not_of('0');
    text.erase(0, first == std::string::npos ? text.size() : first);
    size_t last = text.find_last_not_of('0');
    text.resize(last == std::string::npos ? 0 : last + 1);
    if (text.empty() || text.front() == '.')
        text.insert(0, "0");
    if (text.back() == '.')
        text.pop_back();
    return text;
}

std::string vxdatetime_to_string(long double date, bool flag) {
    unsigned int year = 0, month = 0, day = 0;
    // The flag reaches DecodeDate as 1 or 0. The text is day, month, year, zero-padded as
    // dd/mm/yyyy.
    DecodeDate(date, year, month, day, flag ? 1 : 0);
    std::string text;
    sprintf(text, "%02u/%02u/%04u", day, month, year);
    return text;
}

std::string vxboolean_to_string(unsigned char value) {
    return value ? "true" : "false";
}

std::string to_string_variant(char letter, const char* text) {
    // The value text is inserted verbatim, so a string must arrive already quoted. Letter N with
    // "1.5" gives {"type": "N", "value": 1.5}, and a null text leaves the value empty.
    std::string out = "{\"type\": \"";
    out += letter;
    out += "\", \"value\": ";
    out += text ? text : "";
    out += '}';
    return out;
}

std::string to_string_variant(char letter, const std::string& text) {
    return to_string_variant(letter, text.c_str());
}

std::string to_string(tString& text, const std::string& from, const std::string& to) {
    // Unlike quotedText, this adds no quotes: the escaped, converted text comes back bare.
    std::string value = escape(text.c_str());
    convert(value, from, to);
    return value;
}

std::string to_string(tStringList& list, const std::string& from, const std::string& to) {
    std::string out = "[";
    for (int i = 0; i < list.GetCount(); ++i) {
        if (i > 0)
            out += ',';
        // Items are joined by a bare comma, each one quoted: a list of a and b gives ["a","b"].
        out += quotedText(list.GetString(i), from, to);
    }
    out += ']';
    return out;
}

std::string to_string(TBinaryBuffer& buffer) {
    return signedBytes(static_cast<const unsigned char*>(buffer.data), buffer.length);
}

std::string to_string(tBinaryBuffer& buffer) {
    return signedBytes(buffer.GetData(), buffer.GetSize());
}

std::string to_string(tBinaryList& list) {
    std::string out = "[";
    for (int i = 0; i < list.GetCount(); ++i) {
        if (i > 0)
            out += ", ";
        tBinaryBuffer* buffer = list[i];
        out += buffer ? to_string(*buffer) : std::string("[]");
    }
    out += ']';
    return out;
}

std::string to_string(TValue& value, const std::string& from, const std::string& to,
                      bool dateFlag) {
    const char letter = value.getType();
    std::string text;
    switch (letter) {
    case 'C':
        text = quotedText(value.asString(), from, to);
        break;
    case 'D':
        text = vxdatetime_to_string(value.asDate(), dateFlag);
        break;
    case 'L':
        text = vxboolean_to_string(value.asBoolean());
        break;
    case 'N':
        text = double_to_string(value.asNumeric());
        break;
    case 'I':
    case 'U':
        text = "null";
        break;
    default:
        throw quboclient_exception(kNotImplemented, kSourceName, kValueLine);
    }
    return to_string_variant(letter, text);
}

std::string to_string(tVariant& variant, const std::string& from, const std::string& to,
                      bool dateFlag) {
    const char letter = variant.GetType();
    std::string text;
    // There is no null case here: every letter besides C, D, L and N throws.
    switch (letter) {
    case 'C':
        text = quotedText(variant.AsString().c_str(), from, to);
        break;
    case 'D':
        text = vxdatetime_to_string(variant.AsDate(), dateFlag);
        break;
    case 'L':
        text = vxboolean_to_string(variant.AsLogical());
        break;
    case 'N':
        text = double_to_string(variant.AsNumber());
        break;
    default:
        throw quboclient_exception(kNotImplemented, kSourceName, kVariantLine);
    }
    return to_string_variant(letter, text);
}

std::string to_string(tVariantList& list, const std::string& from, const std::string& to,
                      bool dateFlag) {
    std::string out = "[";
    for (int i = 0; i < list.GetCount(); ++i) {
        if (i > 0)
            out += ',';
        // One item that fails to convert throws out of the whole list, so no partial text is
        // returned.
        tVariant* variant = list[i];
        if (variant) {
            out += to_string(*variant, from, to, dateFlag);
        } else {
            tVariant none; // a missing item is an empty variant, which does not convert
            out += to_string(none, from, to, dateFlag);
        }
    }
    out += ']';
    return out;
}

std::string to_string(TMemoryStream& stream) {
    // Always throws, whatever the stream holds.
    throw quboclient_exception(kNotImplemented, kSourceName, kStreamLine);
}

} // namespace utils::string
