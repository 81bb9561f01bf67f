// The issuer's side: makes a new card's image from a variant.
#pragma once

#include "sim/variant.h"

namespace sim {

CardImage makeCard(const Variant& variant);

// The steps, in their order.
Chip makeChip(const Variant& variant);
void issuePins(CardImage& image, const Variant& variant);
void issueFiles(CardImage& image, const Variant& variant);
void issueNetFiles(CardImage& image, const Variant& variant);
void issueCardKey(CardImage& image, const Variant& variant);
void issueStaticKeys(CardImage& image, const Variant& variant);
void issueContainer(CardImage& image, const Variant& variant, const Container& container);

// A role's record of the PIN information, for a card whose PINs have been issued.
Bytes pinInfoRecord(const CardImage& image, const Variant& variant, Role role);

inline constexpr size_t kMapRecordSize = 86;

}  // namespace sim
