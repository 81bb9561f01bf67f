/*
 * Pins the default PUK to the machine-wide registry key: a value under the current user's key
 * changes nothing, and one written after the driver is attached already counts at the next call.
 */
#include <gtest/gtest.h>

#include "Norvane/pin/pin_flows.h"
#include "support/attach.h"
#include "support/bytes.h"
#include "support/sandbox.h"
#include "windows/folders.h"

namespace {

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
