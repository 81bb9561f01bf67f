// Attributes as log items. They go out with the scope's next message, or with its result.
#pragma once

#include "data/attribute.h"
#include "log/log.h"

// Its name with its value or error. A secret value is logged as a secret item.
void pkcsLogAttribute(const LogScope& log, const PkcsAttr& attr);

// Its name with its length.
void pkcsLogAttributeType(const LogScope& log, const PkcsAttr& attr);
