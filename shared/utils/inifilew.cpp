#include "utils/inifilew.h"

#include <climits>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "utils/inifilea.h"

namespace {

// The byte form of a wide text; false when a character does not convert.
bool narrow(const std::wstring& text, std::string& out) {
    out.clear();
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (wchar_t c : text) {
        size_t n = std::wcrtomb(bytes, c, &state);
        if (n == static_cast<size_t>(-1))
            return false;
        out.append(bytes, n);
    }
    return true;
}

// The wide form of a byte text; false when a sequence does not convert.
bool widen(const std::string& text, std::wstring& out) {
    out.clear();
    std::mbstate_t state{};
    size_t i = 0;
    while (i < text.size()) {
        wchar_t c = 0;
        size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2))
            return false;
        out.push_back(c);
        i += n == 0 ? 1 : n;
    }
    return true;
}

// The byte document holding the same lines, for CIniFileA's way of writing a file: the saved
// text converted, read by the byte document, which writes a saved text back unchanged.
bool toByteDocument(const CIniFileW& wide, CIniFileA& bytes) {
    std::wostringstream text;
    wide.Save(text);
    std::string converted;
    if (!narrow(text.str(), converted))
        return false;
    std::istringstream input(converted);
    bytes.Load(input, false);
    return true;
}

} // namespace

std::string wstr_to_str(const std::wstring& text) {
    // Sized by the conversion itself: a buffer of one byte per character would cut every
    // character that takes more, and pad the rest with zeros.
    std::string out;
    narrow(text, out);
    return out;
}

std::wstring str_to_wstr(const std::string& text) {
    std::wstring out;
    widen(text, out);
    return out;
}

bool CIniFileW::Load(const std::wstring& fileName, bool merge) {
    std::string name;
    if (!narrow(fileName, name))
        return false;
    // Only a regular file is read: a FIFO would block the open, a device never end its line.
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::ifstream file(name, std::ios::in | std::ios::binary);
    if (!file.is_open())
        return false;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // Converted whole before anything is read: a wide stream would stop at the first byte
    // that does not convert, keeping half a value and dropping the rest of the file.
    std::wstring text;
    if (!widen(bytes.str(), text))
        return false;
    std::wistringstream input(text);
    Load(input, merge);
    return true;
}

bool CIniFileW::Save(const std::wstring& fileName) const {
    std::string name;
    CIniFileA bytes;
    if (!narrow(fileName, name) || !toByteDocument(*this, bytes))
        return false;
    return bytes.Save(name);
}
