// Pattern matchers over NUL-terminated texts: Elike (the pattern form of an SQL LIKE),
// Ematch (file-name patterns with character sets) and Rmatch / Match (plain '*' and '?'
// without regard to case). The file layer's own directory search uses fnmatch instead.
//
// Each takes the text and a start position in it, the pattern and a start position in it,
// and an optional out-pointer; it answers 1 for a match, 0 otherwise. Text and pattern must
// both be used up, except where a rule ends the match early. On a match the out-pointer gets
// the text position where matching stopped: the end of the text, or where a final run
// wildcard began. An empty pattern matches every text. A null text or pattern, or a start
// position outside its text, matches nothing.
#pragma once

// '%' any run (also none), '_' one character, '\' makes the next pattern character literal;
// case counts.
int Elike(char const* text, int textPos, char const* pattern, int patternPos, int* stop);
// '*' any run, '?' one character, '\' literal, '[...]' one character of a set ('^' first
// inverts it, 'a-z' ranges compared as signed bytes, '\' before an item takes it literally,
// '[]' matches nothing); an unescaped ']' outside a set ends the match with success. A set
// without its closing ']' matches nothing.
int Ematch(char const* text, int textPos, char const* pattern, int patternPos, int* stop);
// '*' any run, '?' one character, every other character compared through toupper.
int Rmatch(char const* text, int textPos, char const* pattern, int patternPos, int* stop);
// Rmatch from the start of both, without out-pointer.
int Match(char const* text, char const* pattern);
