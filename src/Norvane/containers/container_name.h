// The names that the engine gives containers: a GUID text made from a digest, of the container's public key when it can
// be read, else of random bytes.
#pragma once

#include "Norvane/key_spec.h"
#include "TOOL/base/buffer.h"
#include "TOOL/base/fixed_string.h"

struct NrvContext;

inline constexpr size_t kGuidTextLength = 36;
using GuidText = FixedString<kGuidTextLength + 1>;

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, from the first 16 bytes of SHA-1(data).
VxResult nrv_guidToText(ByteView data, GuidText& text);

// From the RSA modulus, or from the point wrapped as an OCTET STRING.
VxResult nrv_computeContainerNameFromPubKey(NrvContext& ctx, KeyId keyId, bool isEc, GuidText& name);

// From 16 random bytes.
VxResult nrvRandomContainerName(GuidText& name);

// The container index that ends a file name such as "kxc0a": its last two characters, in hexadecimal. VXR_BAD_DATA for
// a name without them.
VxResult nrv_parseNameIndex(std::string_view name, ContainerIndex& index);
