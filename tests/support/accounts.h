// The accounts that tests give as owners of the objects and files that the driver must or must not trust.
#pragma once

#include <string>

// The security identifier of this process's own user, as text ("S-1-5-21-...").
std::string ownUser();
