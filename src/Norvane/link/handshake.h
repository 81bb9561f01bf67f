// One mutual authentication with the card. An ephemeral key agreement gives the session keys; under them each side
// then signs both ephemeral points and the other's challenge with its static key.
#pragma once

#include "CRYPTO/ecc_key.h"

struct NrvContext;

struct CardIdentity {
    ByteArray<8> iccId{};
    NrvEccKey key;
};

// VXR_NOT_TRUSTED unless the card's key is one that we trust.
VxResult nrvReadCardIdentity(NrvContext& ctx, CardIdentity& card);

// Leaves the session on, or after a failure off.
VxResult nrv_openSM_ECC_MAV(NrvContext& ctx, const CardIdentity& card);
