// A configured engine context on a simulated card, with what the tests of files, containers and keys ask of it.
//
//     bind(sim::Variant::cc());
//     EXPECT_EQ(nrv_readFile(*ctx, kFileFileDir, data), VXR_OK);
#pragma once

#include "Norvane/pin/pin_context.h"

class BoundContextTest : public PinContextTest {
protected:
    // A new card call: the caches are closed and opened again under the same marker.
    void openCaches() { newCall(); }

    void logInUser() { ASSERT_EQ(login(NrvRole::User, ascii(sim::kUserPin)), VXR_OK); }
    // With the administrator key of a new card.
    void logInAdmin() { ASSERT_EQ(login(NrvRole::Admin, countingBytes(24, 1)), VXR_OK); }

    static constexpr uint8_t kSelect = 0xA4;
    static constexpr uint8_t kReadBinary = 0xB0;
};
