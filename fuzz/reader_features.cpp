// What a reader says of itself: its properties, its features and the configuration kept for it.
#include "apdu/reader_config.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);

    ReaderConfig cfg;
    ppadParseTlvProperties(input, cfg);
    (void)swysParseConfig(input);

    ByteReader in(input);
    ReaderCapability capability;
    while (ppadReadCapability(in, capability)) {
    }

    ReaderConfig stored;
    if (ppadDecodeConfig(input, stored)) {
        const auto bytes = ppadEncodeConfig(stored);
        ReaderConfig again;
        fuzzExpect(ppadDecodeConfig(bytes, again) && ppadEncodeConfig(again) == bytes);
    }
    return 0;
}
