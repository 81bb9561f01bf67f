// The padding that Windows' providers do for a driver, here done by OpenSSL.
#pragma once

#include <optional>

#include "support/bytes.h"
#include "windows/minidriver.h"

// The big-endian block of `width` bytes that the request asks to have signed; nothing for a request that Windows
// refuses.
std::optional<Bytes> padForSigning(const CARD_SIGNING_INFO& info, size_t width);
