// How the configuration files are kept in the public cache: whole, under a name of their own, and a missing file as
// a marker that stands for "none".
#pragma once

#include "Norvane/context.h"
#include "apdu/card_path.h"

// VXR_NOT_FOUND for a card without the file. Only the card's own "not found" is remembered.
VxResult nrv_readConfigFile(NrvContext& ctx, std::string_view entry, FileId id, Buffer& content);
