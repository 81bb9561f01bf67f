// DER and BER elements, walked as deep as they nest.
#include "data/der.h"
#include "fuzz.h"

namespace {

// Visits the children of `parent` depth first. `input` stays the outermost buffer at each level,
// so bounds are checked against the real data.
void walk(DerElement& parent, ByteView input, int depth) {
    DerElement child;
    while (derNext(DerTag::Any, child, parent)) {
        fuzzExpect(fuzzInside(child.whole, input) && fuzzInside(child.value, child.whole));
        // Bounds the recursion: elements met at depth 32 are still checked, but not entered.
        if (depth < 32) walk(child, input, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    DerElement element;
    if (!derOpen(DerTag::Any, element, input)) return 0;
    fuzzExpect(fuzzInside(element.whole, input) && fuzzInside(element.value, element.whole));
    walk(element, input, 0);
    return 0;
}
