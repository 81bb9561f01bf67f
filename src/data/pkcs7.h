// Certificate bags: PKCS#7 SignedData that holds certificates and signs nothing.
#pragma once

#include "TOOL/base/buffer.h"
#include "data/der.h"

// Gives the bag's certificates one after another. False at the end, and for data that is no bag.
[[nodiscard]] bool pkcs7NextCertificate(ByteView bag, DerCursor& cursor, ByteView& certificate);

// VXR_NO_MEMORY or VXR_FAILED leave `bag` as it was.
[[nodiscard]] VxResult pkcs7BuildCertBag(std::span<const ByteView> certificates, Buffer& bag);
