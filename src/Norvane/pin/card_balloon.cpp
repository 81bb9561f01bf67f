#include "Norvane/pin/card_balloon.h"

#include "service/service_client.h"

namespace {

// Clears the balloon that the service shows for the card.
constexpr uint32_t kNoBalloon = 0xFFFFFFFF;

}  // namespace

CardBalloon::CardBalloon(const NrvContext& ctx, uint32_t titleId) : ctx_(ctx) {
    change(titleId);
}

CardBalloon::~CardBalloon() {
    (void)srvBalloonNotify(kNoBalloon, ctx_.serial);
}

// A balloon that the service cannot show does not stop the operation.
void CardBalloon::change(uint32_t titleId) {
    (void)srvBalloonNotify(titleId, ctx_.serial);
}
