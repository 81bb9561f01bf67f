// What the applet's version says about a card.
#pragma once

#include "Norvane/facts.h"

// Sets the version and all that follows from it. `answer` is the whole data object, three bytes of tag and length and
// then a text such as "4.1.2.A" or, from a mobile card, "M4.1.2A". False, with nothing changed, for any other.
[[nodiscard]] bool nrvApplyAppletVersion(ByteView answer, NrvCardFacts& facts);
