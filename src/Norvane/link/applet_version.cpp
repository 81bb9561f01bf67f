#include "Norvane/link/applet_version.h"

namespace {

constexpr size_t kTextOffset = 3;
constexpr size_t kLetterOffset = 9;
constexpr uint8_t kMobileMark = 'M';

// The card's own version runs this far ahead of the applet's.
constexpr uint8_t kCardVersionLead = 3;

constexpr bool isDigit(uint8_t character) {
    return character >= '0' && character <= '9';
}

constexpr uint8_t digitValue(uint8_t character) {
    return isDigit(character) ? lowByte(character - '0') : 0;
}

constexpr uint8_t letterValue(uint8_t character) {
    return character >= 'A' && character <= 'Z' ? lowByte(character - 'A' + 1) : 0;
}

void deriveFromNumbers(const AppletVersion& applet, NrvCardFacts& facts) {
    facts.appVersion = applet;
    facts.version = applet;
    facts.version.major += kCardVersionLead;
    facts.version.minor += kCardVersionLead;

    facts.isCC = applet.major >= 4 && applet.minor % 2 == 0;
    facts.isStaticProfile = facts.isCC;
    facts.isCCplus = facts.isCC && applet.atLeast(4, 4);
    facts.smMaxLe = applet.inSeriesFrom(4, 4) || applet.major == 5;
    facts.isFIPS = !facts.isVirtual && applet.is(4, 1) && applet.build == 2;
    facts.smartCardType = facts.version.major < 7 ? SmartCardType::Legacy : SmartCardType::FileSystem;
    facts.multiPinSupported = true;
    facts.enableGC = facts.version.major >= 6;
}

}  // namespace

bool nrvApplyAppletVersion(ByteView answer, NrvCardFacts& facts) {
    const auto at = [answer](size_t index) { return index < answer.size() ? answer[index] : uint8_t{0}; };
    const bool mobileText = at(kTextOffset) == kMobileMark;
    const size_t first = kTextOffset + (mobileText ? 1 : 0);
    const uint8_t major = at(first);
    const uint8_t minor = at(first + 2);
    const uint8_t build = at(first + 4);
    if (!isDigit(major) || !isDigit(minor) || build == 0) return false;

    const AppletVersion applet{digitValue(major), digitValue(minor), digitValue(build), letterValue(at(kLetterOffset))};
    deriveFromNumbers(applet, facts);
    facts.isPlusCard = mobileText || (applet.major == 4 && applet.minor % 2 == 1);
    facts.isMobile = mobileText || (facts.isPlusCard && build == kMobileMark);
    facts.isMAVBug = !mobileText && (minor == '0' || minor == '3');
    facts.hasMemoryBug = facts.isPlusCard && minor == '1' && build == '0';
    return true;
}
