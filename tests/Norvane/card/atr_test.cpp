#include "Norvane/card/atr.h"

#include <gtest/gtest.h>

#include "Norvane/net/net_model.h"
#include "sim/simulator.h"
#include "support/bytes.h"

namespace {

// The current cards' historical bytes, after the interface bytes of each protocol.
const Bytes kHistorical = hex("80 31 80 65 B0 04 03 05 01 12 0F FE 82 90 00");
const Bytes kThinClient = hex("3B FF 96 00 00 81 31 FE 43 80 31 80 65 B0 00 00 00 00 12 91 78 82 90 00 69");

Bytes withoutLast(Bytes bytes, size_t count = 1) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

TEST(Atr, EverySimulatedCardFindsItsModel) {
    for (const char* name : {"plus", "plus-sm", "cc", "virtual"}) {
        const Bytes atr = sim::personalise(sim::Variant::named(name)).chip.atr;
        EXPECT_TRUE(nrv_matchAtr(atr)) << name;
        EXPECT_FALSE(nrvnet_matchAtr(atr)) << name;
    }
    for (const char* name : {"net", "net6"}) {
        const Bytes atr = sim::personalise(sim::Variant::named(name)).chip.atr;
        EXPECT_FALSE(nrv_matchAtr(atr)) << name;
        EXPECT_TRUE(nrvnet_matchAtr(atr)) << name;
        EXPECT_FALSE(nrvnet_matchAtr(atr + hex("00"))) << name;
    }
}

TEST(Atr, LengthsFollowTheMasks) {
    const Bytes t1 = hex("3B FF 96 00 00 81 31 FE 43") + kHistorical + hex("5A");
    const Bytes contactless = hex("3B 8F 80 01") + kHistorical + hex("5A");
    const std::pair<Bytes, bool> cases[] = {
        {t1, true},                                   // 25 bytes
        {withoutLast(t1), true},                      // without the check byte, which the mask ignores
        {withoutLast(t1, 2), false},                  // a byte that counts is missing
        {t1 + hex("00"), false},                      // longer than the pattern
        {hex("3B 7F 96 00 00") + kHistorical, true},  // T=0, 20 bytes exactly
        {withoutLast(hex("3B 7F 96 00 00") + kHistorical), false},
        {contactless, true},
        {withoutLast(contactless), true},
        {hex("3B 88 80 01 31 F3 5E 11 77 87 95"), true},  // 11 of 13
        {hex("3B 88 80 01 31 F3 5E 11 77 87"), false},
        {hex("3B FF 96 00 00 81 31 FE 43 80 31 80 65 B0 00 00 00 A3 12 02 F0 82 90 00 11"),
         false},  // low nibble 3, not 1
        {hex("3B FF 96 00 00 81 31 FE 43 80 31 80 65 B0 00 00 00 A1 12 02 F0 82 90 00 11"), true},
        {hex("3B FF 96 00 00 81 31 FE 43 80 31 80 65 B0 00 00 00 A2 12 02 F0 82 90 00 11"), false},
        {hex("3B FF 96 00 00 81 31 FE 43 80 31 80 65 B0 00 00 00 00 12 0F FE 82 90 01 11"), false},
        {{}, false},
    };
    for (const auto& [atr, expected] : cases) EXPECT_EQ(nrv_matchAtr(atr), expected) << toHex(atr);
}

TEST(Atr, OlderCardsAreKnownApart) {
    const std::pair<Bytes, bool> cases[] = {
        {hex("3B 6E 00 00 80 31 80 66 B0 87 0C 01 6E 01 83 00 90 00"), true},
        {hex("3B 68 00 00 80 66 B0 07 01 01 07 07"), true},
        {hex("3B 88 80 01 80 66 B0 07 01 01 07 12"), true},
        // Each byte must hold the pattern's bits, and may have more.
        {hex("3B EE 11 22 81 31 80 43 80 31 80 66 B1 A1 11 01 A0 F6 83 44 90 55 8F"), true},
        {hex("3B FF 11 22 FF 31 80 43 80 31 80 66 B1 A1 11 01 A0 F6 83 44 90 55 FF"), true},
        {hex("3B EE 11 22 81 31 80 43 80 31 80 66 B1 A1 11 01 A0 F6 83 44 90 55 0F"), false},
        {hex("3B EE 11 22 81 31 80 43 80 31 80 66 B1 A1 11 01 A0 F6 83 44 90 55"), false},
        {kHistorical, false},
    };
    for (const auto& [atr, older] : cases) {
        EXPECT_EQ(nrv_isBrannicAtr(atr), older) << toHex(atr);
        EXPECT_EQ(nrv_matchAtr(atr), older) << toHex(atr);
    }
}

TEST(Atr, OnlyTheWholeThinClientAtrIsTheVirtualCard) {
    EXPECT_TRUE(nrv_isThinClientAtr(kThinClient));
    EXPECT_FALSE(nrv_isThinClientAtr(withoutLast(kThinClient)));
    Bytes other = kThinClient;
    other.back() = 0x6A;
    EXPECT_FALSE(nrv_isThinClientAtr(other));
    EXPECT_FALSE(nrv_matchAtr(other));
}

}  // namespace
