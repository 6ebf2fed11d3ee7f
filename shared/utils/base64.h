// Base64 text of bytes and back (RFC 4648, standard alphabet, "=" padding, no line breaks).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace utils::base64 {

// "A"-"Z", "a"-"z", "0"-"9", "+", "/"; the encoder indexes it, the decoder looks up positions.
extern const std::string base64_chars;

std::string encode(const unsigned char* bytes, size_t count);
std::string encode(const std::string& bytes);

// Reads up to the first "=" or the first character outside the alphabet, whatever follows,
// and decodes what it read; a partial last group gives its whole bytes. Reports no error.
// Out is std::vector<unsigned char> or std::string.
template <class Out = std::vector<unsigned char>> Out decode(const std::string& text);

extern template std::vector<unsigned char> decode(const std::string& text);
extern template std::string decode(const std::string& text);

} // namespace utils::base64
