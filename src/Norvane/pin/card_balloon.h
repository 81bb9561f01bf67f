// A balloon that the companion service shows beside the card while an operation waits for its holder: to type the PIN
// on the pin pad, say, or to touch the token's sensor.
#pragma once

#include "Norvane/context.h"

class [[nodiscard]] CardBalloon {
public:
    CardBalloon(const NrvContext& ctx, uint32_t titleId);
    ~CardBalloon();
    CardBalloon(const CardBalloon&) = delete;
    CardBalloon& operator=(const CardBalloon&) = delete;

    // Another text for the same balloon.
    void change(uint32_t titleId);

private:
    const NrvContext& ctx_;
};
