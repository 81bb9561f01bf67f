// The file-system card's way to the configuration block of the token that holds it.
#pragma once

#include "apdu/card_link.h"

VxResult nrv_fs_getCfgBlock(CardLink& link, Buffer& block);
