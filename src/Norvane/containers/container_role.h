// Which PIN guards a container. A card without a static profile binds the container's keys to the new role too.
#pragma once

#include "Norvane/key_spec.h"
#include "Norvane/roles.h"
#include "TOOL/base/result.h"

struct NrvContext;

// VXR_CONTAINER_READ_ONLY for a read-only container, CKR_ARGUMENTS_BAD for one that is not in use, VXR_BAD_STATE for
// the administrator's role and for another role on a static profile.
VxResult nrv_SetContainerRoleIdentifier(NrvContext& ctx, ContainerIndex index, NrvRole role);
