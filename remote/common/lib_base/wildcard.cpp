#include "wildcard.h"

#include <cctype>
#include <cstring>

namespace {

// What sets the three pattern languages apart.
struct Dialect {
    char run;     // any run of characters
    char one;     // exactly one character
    bool escapes; // '\' makes the next pattern character literal
    bool sets;    // '[...]' sets, and an unescaped ']' ends the match
    bool foldCase;
};

const Dialect kLike{'%', '_', true, false, false};
const Dialect kFileName{'*', '?', true, true, false};
const Dialect kPlain{'*', '?', false, false, true};

bool sameChar(char a, char b, bool foldCase) {
    if (foldCase)
        return std::toupper(static_cast<unsigned char>(a)) ==
               std::toupper(static_cast<unsigned char>(b));
    return a == b;
}

// One set item's character at q, a '\' before it taken as a literal mark; q moves past it.
char setChar(char const* pattern, int& q) {
    if (pattern[q] == '\\' && pattern[q + 1] != '\0')
        ++q;
    return pattern[q++];
}

// Matches the set that starts at pattern[p] ('[') against c. Answers the pattern position
// after the closing ']', or -1 when c is not in the set or the set is not closed.
int matchSet(char const* pattern, int p, char c) {
    int q = p + 1;
    bool invert = pattern[q] == '^';
    if (invert)
        ++q;
    bool found = false;
    while (pattern[q] != ']' && pattern[q] != '\0') {
        char low = setChar(pattern, q);
        char high = low;
        if (pattern[q] == '-' && pattern[q + 1] != ']' && pattern[q + 1] != '\0') {
            ++q;
            high = setChar(pattern, q);
        }
        signed char value = static_cast<signed char>(c);
        if (static_cast<signed char>(low) <= value && value <= static_cast<signed char>(high))
            found = true;
    }
    if (pattern[q] != ']' || found == invert)
        return -1;
    return q + 1;
}

int walk(Dialect const& d, char const* text, int t, char const* pattern, int p, int* stop) {
    for (;;) {
        char c = pattern[p];
        if (c == '\0') {
            if (text[t] != '\0')
                return 0;
            if (stop != nullptr)
                *stop = t;
            return 1;
        }
        if (c == d.run) {
            if (pattern[p + 1] == '\0') {
                if (stop != nullptr)
                    *stop = t;
                return 1;
            }
            for (int k = t;; ++k) {
                if (walk(d, text, k, pattern, p + 1, stop))
                    return 1;
                if (text[k] == '\0')
                    return 0;
            }
        }
        if (c == d.one) {
            if (text[t] == '\0')
                return 0;
            ++t;
            ++p;
            continue;
        }
        if (d.sets && c == ']') {
            if (stop != nullptr)
                *stop = t;
            return 1;
        }
        if (d.sets && c == '[') {
            if (text[t] == '\0')
                return 0;
            int next = matchSet(pattern, p, text[t]);
            if (next < 0)
                return 0;
            ++t;
            p = next;
            continue;
        }
        // A '\' at the very end of the pattern stands for itself.
        if (d.escapes && c == '\\' && pattern[p + 1] != '\0')
            c = pattern[++p];
        if (text[t] == '\0' || !sameChar(text[t], c, d.foldCase))
            return 0;
        ++t;
        ++p;
    }
}

int match(Dialect const& d, char const* text, int t, char const* pattern, int p, int* stop) {
    if (text == nullptr || pattern == nullptr || t < 0 || p < 0)
        return 0;
    if (*pattern == '\0') {
        if (stop != nullptr)
            *stop = t;
        return 1;
    }
    if (static_cast<size_t>(t) > std::strlen(text) || static_cast<size_t>(p) > std::strlen(pattern))
        return 0;
    return walk(d, text, t, pattern, p, stop);
}

} // namespace

int Elike(char const* text, int textPos, char const* pattern, int patternPos, int* stop) {
    return match(kLike, text, textPos, pattern, patternPos, stop);
}

int Ematch(char const* text, int textPos, char const* pattern, int patternPos, int* stop) {
    return match(kFileName, text, textPos, pattern, patternPos, stop);
}

int Rmatch(char const* text, int textPos, char const* pattern, int patternPos, int* stop) {
    return match(kPlain, text, textPos, pattern, patternPos, stop);
}

int Match(char const* text, char const* pattern) {
    return Rmatch(text, 0, pattern, 0, nullptr);
}
