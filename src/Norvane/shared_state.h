// The contexts of one reader share its card facts and its secure-messaging session, so that what one call has learnt or
// opened serves the next, whichever context that comes through. Facts are copied. The session has one owner at a time:
// the context that is in a call, or else the reader's entry. All of it happens under the reader's slot mutex.
#pragma once

#include "TOOL/base/result.h"

struct NrvContext;

enum class SyncDirection : uint8_t { Store, Load };

// A second load in the same call changes nothing, and neither does a store without a load.
void nrv_md_sync(NrvContext& ctx, SyncDirection direction);

// Empties the reader's entry, so that the next context configures the card afresh.
void nrv_forgetSharedState(NrvContext& ctx);
