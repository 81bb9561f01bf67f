// A container's certificate is the file "ksc<index>" or "kxc<index>" in "mscp". Writing and removing one leaves an
// event, and removing it takes the card's certificate object along.
#pragma once

#include "PKCS11/token/token.h"

VxResult writeCert(Token& token, std::string_view file, ByteView data);
VxResult removeCert(Token& token, std::string_view file);
