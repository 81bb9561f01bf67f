#include "CRYPTO/random.h"

#include "CRYPTO/cng.h"
#include "CRYPTO/providers.h"
#include "TOOL/base/strings.h"
#include "log/log.h"

namespace {

constinit VxResult (*randomSource)(MutableBytes out) = nullptr;

VxResult systemRandomBytes(MutableBytes out) {
    const auto size = static_cast<DWORD>(out.size());
    DWORD rv = 0;
    if (cngAvailable() && cng.random != nullptr) {
        rv = static_cast<DWORD>(cng.genRandom(cng.random, out.data(), size, 0));
        if (rv == 0) return VXR_OK;
    } else {
        if (CryptGenRandom(capiProvider(), size, out.data())) return VXR_OK;
        rv = GetLastError();
    }
    logMessage("CryptGenRandom", {logHex("rv", rv)});
    return CKR_FUNCTION_FAILED;
}

}  // namespace

void rngRegister() {
    randomSource = systemRandomBytes;
}

VxResult rngGetBytes(MutableBytes out) {
    if (out.empty() || out.size() > INT32_MAX) return VXR_BAD_ARGUMENT;
    return randomSource != nullptr ? randomSource(out) : VXR_BAD_STATE;
}

VxResult rngMakeName(RandomName& name) {
    std::array<unsigned long, 2> halves{};
    VX_TRY(rngGetBytes(mutableBytesOf(halves)));
    return strPrintf(name, "%08lx%08lx", halves[0], halves[1]) ? VXR_OK : VXR_FAILED;
}
