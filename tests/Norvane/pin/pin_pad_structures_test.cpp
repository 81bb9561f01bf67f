#include <gtest/gtest.h>

#include "Norvane/pin/pin_pad_structures.h"
#include "support/bytes.h"

namespace {

constexpr PinPadSizes kUsual = {.minimum = 4, .maximum = 16};

std::string verifyOf(const PinPadTarget& target, uint8_t p1, uint8_t reference, PinPadSizes sizes = kUsual) {
    PinPadStructure out;
    EXPECT_EQ(ppadBuildVerify(target, p1, reference, sizes, out), VXR_OK);
    return toHex(out.view());
}

std::string modifyOf(const PinPadTarget& target, bool unblock, bool onlyNew, PinPadSizes sizes = kUsual) {
    PinPadStructure out;
    EXPECT_EQ(ppadBuildModify(target, unblock, onlyNew, 0x81, sizes, out), VXR_OK);
    return toHex(out.view());
}

// The first bytes of the command inside a modify structure.
std::string modifyCommandOf(const PinPadTarget& target, bool unblock, bool onlyNew, size_t count) {
    constexpr size_t kCommandOffset = 24;
    PinPadStructure out;
    EXPECT_EQ(ppadBuildModify(target, unblock, onlyNew, 0x81, kUsual, out), VXR_OK);
    return toHex(out.view().subspan(kCommandOffset, count));
}

// Time-outs, ASCII in byte units, block size, no length field.
const char* const kFormat = "1E 00 82";
const char* const kVerifyMessages = "02 01 04 09 00 00 00 00";

TEST(PinPadStructures, VerifyCarriesAFieldOfFillerForThePin) {
    // A file-system card takes sixteen zeros, a plus card sixteen FF, the .NET card eight FF.
    EXPECT_EQ(verifyOf({}, 0x00, 0x81), toHex(hex(kFormat) + hex("06 00 10 04") + hex(kVerifyMessages) +
                                              hex("15 00 00 00 00 20 00 81 10") + Bytes(16, 0x00)));
    EXPECT_EQ(verifyOf({.isPlus = true}, 0xFA, 0x11), toHex(hex(kFormat) + hex("06 00 10 04") + hex(kVerifyMessages) +
                                                            hex("15 00 00 00 00 20 FA 11 10") + Bytes(16, 0xFF)));
    EXPECT_EQ(verifyOf({.isNet = true}, 0x00, 0x01, {.minimum = 4, .maximum = 8}),
              toHex(hex(kFormat) + hex("06 00 08 04") + hex(kVerifyMessages) + hex("0D 00 00 00 00 20 00 01 08") +
                    Bytes(8, 0xFF)));
    // A reader that takes the block to be as long as the longest PIN.
    EXPECT_EQ(verifyOf({.blocksToMaximum = true}, 0x00, 0x81, {.minimum = 6, .maximum = 12}),
              toHex(hex(kFormat) + hex("0C 00 0C 06") + hex(kVerifyMessages) + hex("15 00 00 00 00 20 00 81 10") +
                    Bytes(16, 0x00)));
}

TEST(PinPadStructures, ModifyPlacesEachPinInItsOwnField) {
    // Old and new PIN of a change on a plus card: the old one behind its length byte.
    EXPECT_EQ(modifyOf({.isPlus = true}, false, false),
              toHex(hex(kFormat) + hex("08 00 01 11 10 04 03 02 03 04 09 00 01 02 00 00 00 26 00 00 00") +
                    hex("80 24 40 81 21 10") + Bytes(32, 0xFF)));
    // The same on another card.
    EXPECT_EQ(modifyOf({}, false, false),
              toHex(hex(kFormat) + hex("08 00 00 10 10 04 03 02 03 04 09 00 01 02 00 00 00 25 00 00 00") +
                    hex("00 24 00 81 20") + Bytes(32, 0x00)));
    // An unblock by PUK asks for the PUK and the new PIN; one by the administrator for the new PIN alone.
    EXPECT_EQ(modifyCommandOf({}, true, false, 5), toHex(hex("00 2C 00 81 20")));
    EXPECT_EQ(modifyOf({}, true, true),
              toHex(hex(kFormat) + hex("08 00 00 00 10 04 01 02 03 04 09 01 02 00 00 00 00 15 00 00 00") +
                    hex("00 2C 10 81 10") + Bytes(16, 0x00)));
    EXPECT_EQ(modifyCommandOf({.isPlus = true}, true, true, 5), toHex(hex("80 2C 50 81 10")));
    EXPECT_EQ(modifyCommandOf({.isPlus = true}, true, false, 6), toHex(hex("80 2C 40 81 21 10")));
}

}  // namespace
