#include "TOOL/windows/minidriver.h"

DWORD WINAPI CardAcquireContext(PCARD_DATA /*pCardData*/, DWORD /*dwFlags*/) {
    return SCARD_E_UNSUPPORTED_FEATURE;
}
