// What a pin-pad or sign-what-you-see (SWYS) reader says about itself, and the parsers for it.
#pragma once

#include "TOOL/base/fixed_string.h"
#include "apdu/tlv.h"

// The features of PC/SC part 10.
enum class ReaderFeature : uint8_t {
    VerifyPinDirect = 0x06,
    ModifyPinDirect = 0x07,
    GetTlvProperties = 0x12,
    CcidEscCommand = 0x13,
};

inline constexpr size_t kFirmwareIdSize = 256;

struct ReaderConfig {
    // Control codes, or in PPDU mode the features' numbers; 0 when the reader lacks the feature.
    uint32_t verifyPIN_CMD = 0;
    uint32_t modifyPIN_CMD = 0;
    uint32_t ccidESC_CMD = 0;
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    uint32_t ppduSupportESC = 0;
    uint32_t ppduSupportTransmit = 0;
    FixedString<kFirmwareIdSize> firmwareID;
    bool ppduMode = false;  // the reader takes pseudo-APDUs in place of control codes
    uint8_t bMinPINSize = 0;
    uint8_t bMaxPINSize = 0;
};

// One entry of the answer to the feature request.
struct ReaderCapability {
    ReaderFeature feature{};
    uint8_t length = 0;
    uint32_t controlCode = 0;
};

// False for an entry that is cut short or whose value is not of four bytes.
[[nodiscard]] bool ppadReadCapability(ByteReader& in, ReaderCapability& capability);

// Takes what it knows from the reader's TLV properties, up to the first that is cut short.
void ppadParseTlvProperties(ByteView properties, ReaderConfig& cfg);

// The form in which the configuration is cached.
inline constexpr size_t kStoredReaderConfigSize = 286;
ByteArray<kStoredReaderConfigSize> ppadEncodeConfig(const ReaderConfig& cfg);
[[nodiscard]] bool ppadDecodeConfig(ByteView stored, ReaderConfig& cfg);

// The SWYS properties are one record that holds the tags C1 to C9.
inline constexpr TlvTag kTagSwysSerial = 0xC6;
inline constexpr size_t kSwysSerialSize = 32;

// The values of the SWYS properties. All but the serial are the reader's own business, and go by their tags.
struct SwysConfig {
    uint8_t valid = 0;
    uint8_t version = 0;
    ByteArray<64> c1{};
    uint8_t c2 = 0;
    uint8_t c3 = 0;
    ByteArray<16> c4{};
    std::array<ByteArray<3>, 16> c5{};    // two characters and a terminator each
    ByteArray<kSwysSerialSize> serial{};  // padded with blanks
    uint8_t c7 = 0;
    uint8_t c8 = 0;
    ByteArray<32> c9{};  // hexadecimal text, padded with blanks
};
static_assert(sizeof(SwysConfig) == 198);

// Not valid when a value other than C5 is missing or does not fit.
SwysConfig swysParseConfig(ByteView properties);
