// The system files the remote information reads: the first byte picks /etc/os-release,
// /proc/meminfo or /proc/cpuinfo, the rest is the file's text. The memory total is a whole
// number in decimal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "systeminfo.h"

int fuzz_system_files(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        std::string name;
        systeminfo::osReleasePrettyName(text, name);
        break;
    }
    case 1: {
        const std::string total = systeminfo::memoryTotalText(text);
        const size_t digits = total.find_first_not_of("0123456789", total[0] == '-' ? 1 : 0);
        if (total.empty() || digits != std::string::npos)
            std::abort();
        break;
    }
    default:
        systeminfo::processorTexts(text);
        break;
    }
    return 0;
}
