// The card's serial number and its identifier.
#pragma once

#include "Norvane/context.h"
#include "data/attribute.h"

// What a serial number is made from.
struct SerialData {
    ByteArray<16> bytes = {};  // zero behind `size`
    size_t size = 0;
    bool fromSerialFile = false;  // else it is the card's identifier
};

VxResult nrv_readSN(NrvContext& ctx, SerialData& data);

// The serial file's text, or else a digest of the identifier.
VxResult nrv_getSN(NrvContext& ctx, CardSerial& serial);

// Whole files of a file-system card. A card that has lost its applet or its session is configured anew, once.
VxResult nrv_readSerialFile(NrvContext& ctx, Buffer& content);
VxResult nrv_readCardIdFile(NrvContext& ctx, Buffer& content);

void nrv_GetCardId(NrvContext& ctx, PkcsAttr& attr);
