// The .NET card's methods about the card as a whole: its version, its memory and its numbered properties.
#pragma once

#include "Norvane/context.h"
#include "Norvane/net/net_answers.h"

// Fills facts.version and facts.appVersion.
VxResult nrvnet_getVersion(NrvContext& ctx);

VxResult nrvnet_getFreeMemory(NrvContext& ctx, uint32_t& bytes);

VxResult nrvnet_queryFreeSpace(NrvContext& ctx, NetFreeSpace& space);
VxResult nrvnet_forceGarbageCollection(NrvContext& ctx);

enum class NetProperty : uint8_t {
    FreeSpace = 0x00,
    ReadOnly = 0x03,
    Guid = 0x05,
    SerialNumber = 0x06,
    PinInfo = 0x07,  // flags: the role
    KeyImportSupport = 0x0E,
    Algorithms = 0x0F,
    PaddingSchemes = 0x10,
    ChainingModes = 0x11,
    PinPolicy = 0x80,  // flags: the role; applet 7 only
    PinInfoExtended = 0x87,
    ImportAllowed = 0x90,
    ImportChangeAllowed = 0x91,
    TouchSense = 0x93,
    DataEveryone = 0xA0,
    DataUser = 0xA1,
    DataAdmin = 0xA2,
    ZapData = 0xF8,
    UnblockFpSynchro = 0xF9,
    ChangePinFirst = 0xFA,  // flags: the role; applet 7 only
    Cache = 0xFC,
    Serialization = 0xFD,
    Deserialization = 0xFE,
};

enum class NetCache : uint8_t { Bypass, Use };

// VXR_NOT_FOUND when the card refuses, whatever its reason. A failure on the way to the card is returned as it is.
VxResult nrvnet_getCardProperty(NrvContext& ctx, NetProperty property, uint8_t flags, Buffer& value, NetCache cache);

// For a value of known size: VXR_BAD_DATA when the card's has another.
VxResult nrvnet_getCardPropertyExact(NrvContext& ctx, NetProperty property, uint8_t flags, MutableBytes value,
                                     NetCache cache);

// A view without an address is sent as "no data".
VxResult nrvnet_setCardProperty(NrvContext& ctx, NetProperty property, uint8_t flags, ByteView value);

// For the methods that change a property on their own account.
void nrvnet_cacheCardProperty(NrvContext& ctx, NetProperty property, uint8_t flags, ByteView value);
