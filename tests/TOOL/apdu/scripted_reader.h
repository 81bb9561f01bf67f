// A link whose reader follows a script. It stands in for the smart-card service, so the real driver is under test too.
#pragma once

#include <gtest/gtest.h>

#include <deque>

#include "apdu/card_link.h"
#include "support/bytes.h"
#include "windows/winscard_api.h"

class ScriptedReaderTest : public testing::Test {
protected:
    ScriptedReaderTest();
    ~ScriptedReaderTest() override;

    // Each adds one call that must come next, and what it gives: bytes, or a PC/SC error.
    static void expectApdu(const Bytes& command, const Bytes& answer, LONG error = SCARD_S_SUCCESS);
    static void expectControl(uint32_t code, const Bytes& request, const Bytes& answer, LONG error = SCARD_S_SUCCESS);
    static void expectReset(LONG error = SCARD_S_SUCCESS);

    // What a new context finds: the caches, and nothing else.
    void rebind();

    CardLink link;
};
