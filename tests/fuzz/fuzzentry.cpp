// The libFuzzer entry of one fuzz_<name> program: the build names the target's function in
// ONDREL_FUZZ_ENTRY. The replay test calls the same function, without this file.
#include <cstddef>
#include <cstdint>

int ONDREL_FUZZ_ENTRY(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ONDREL_FUZZ_ENTRY(data, size);
}
