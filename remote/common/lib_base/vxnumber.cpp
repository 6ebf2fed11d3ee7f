#include "vxnumber.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vxbase.h"

const double precArr[34] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23,
                            1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33};

unsigned char bNewArithmetic = 1;

tCriticalSection fcvtCrSec;
tCriticalSection rndCrSec;

namespace {

// Largest integer part that 15-digit rounding still touches.
const double maxRoundedInteger = 99999999999999.0;

// Longest digit text FCVT leaves in its destination.
const int fcvtMaxDigits = 30;

// Sizes of vxfcvt's buffers: 17 decimals behind at most 309 integer digits, and a NUL.
const unsigned long fcvtSmallSize = 20;
const unsigned long fcvtLargeSize = 328;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isDigitPosition(char c) {
    return c == '9' || c == 'Z';
}

size_t countDigitPositions(char const* picture) {
    size_t positions = 0;
    for (char const* p = picture; *p; ++p)
        if (isDigitPosition(*p))
            ++positions;
    return positions;
}

// Lays the number's text into the digit positions of the picture from the right. Positions
// left of the number show '0' for a '9' and keep other characters down to the first '9';
// everything further left is blank. numberStart is the leftmost position the text took (the
// picture's length for an empty text). False when the text does not fit.
bool fillPicture(char const* picture, std::string const& text, std::string& out,
                 size_t& numberStart) {
    size_t length = std::strlen(picture);
    char const* nine = std::strchr(picture, '9');
    size_t firstNine = nine ? static_cast<size_t>(nine - picture) : std::string::npos;
    if (text.size() > countDigitPositions(picture)) {
        out.assign(length, '*');
        return false;
    }

    out.assign(length, ' ');
    numberStart = length;
    size_t remaining = text.size();
    for (size_t i = length; i-- > 0;) {
        char c = picture[i];
        if (remaining > 0) {
            if (isDigitPosition(c)) {
                out[i] = text[--remaining];
                numberStart = i;
            } else {
                out[i] = c;
            }
        } else if (firstNine != std::string::npos && i >= firstNine) {
            // A 'Z' behind the first '9' shows a zero too: zero suppression ends at the '9'.
            out[i] = isDigitPosition(c) ? '0' : c;
        }
    }
    return true;
}

} // namespace

int vxfcvt_r(double value, int decimals, int* point, int* sign, char* buffer, unsigned long size) {
    // The C library declares the buffer non-null: the check must happen here, not there.
    if (buffer == nullptr)
        return -1;
    int pointDummy = 0;
    int signDummy = 0;
    return ::fcvt_r(value, decimals, point ? point : &pointDummy, sign ? sign : &signDummy, buffer,
                    size);
}

char* vxfcvt(double value, int decimals, int* point, int* sign) {
    static char smallBuffer[fcvtSmallSize];
    static char* largeBuffer = nullptr;
    if (largeBuffer == nullptr) {
        if (vxfcvt_r(value, decimals, point, sign, smallBuffer, fcvtSmallSize) != -1)
            return smallBuffer;
        largeBuffer = static_cast<char*>(std::malloc(fcvtLargeSize));
        if (largeBuffer == nullptr)
            return smallBuffer;
    }
    vxfcvt_r(value, decimals, point, sign, largeBuffer, fcvtLargeSize);
    return largeBuffer;
}

void FCVT(double value, int decimals, int* point, int* sign, char* dest, int size) {
    if (dest == nullptr || size <= 0)
        return;
    std::memset(dest, 0, size);
    if (value == 0)
        value = 0; // a negative zero prints without its sign
    int digitsPoint = 0;
    int digitsSign = 0;
    fcvtCrSec.Enter();
    char const* digits = ::fcvt(value, decimals, &digitsPoint, &digitsSign);
    if (digits != nullptr)
        std::strncpy(dest, digits, size - 1);
    fcvtCrSec.Exit();
    // Bounded: a destination of 30 bytes or less already ends with the NUL cleared above.
    if (size > fcvtMaxDigits)
        dest[fcvtMaxDigits] = '\0';
    if (point)
        *point = digitsPoint;
    if (sign)
        *sign = digitsSign;
}

int vxatof(char const* text, double& result, int n, _dblInfo* info, char separator) {
    if (text == nullptr || text[0] == '\0')
        return 0;
    if (info) {
        info->digits = 0;
        info->decimals = 0;
    }
    size_t count;
    if (n == 0) {
        count = std::strlen(text);
    } else if (n < 1) {
        result = 0;
        return 1;
    } else {
        // Bounded: never reads past the text's NUL, whatever n says.
        count = strnlen(text, static_cast<size_t>(n));
    }

    char partner = separator == ',' ? '.' : ',';
    double value = 0;
    int digits = 0; // since the last separator
    int decimals = 0;
    bool separatorSeen = false;
    bool negative = false;
    for (size_t i = count; i-- > 0;) {
        char c = text[i];
        if (isDigit(c)) {
            // precArr holds 34 powers, so a side holds at most 34 digits.
            if (digits >= 34)
                return 0;
            value += (c - '0') * precArr[digits];
            ++digits;
            continue;
        }
        bool isSeparator = c == separator || (i > 0 && c == partner);
        if (i == 0 && c == '-') {
            negative = true;
        } else if (i == 0 && c == '+') {
        } else if (isSeparator) {
            if (separatorSeen)
                return 0;
            separatorSeen = true;
            // 34 decimals divide by 10^34, one power beyond the table.
            value /= digits < 34 ? precArr[digits] : 1e34;
            decimals = digits;
            digits = 0;
        } else {
            return 0;
        }
    }

    if (info) {
        info->digits = value < 1 ? decimals : digits + decimals;
        info->decimals = decimals;
    }
    result = negative ? -value : value;
    return 1;
}

double vxround15(double value) {
    if (!std::isfinite(value) || value == 0)
        return value;
    double magnitude = std::fabs(value);
    double integer = std::floor(magnitude);
    if (integer > maxRoundedInteger || magnitude == integer)
        return value;
    // Digits are counted from the integer part: a value below 1 keeps 15 decimals.
    int digits = 0;
    while (digits < 15 && integer >= precArr[digits])
        ++digits;
    int decimals = 15 - digits;
    double scale = precArr[decimals];
    return std::copysign(std::floor(magnitude * scale + 0.5) / scale, value);
}

double vxmod(double x, double y) {
    double quotient = x / y;
    double whole = quotient;
    if (std::isfinite(quotient) && quotient != std::trunc(quotient))
        whole = std::trunc(vxround15(quotient));
    double rest = x - whole * y;

    double magnitude = std::fabs(rest);
    double integer = std::floor(magnitude);
    if (integer == 0 && magnitude <= 9e-14)
        return std::copysign(0.0, rest);
    if (integer > maxRoundedInteger)
        return std::copysign(integer, rest);
    return vxround15(rest);
}

bool vxdblinfinite(double value) {
    return std::isinf(value);
}

int Random(int low, int high, unsigned int seed) {
    if (low >= high)
        DoAssert(__FILE__, __LINE__, "Invalid random range", 0);
    // Computed in 64 bits: high - low overflows an int for wide ranges.
    long long range = static_cast<long long>(high) - low;
    rndCrSec.Enter();
    if (seed != 0)
        std::srand(seed);
    long long draw = std::rand();
    rndCrSec.Exit();
    return static_cast<int>(low + draw % range);
}

void edt(char const* picture, char const* digits, tString& out) {
    if (picture == nullptr)
        DoAssert(__FILE__, __LINE__, nullptr, 0);
    std::string result;
    size_t numberStart = 0;
    fillPicture(picture, digits ? digits : "", result, numberStart);
    out = result.c_str();
}

void edt(char const* picture, int const& value, tString& out) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    edt(picture, text, out);
}

void edt(char const* picture, double const& value, tString& out) {
    edtCharDec(picture, value, ',', out, 0);
}

void edtCharDec(char const* picture, double const& value, char separator, tString& out,
                unsigned char noDecimals) {
    if (picture == nullptr)
        DoAssert(__FILE__, __LINE__, nullptr, 0);
    size_t length = std::strlen(picture);

    int decimalPositions = 0;
    if (separator == '.' || separator == ',') {
        char const* mark = length > 1 ? std::strchr(picture + 1, separator) : nullptr;
        if (mark != nullptr)
            for (char const* p = mark + 1; *p; ++p)
                if (isDigitPosition(*p))
                    ++decimalPositions;
    }
    int computed = noDecimals ? 0 : std::min(decimalPositions, 8);

    if (!std::isfinite(value)) {
        out = std::string(length, '*').c_str();
        return;
    }

    char buffer[64];
    int point = 0;
    int sign = 0;
    FCVT(value, computed, &point, &sign, buffer, sizeof buffer);
    std::string text = buffer;
    // A value below 1 comes without its leading zeros; the decimal positions still need
    // every decimal digit, and those not computed show as zeros.
    if (text.size() < static_cast<size_t>(computed))
        text.insert(0, computed - text.size(), '0');
    text.append(decimalPositions - computed, '0');

    std::string result;
    size_t numberStart = 0;
    if (!fillPicture(picture, text, result, numberStart)) {
        out = result.c_str();
        return;
    }
    if (sign) {
        // The sign needs a blank left of the number. A number that fills every position has
        // none; one left of '9' positions only would otherwise lose its sign.
        size_t blank = numberStart == 0 ? std::string::npos : result.rfind(' ', numberStart - 1);
        if (text.size() == countDigitPositions(picture) || blank == std::string::npos) {
            out = std::string(length, '*').c_str();
            return;
        }
        result[blank] = '-';
        bool allZero = true;
        for (char c : result)
            if (isDigit(c) && c != '0')
                allZero = false;
        size_t minusZero = result.find("-0");
        // The picture's length is kept: the sign's place becomes a blank again.
        if (allZero && minusZero != std::string::npos)
            result[minusZero] = ' ';
    }
    out = result.c_str();
}
