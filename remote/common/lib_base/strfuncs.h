// tStrFuncs: static helpers over NUL-terminated texts (not tString): line ends, directory
// separators, tokens, blanks and accents, and code page 1252 to UTF-8.
//
// A token is a maximal run of characters none of which is in the delimiter set; runs of
// delimiters count as one separator, leading and trailing delimiters make no token, and
// tokens are numbered from 0.
#pragma once

class tStrFuncs {
public:
    // The last byte becomes NUL when it is CR or LF; then the byte before it (as the text
    // was) when it is CR or LF. So "ab\r\n" gives "ab" and "x\ny" gives "x".
    static void RemoveCRLF(char* text);
    // True when the last byte is CR or LF.
    static bool IsWithCRLF(char const* text);
    // Appends the kind of the last separator ('/' or '\') to a text that holds one, does not
    // end in it and has no '.' after it, when the text is shorter than size - 2. Returns the
    // length afterwards.
    static int InsertDirectorySeparator(char* text, int size);
    // Copies token number index into dest and answers 0; answers 1 with dest empty (size
    // above 0) for a null or empty text or delimiter set, a missing token, or a token that
    // does not fit size bytes with its NUL.
    static int ParseString(char const* text, char const* delimiters, int index, char* dest,
                           int size);
    // The token (read into 60 bytes) through strtol base 10; 1 with out untouched on failure.
    static int ParseString(char const* text, char const* delimiters, int index, int* out);
    // Joins the tokens from number first on into dest (emptied first), tokens numbered above
    // 1 preceded by one blank. Each token is read with a scratch of size bytes; the joined
    // text is cut to size - 1 bytes. Answers 1 when the first missing token number is below
    // 2, else 0.
    static int ParseStringFull(char const* text, char const* delimiters, int first, char* dest,
                               int size);
    // The number of tokens; a non-empty text with an empty delimiter set counts as 1.
    static int GetParseStringPieces(char const* text, char const* delimiters);
    // Removes trailing, then leading spaces in place (blanks only, not tabs).
    static void RemoveSpaces(char* text);
    // Replaces the 1252 letters 0xC3, 0xC7, 0xCD, 0xE3, 0xE7, 0xED by A, C, I, a, c, i.
    static void RemoveAccent(char* text);
    // A new[] array with the UTF-8 form of a code page 1252 text (the caller delete[]s it),
    // status 1. Null with status 0 when there is nothing to convert (null, empty, plain
    // ASCII); null with status -1 and two warning lines for a byte the code page leaves
    // unassigned. A result above the string limit fails through DoAssert.
    static char* ConvertUTF8(char const* text, short& status);
};
