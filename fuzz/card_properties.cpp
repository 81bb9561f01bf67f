// The card's CardProperties record. What is read is written back byte for byte, the carried fields too.
#include <algorithm>

#include "Norvane/card/card_props_record.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView file(data, size);
    CardPropertiesRecord record;
    if (!decodeCardProps(file, record)) {
        fuzzExpect(file.size() < kCardPropsSize);
        return 0;
    }
    const auto written = encodeCardProps(record);
    fuzzExpect(std::ranges::equal(written, file.first(kCardPropsSize)));
    return 0;
}
