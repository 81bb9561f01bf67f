// A CC card as an issuer hands it out with its PINs linked: the holder's one PIN opens both the user's role and the
// signature role, and the administrator's key derives the PUK.
#pragma once

#include "sim/card_image.h"
#include "sim/variant.h"

// Of a CC variant, by default the standard one.
sim::CardImage issuedLinkedCard(const sim::Variant& variant = sim::Variant::cc());
