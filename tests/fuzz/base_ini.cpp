// The base library's own INI files (a dialect apart from the settings files'): any bytes
// parse, and the text written for the sections, parsed and written again, is the same text,
// so a file rewritten twice does not change the second time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "inifile.h"

namespace {

tString written(const unsigned char* bytes, size_t length) {
    tIniSectionList sections;
    ParseIniBytes(bytes, length, sections);
    return tIniFile::IniText(sections);
}

} // namespace

int fuzz_base_ini(const uint8_t* data, size_t size) {
    const tString once = written(data, size);
    const tString twice =
        written(reinterpret_cast<const unsigned char*>(once.c_str()), once.Length());
    if (once.Length() != twice.Length() ||
        std::memcmp(once.c_str(), twice.c_str(), once.Length()) != 0)
        std::abort();
    return 0;
}
