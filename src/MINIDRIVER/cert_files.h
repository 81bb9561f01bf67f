// A container's certificate is the file "ksc<index>" or "kxc<index>" in "mscp". Writing and removing one leaves an
// event, and removing it takes the card's certificate object along.
#pragma once

#include "PKCS11/token/object.h"

VxResult writeCert(Token& token, std::string_view file, ByteView data);
VxResult removeCert(Token& token, std::string_view file);

// The token layer's object of a container's certificate. VXR_NOT_FOUND when the container holds no such certificate.
VxResult cmPkiGetCert(Token& token, ContainerIndex index, bool signature, PkcsObject*& object);

// Removes the object from the card, and on success the token layer's record of it.
VxResult cmDestroyObject(Token& token, PkcsObject* object);
