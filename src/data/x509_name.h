// Distinguished names as text.
#pragma once

#include "TOOL/base/buffer.h"

// One line of UTF-8 for each part of the name, such as "CN=Ada\r\n". There is no terminator.
[[nodiscard]] bool x509NameToText(ByteView name, Buffer& text);
