#include <gtest/gtest.h>

#include "Norvane/fs/file_cache.h"
#include "Norvane/link/card_files.h"
#include "Norvane/md/property_handlers.h"
#include "Norvane/pin/pin_flows.h"
#include "pcsc/reader_driver.h"
#include "support/attach.h"
#include "support/pin_context.h"
#include "support/sandbox.h"
#include "windows/folders.h"
#include "windows/minidriver.h"

namespace {

using PinProperties = EachPinCard;

// The policy answer ends in the user's validity and warning periods, which a card without the property list has as 0.
// A list that could not be read at all gives no answer.
TEST_P(PinProperties, APolicyWhosePeriodsCouldNotBeReadIsNoAnswer) {
    constexpr uint8_t kSelect = 0xA4;
    Bytes answer(17, 0xEE);
    uint32_t length = 0;
    const PropertyOutput out = {.room = answer, .length = length};
    ASSERT_EQ(nrv_getProperty_CP_CARD_PIN_POLICY(*ctx, out, ROLE_USER), VXR_OK);
    EXPECT_EQ(Bytes(answer.end() - 3, answer.end()), Bytes(3, 0));

    nrv_dropCachedFileData(*ctx, kFilePropertyList);
    reader->inject({.kind = sim::Fault::Kind::TransportError, .ins = kSelect});
    EXPECT_TRUE(isTransportFailure(nrv_getProperty_CP_CARD_PIN_POLICY(*ctx, out, ROLE_USER)));
}

INSTANTIATE_TEST_SUITE_P(, PinProperties, testing::Values("plus", "plus-sm", "cc"), cardTestName);

Bytes defaultPuk() {
    Buffer puk;
    EXPECT_EQ(nrv_getDefaultPuk(puk), VXR_OK);
    return Bytes(puk.view().begin(), puk.view().end());
}

TEST(DefaultPuk, IsTheSettingOfTheMachine) {
    setRegistryString(HKEY_CURRENT_USER, kGeneralKey, "DefaultPuk", "111111");
    attachDriver();
    EXPECT_EQ(defaultPuk(), ascii("582716"));
    setRegistryString(HKEY_LOCAL_MACHINE, kGeneralKey, "DefaultPuk", "864209");
    EXPECT_EQ(defaultPuk(), ascii("864209"));
}

}  // namespace
