// Another process that uses the same card: cache_peer FROM TO [ROUNDS] copies the entry FROM to the entry TO.
#include <cstdlib>

#include "cache/cache.h"
#include "support/attach.h"
#include "support/sandbox.h"
#include "tests/cache/card_values.h"

int main(int argc, char** argv) {
    if (argc < 3) return EXIT_FAILURE;
    const Sandbox sandbox;
    attachDriver();

    for (long rounds = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 1; rounds > 0; --rounds) {
        VxCache cache;
        Buffer value;
        vxCacheInit(cache, CacheKind::Public, testSerial());
        const bool copied =
            vxCacheBeginTransaction(cache, testMarker()) == VXR_OK && vxCacheGet(cache, argv[1], value) == VXR_OK &&
            vxCacheSet(cache, argv[2], value) == VXR_OK && vxCacheEndTransaction(cache, testMarker()) == VXR_OK;
        if (!copied) return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
