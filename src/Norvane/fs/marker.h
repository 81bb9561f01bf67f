// The marker is the content of "cardcf". Whoever changes the card changes it too, and so voids everybody's caches.
#pragma once

#include "Norvane/file_info.h"
#include "TOOL/base/card_ids.h"

struct NrvContext;

// Selects the card identifier of applets 4.4 and later. VXR_NOT_FOUND when the card has none.
VxResult nrv_selectCardIdEF(NrvContext& ctx, FileInfo& info);
bool nrv_hasCardIdEF(NrvContext& ctx, FileInfo& info);

// The file as it is, padded with zeros. On the file-system card.
VxResult nrv_getMarker(NrvContext& ctx, CardMarker& marker);

// The same with the card identifier folded in, so that a card that was initialised anew has another marker.
VxResult nrv_getMarkerSlot(NrvContext& ctx, CardMarker& marker);

// Does that folding. It leaves the marker alone on a card without the identifier.
VxResult nrv_getMarkerFromGUID(NrvContext& ctx, CardMarker& marker);

// On both kinds of card.
VxResult nrv_setMarker(NrvContext& ctx, const CardMarker& marker);
