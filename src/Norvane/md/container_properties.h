// The properties of one key container that Windows reads and writes by name: the PIN that guards it, the elliptic-
// curve key that goes with it at logon, and whether its keys want a touch of the sensor.
#pragma once

#include <string_view>

#include "Norvane/key_spec.h"
#include "Norvane/md/properties.h"

// SCARD_E_INVALID_PARAMETER for an index beyond the card's containers and for an unknown name,
// SCARD_E_NO_KEY_CONTAINER for a container not in use.
VxResult nrv_md_getContainerProperty(NrvContext& ctx, ContainerIndex index, std::wstring_view name,
                                     const PropertyOutput& out);
VxResult nrv_md_setContainerProperty(NrvContext& ctx, ContainerIndex index, std::wstring_view name, ByteView value);
