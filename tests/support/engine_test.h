// The fixture of tests for what the export cannot reach. The driver is the copy of src/ in the test program, so a test
// can call the engine directly, inside the frame of a card call:
//
//     bind(sim::Variant::cc());
//     EXPECT_EQ(inFrame([](Token& token) { return nrv_selectMF(token); }), VXR_OK);
#pragma once

#include "MINIDRIVER/frame.h"
#include "support/attach.h"
#include "support/card_test.h"

class EngineTest : public CardTest {
protected:
    PFN_CARD_ACQUIRE_CONTEXT driver() override {
        attachDriver();
        return CardAcquireContext;
    }

    // Gives the work's own result, not its Windows form.
    template <typename Work>
    VxResult inFrame(Work work) {
        VxResult result = VXR_GENERAL;
        cardCall({"test", "test"}, &provider->card, {}, [&](Token& token) { return result = work(token); });
        return result;
    }
};
