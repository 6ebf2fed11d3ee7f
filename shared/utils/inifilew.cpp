#include "utils/inifilew.h"

#include <climits>
#include <cwchar>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sstream>

#include "descriptors.h"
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
    // Only a regular file is read, and the open never waits (as the byte document's): a FIFO
    // would hold the open, a device never end its line. Examined by the open itself, since
    // a name examined first may be a FIFO by the time it is opened.
    int fd = openRegularFile(name.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    __gnu_cxx::stdio_filebuf<char> file(fd, std::ios::in | std::ios::binary); // closes fd
    std::ostringstream bytes;
    bytes << &file;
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
