// Certificate bags.
#include "data/pkcs7.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView bag(data, size);
    // The cursor carries the position between calls, so the whole loop must share this one.
    DerCursor cursor;
    ByteView certificate;
    while (pkcs7NextCertificate(bag, cursor, certificate)) fuzzExpect(fuzzInside(certificate, bag));
    return 0;
}
