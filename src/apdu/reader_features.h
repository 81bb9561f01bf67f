// Finds out what the reader can do: once per reader and card, after which the caches answer.
#pragma once

#include "TOOL/base/buffer.h"
#include "apdu/card_link.h"
#include "apdu/reader_config.h"

// Fills `cfg` and the slot's reader kind; `swysProperties` is empty unless the reader signs. A regular reader may
// well refuse to be asked, so callers take a failure to mean "no pin pad".
VxResult getReaderConfig(CardLink& link, ReaderConfig& cfg, Buffer& swysProperties);
VxResult getReaderConfigOnly(CardLink& link, ReaderConfig& cfg);

// Not valid unless the reader signs.
SwysConfig swysGetConfig(CardLink& link);

// Whether the reader's name begins with one of those in the setting "SwysReaderName".
bool isSwysReaderName(const CardLink& link);
