#include "TOOL/base/errors.h"

#include <span>

#include "TOOL/base/flags.h"
#include "TOOL/base/thread_data.h"
#include "TOOL/base/win32.h"

namespace {

struct ErrorMapping {
    int64_t code;  // Windows declares some of them signed and some unsigned
    VxResult result;
};

constexpr ErrorMapping kWin32Errors[] = {
    {ERROR_FILE_NOT_FOUND, VXR_NOT_FOUND},
    {ERROR_PATH_NOT_FOUND, VXR_NOT_FOUND},
    {ERROR_NOT_FOUND, VXR_NOT_FOUND},
    {CRYPT_E_NOT_FOUND, VXR_NOT_FOUND},
    {ERROR_ACCESS_DENIED, VXR_ACCESS_DENIED},
    {E_ACCESSDENIED, VXR_ACCESS_DENIED},
    {ERROR_NOT_ENOUGH_MEMORY, VXR_NO_MEMORY},
    {ERROR_OUTOFMEMORY, VXR_NO_MEMORY},
    {E_OUTOFMEMORY, VXR_NO_MEMORY},
    {ERROR_INVALID_DATA, VXR_BAD_DATA},
    {CRYPT_E_UNEXPECTED_ENCODING, VXR_BAD_DATA},
    {ERROR_NOT_READY, VXR_BUSY},
    {ERROR_BUSY, VXR_BUSY},
    {ERROR_FILE_EXISTS, VXR_EXISTS},
    {ERROR_ALREADY_EXISTS, VXR_EXISTS},
    {CRYPT_E_EXISTS, VXR_EXISTS},
    {ERROR_INVALID_PASSWORD, VXR_PIN_INCORRECT},
    {ERROR_INVALID_PARAMETER, VXR_BAD_ARGUMENT},
    {E_INVALIDARG, VXR_BAD_ARGUMENT},
    {ERROR_INSUFFICIENT_BUFFER, VXR_BUFFER_TOO_SMALL},
    {ERROR_MORE_DATA, VXR_BUFFER_TOO_SMALL},
    {CRYPT_E_BAD_LEN, VXR_BUFFER_TOO_SMALL},
    {ERROR_DIR_NOT_EMPTY, VXR_DIR_NOT_EMPTY},
    {ERROR_NO_MORE_ITEMS, VXR_NO_MORE_ITEMS},
    {ERROR_REVISION_MISMATCH, VXR_REVISION_MISMATCH},
    {ERROR_PASSWORD_EXPIRED, VXR_PIN_EXPIRED},
    {CRYPT_E_UNKNOWN_ALGO, VXR_WRONG_TYPE},
};

constexpr ErrorMapping kScardErrors[] = {
    {SCARD_E_CANCELLED, VXR_CANCELLED},
    {SCARD_W_CANCELLED_BY_USER, VXR_CANCELLED},
    {SCARD_E_INVALID_HANDLE, VXR_BAD_ARGUMENT},
    {SCARD_E_INVALID_PARAMETER, VXR_BAD_ARGUMENT},
    {SCARD_E_UNKNOWN_READER, VXR_BAD_ARGUMENT},
    {SCARD_E_INVALID_VALUE, VXR_BAD_ARGUMENT},
    {SCARD_E_NO_MEMORY, VXR_NO_MEMORY},
    {SCARD_E_INSUFFICIENT_BUFFER, VXR_BUFFER_TOO_SMALL},
    {SCARD_E_TIMEOUT, VXR_COMM_ERROR},
    {SCARD_E_SHARING_VIOLATION, VXR_COMM_ERROR},
    {SCARD_E_NOT_READY, VXR_COMM_ERROR},
    {SCARD_F_COMM_ERROR, VXR_COMM_ERROR},
    {SCARD_E_COMM_DATA_LOST, VXR_COMM_ERROR},
    {SCARD_W_UNRESPONSIVE_CARD, VXR_COMM_ERROR},
    {SCARD_W_UNPOWERED_CARD, VXR_COMM_ERROR},
    {SCARD_W_RESET_CARD, VXR_COMM_ERROR},
    {SCARD_E_NO_SMARTCARD, VXR_NO_CARD},
    {SCARD_E_SYSTEM_CANCELLED, VXR_NO_CARD},
    {SCARD_E_NO_SERVICE, VXR_NO_CARD},
    {SCARD_E_SERVICE_STOPPED, VXR_NO_CARD},
    {SCARD_E_NO_READERS_AVAILABLE, VXR_NO_CARD},
    {ERROR_NO_MEDIA_IN_DRIVE, VXR_NO_CARD},
    {ERROR_DEVICE_NOT_CONNECTED, VXR_NO_CARD},
    {SCARD_E_UNKNOWN_CARD, VXR_CARD_UNKNOWN},
    {SCARD_E_PROTO_MISMATCH, VXR_CARD_UNKNOWN},
    {SCARD_W_UNSUPPORTED_CARD, VXR_CARD_UNKNOWN},
    {SCARD_E_READER_UNAVAILABLE, VXR_READER_UNAVAILABLE},
    {SCARD_E_UNSUPPORTED_FEATURE, VXR_NOT_SUPPORTED},
    {SCARD_W_REMOVED_CARD, VXR_CARD_REMOVED},
};

VxResult mapError(std::span<const ErrorMapping> mappings, int64_t code) {
    if (code == 0) return VXR_OK;
    for (const ErrorMapping& mapping : mappings) {
        if (static_cast<uint32_t>(mapping.code) == static_cast<uint32_t>(code)) return mapping.result;
    }
    return VXR_FAILED;
}

void recordSystemError(int64_t code) {
    if (code != 0) setThreadLastError(LastCode::SystemError, static_cast<uint32_t>(code));
}

}  // namespace

VxResult win32ToError(int64_t code) {
    return mapError(kWin32Errors, code);
}

VxResult scardToError(int64_t code) {
    return mapError(kScardErrors, code);
}

VxResult recordWin32Error(int64_t code) {
    recordSystemError(code);
    return win32ToError(code);
}

VxResult recordScardError(int64_t code) {
    recordSystemError(code);
    return scardToError(code);
}

void setThreadLastError(LastCode kind, uint32_t code) {
    if (ThreadData* thread = getThreadData()) thread->lastCodes[valueOf(kind)] = code;
}

void recordPinQualityResult(uint32_t mask) {
    setThreadLastError(LastCode::PinQuality, mask);
}

uint32_t getThreadLastError() {
    const ThreadData* thread = tlsGetThreadData();
    return thread ? thread->lastCodes[valueOf(LastCode::SystemError)] : 0;
}
