#include "MINIDRIVER/user_types.h"

#include "TOOL/base/assertion.h"

UserType cmPinIdToUserType(PinId pinId) {
    if (!KVL_CHECK(isValidPinId(pinId), "FALSE")) return CKU_USER;
    return nrv_indexToUserType(pinId - 1);
}
