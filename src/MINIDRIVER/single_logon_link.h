// After a signature in a logon process, the PIN goes to the companion service under the account that the container's
// certificate names, so that this account's next logon needs no PIN.
#pragma once

#include "PKCS11/token/token.h"

// Its failure is no failure of the signature.
VxResult setSidFromCertificate(Token& token, bool isSignature, ContainerIndex index);
