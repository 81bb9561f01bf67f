// The default container: the one whose record in the container map carries the default flag besides the valid one.
// Windows logs on with its certificate, so the engine keeps one there, preferring a container with a logon
// certificate.
#pragma once

#include <optional>

#include "Norvane/containers/container_map.h"
#include "Norvane/key_spec.h"

inline constexpr uint8_t kContainerValidDefault = kContainerValid | kContainerDefault;

// The first valid container whose certificate is a logon certificate; none when there is none.
VxResult nrv_getFirstSCLogonContainer(NrvContext& ctx, const ContainersMap& map, std::optional<ContainerIndex>& index);

// The marked one; else the first with a logon certificate; else the first valid one; else none.
VxResult nrv_getDefaultContainer(NrvContext& ctx, std::optional<ContainerIndex>& index);

// With `logon`, the container becomes the default. Otherwise a default is chosen only when there is none yet.
VxResult nrv_setDefaultContainer(NrvContext& ctx, std::optional<ContainerIndex> index, bool logon);

// The first container becomes the default in place of the marked one.
VxResult nrv_resetDefaultContainer(NrvContext& ctx);

// The container of that name, in UTF-8: its short name in the map and its key's full name must both match.
VxResult nrv_findContainerFull(NrvContext& ctx, std::string_view name, std::optional<ContainerIndex>& index);
