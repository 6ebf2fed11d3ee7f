// The INI reader and writer (settings and profile files, whose names clients send): any
// bytes load without fault, and a saved text loaded and saved again gives the same bytes,
// also after a write of one key, so repeated writes never change a file further.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "utils/inifilea.h"

namespace {

std::string saved(const CIniFileA& document) {
    std::ostringstream output;
    document.Save(output);
    return output.str();
}

void load(CIniFileA& document, const std::string& text) {
    std::istringstream input(text);
    document.Load(input, false);
}

// Saves the text once more and stops the run when that changed it.
void requireStable(const std::string& text) {
    CIniFileA again;
    load(again, text);
    if (saved(again) != text)
        std::abort();
}

} // namespace

int fuzz_ini_document(const uint8_t* data, size_t size) {
    CIniFileA document;
    load(document, std::string(reinterpret_cast<const char*>(data), size));
    requireStable(saved(document));
    // A profile write: the key is looked up, removed and set again.
    if (CIniFileA::CIniSectionA* section = document.GetSection(" Fuzz "))
        section->RemoveKey("KEY");
    document.SetKeyValue("fuzz", "key", "value");
    requireStable(saved(document));
    return 0;
}
