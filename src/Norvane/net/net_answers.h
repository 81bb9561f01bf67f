// How the methods of the .NET card read the values that the card answers with: plain functions, without the card and
// without the log, which the methods call.
#pragma once

#include "Norvane/facts.h"
#include "Norvane/file_info.h"
#include "Norvane/key_spec.h"
#include "Norvane/net/marshalling.h"
#include "Norvane/pin_records.h"

// A successful call whose answer holds no value where one was expected.
inline constexpr VxResult kNetNoValue = 0x80000002;

// "7.2.0.0": the characters at 0, 2, 4 and 6, each less '0'; whatever stands between or after them is the card's own.
// False for a text too short to hold them.
bool nrvnetParseVersion(ByteView text, AppletVersion& version);

struct NetFreeSpace {
    uint32_t freeBytes = 0;
    uint32_t freeContainers = 0;
    uint32_t maxContainers = 0;
};

// Containers in use, all containers, free bytes. kNetNoValue for another count, VXR_BAD_DATA for more containers in
// use than there are.
VxResult nrvnetReadFreeSpace(const NetValue& figures, NetFreeSpace& space);

// In bits.
struct NetKeySizes {
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t increment = 0;
    uint32_t preferred = 0;
};

// kNetUnknownAnswer for another count than four.
VxResult nrvnetReadKeySizes(const NetValue& figures, NetKeySizes& sizes);

// The card's file properties: its three access bytes, then the size, little-endian.
inline constexpr size_t kNetFilePropertiesSize = 5;
bool nrvnetDecodeFileProperties(ByteView properties, FileInfo& info);

// The .NET card describes a container as items of a kind byte and their contents: for each key its key spec, its
// exponent and its modulus, counted in units of 16 bytes. An item that it does not know, or one that runs past the
// description, ends the search. `spec` None takes the first modulus. False when there is none.
bool nrvnetFindModulus(ByteView description, KeySpec spec, ByteView& modulus);

// The PIN policy property, whose rules read FF for "not set".
using NetCardPolicy = ByteArray<14>;
PinPolicy nrvnetPolicyFromCard(const NetCardPolicy& card);
NetCardPolicy nrvnetPolicyToCard(const PinPolicy& policy);
