// TValue: a typed scalar of the messages. Type letters: 'U' undefined (as made), 'C' text,
// 'N' number (double), 'D' date (a day number, long double), 'L' logical (a byte). A text is
// kept in the value's own buffer, cut to the maximum length when one (above 0) is set.
//
// The typed readers answer the value of their own letter only; for any other letter they
// throw TRemoteException by value.
#pragma once

#include "stringz.h"

class tVariant;

class TValue {
public:
    // No length limit.
    TValue();
    // maximumLength: longest text setString keeps; 0 or less means no limit.
    explicit TValue(int maximumLength);
    ~TValue();
    // The text pointer refers into the value's own buffer; copy with assign() instead.
    TValue(const TValue&) = delete;
    TValue& operator=(const TValue&) = delete;

    // Back to 'U' (the text buffer keeps its content).
    void reset();

    // A null or empty text gives a 'C' value without text (asString() answers null).
    void setString(char const* text);
    void setNumeric(double number);
    void setDate(long double date);
    void setBoolean(unsigned char logical);

    double asNumeric() const;
    long double asDate() const;
    unsigned char asBoolean() const;
    char const* asString() const;

    // 'C': the text pointer; 'D', 'L', 'N': the address of the value; otherwise null.
    void const* asPointer() const;
    // 'L' 1, 'N' 8, 'D' 16, 'C' the text's length, otherwise 0.
    int getSize() const;
    // False only for a date below 0.
    bool valid() const;
    // Copies by the source's letter; a date of exactly 0 becomes -1 (an invalid date), 'I'
    // becomes a 'C' value without text, 'U' leaves this value unchanged.
    void assign(TValue const& source);
    // Takes a variant's 'C', 'D', 'L' or 'N' value with its letter (the date as it is); any
    // other letter leaves this value unchanged. The codecs read a typed value this way.
    void assign(tVariant const& source);

    char getType() const { return type; }
    int getMaximumLength() const { return maximumLength; }

private:
    int maximumLength;
    union Value {
        char const* text;
        double number;
        long double date;
        unsigned char logical;
    } value{};
    char type = 'U';
    tString buffer;
};
