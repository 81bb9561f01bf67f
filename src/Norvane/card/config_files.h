// Reads the card's configuration files. For most of them a missing file is an answer, which the caches remember.
#pragma once

#include "Norvane/card/config_formats.h"
#include "Norvane/context.h"
#include "apdu/card_path.h"
#include "data/attribute.h"

// The configuration files are kept in the public cache whole, under a name of their own, and a missing file as a
// marker that stands for "none". VXR_NOT_FOUND for a card without the file. Only the card's own "not found" is
// remembered.
VxResult nrv_readConfigFile(NrvContext& ctx, std::string_view entry, FileId id, Buffer& content);

// Answers the attribute with the configuration value whose tag is its type; VXR_NOT_FOUND when there is none.
VxResult nrvmd_readCFGData(NrvContext& ctx, PkcsAttr& attr);

// Sets facts.sis, and answers the attribute, if there is one, with the SIS serial.
VxResult nrv_readSISSerial(NrvContext& ctx, PkcsAttr* attr = nullptr);

// Both give VXR_NOT_FOUND on a .NET card.
VxResult nrv_getPropertyEx(NrvContext& ctx, CardPropertyList& list);
VxResult nrv_setPropertyEx(NrvContext& ctx, const CardPropertyList& list);

// Fails only when the card could not be asked.
VxResult nrv_CheckCTL(NrvContext& ctx, bool& isCtl);

// VXR_NOT_FOUND when the card has none.
VxResult nrv_getKeyContainerConfig(NrvContext& ctx, KeyContainerConfig& config);
bool nrv_hasKeyContainerConfig(NrvContext& ctx);

// The file-system card's way to the configuration block of the token that holds it.
VxResult nrv_fs_getCfgBlock(CardLink& link, Buffer& block);

// Sets facts.role3ChallengeResponse.
VxResult nrv_readRole3CRConfig(NrvContext& ctx);

// Sets facts.disableAdminPinDuringInit, and returns it.
bool nrv_readUnmanagedProfileCfg(NrvContext& ctx);
