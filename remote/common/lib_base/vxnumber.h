// Number functions of the base library in the manner of the server-side language: digit
// conversion as fcvt does it, a decimal reader that takes ',' or '.' as separator, a
// remainder free of the rounding noise of binary fractions, picture formatting ('9' and 'Z'
// digit positions) and a random number in a range.
#pragma once

#include "critsec.h"
#include "stringz.h"

// Powers of ten 10^0 .. 10^33.
extern const double precArr[34];

// Process-wide arithmetic switch, 1 from the start and never changed: vxmod and the
// time-of-day decoding round their intermediate results to 15 significant digits.
extern unsigned char bNewArithmetic;

// Locks around the standard library calls that keep process-wide state.
extern tCriticalSection fcvtCrSec;
extern tCriticalSection rndCrSec;

// Filled by vxatof: significant digits, then decimals.
struct _dblInfo {
    int digits;
    int decimals;
};

// fcvt_r of the GNU C library: digits of value with `decimals` decimals (at most 17; a
// negative count rounds to tens, hundreds, ...) without the point; the point position goes
// to *point and 1 for a negative value to *sign. 0, or -1 for a null buffer or too small a
// size.
int vxfcvt_r(double value, int decimals, int* point, int* sign, char* buffer, unsigned long size);

// fcvt of the GNU C library over a static buffer (a larger heap one once needed). Not safe
// for concurrent callers.
char* vxfcvt(double value, int decimals, int* point, int* sign);

// Clears size bytes of dest and copies at most size - 1 digits of fcvt(value) into it, at
// most 30 of them. A negative zero counts as 0. Serialised on fcvtCrSec.
void FCVT(double value, int decimals, int* point, int* sign, char* dest, int size);

// Reads a decimal number from text (n characters, 0: all), right to left, with separator
// (or its partner: ',' for '.', '.' for any other) as decimal point. 1 on success with the
// value in result, 0 when the text is not such a number (result untouched).
int vxatof(char const* text, double& result, int n, _dblInfo* info, char separator);

// The remainder of x by y with the rounding noise of the quotient removed (0.3 mod 0.1 is 0).
double vxmod(double x, double y);

// True for an infinity; false for NaN and finite values.
bool vxdblinfinite(double value);

// Rounds value half up on its magnitude to 15 significant digits, counted from the integer
// part (a value below 1 keeps 15 decimals); a value whose integer part has more than 14
// digits is returned as it is.
double vxround15(double value);

// low + rand() modulo (high - low); a seed other than 0 re-seeds first. low not below high
// fails with "Invalid random range".
int Random(int low, int high, unsigned int seed);

// Picture formatting: every '9' or 'Z' of picture is a digit position, other characters are
// copied; the number fills the positions from the right; too long a number gives '*' over the
// whole picture.
void edt(char const* picture, char const* digits, tString& out);
void edt(char const* picture, int const& value, tString& out);
void edt(char const* picture, double const& value, tString& out);
// The decimals are the digit positions behind the first separator of the picture (not at
// position 0), at most 8 computed; noDecimals rounds to a whole number.
void edtCharDec(char const* picture, double const& value, char separator, tString& out,
                unsigned char noDecimals);
