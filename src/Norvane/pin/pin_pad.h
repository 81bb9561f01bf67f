// What the reader's pin pad can do. A reader that cannot be asked has none.
#pragma once

#include "Norvane/context.h"

bool nrv_ppadCanVerify(NrvContext& ctx);
bool nrv_ppadCanModify(NrvContext& ctx);  // also verifies
