// The card's small configuration files: the tagged configuration data, the key-container configuration and the
// property list. The first four bytes name the tag to look up; all of the input is each file.
#include <algorithm>

#include "Norvane/card/config_formats.h"
#include "TOOL/base/big_endian.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView file(data, size);
    if (file.size() >= sizeof(uint32_t)) {
        ByteView value;
        if (findConfigValue(file, beToU32(file.first(sizeof(uint32_t))), value) == VXR_OK) {
            fuzzExpect(fuzzInside(value, file));
        }
    }

    KeyContainerConfig config;
    fuzzExpect(decodeKeyContainerConfig(file, config) == (file.size() == 3));

    // What a short file lacks reads as zero, and the list is written back as it was read.
    ByteArray<kPropertyListSize> padded{};
    std::copy_n(file.begin(), std::min(file.size(), padded.size()), padded.begin());
    fuzzExpect(encodePropertyList(decodePropertyList(file)) == padded);
    return 0;
}
