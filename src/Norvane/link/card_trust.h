// The card's mutual-authentication key, and whether we trust it.
#pragma once

#include "Norvane/link/stored_keys.h"
#include "TOOL/base/buffer.h"

struct NrvContext;

// The key's reference on the card.
inline constexpr uint8_t kCardAuthKeyId = 2;

// Learns the key's curve, and from that the kind of mutual authentication (maType).
VxResult nrv_getEccMAKeys(NrvContext& ctx);

// Reads the key's public point. VXR_BUFFER_TOO_SMALL when it has not the size of a point on the card's curve.
VxResult nrv_readCardAuthKey(NrvContext& ctx, Buffer& point);

// Whether the point is the built-in trusted key of the curve of this size.
bool nrv_isBuiltinTrustedKey(uint32_t curveBits, ByteView cardPoint);

// Looks the point up among the keys of the setting "SMkeys", which is read once per process. A match marks the card's
// key as trusted; anything else is VXR_NOT_TRUSTED.
VxResult nrv_isKeyTrusted(NrvContext& ctx, ByteView cardPoint);
