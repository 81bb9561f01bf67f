// The host's hashing, which goes through Windows, is not built here. The table of curves names the hashes that go
// with them, but no decoder hashes: should one start to, these refuse.

#include "CRYPTO/hash.h"

VxResult sha256Init(HashCtx& /*ctx*/) {
    return VXR_NOT_SUPPORTED;
}

VxResult sha384Init(HashCtx& /*ctx*/) {
    return VXR_NOT_SUPPORTED;
}

VxResult sha512Init(HashCtx& /*ctx*/) {
    return VXR_NOT_SUPPORTED;
}
