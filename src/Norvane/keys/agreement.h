// An elliptic-curve Diffie-Hellman agreement, computed by the card with a container's key.
#pragma once

#include "Norvane/object_handle.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"

struct NrvContext;

// `peer` is the other side's point, X || Y. The shared secret goes to the front of `secret`.
VxResult nrv_constructDHAgreement(NrvContext& ctx, NrvObjectHandle handle, ByteView peer, MutableBytes secret,
                                  size_t& written);
