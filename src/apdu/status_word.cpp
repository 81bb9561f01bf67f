#include "apdu/status_word.h"

VxResult apduStatusToError(Sw sw) {
    switch (sw) {
        case Sw::Ok: return VXR_OK;
        case Sw::NoTriesLeft:
        case Sw::AuthenticationBlocked: return VXR_PIN_BLOCKED;
        case Sw::EndOfFile: return VXR_END_OF_FILE;
        case Sw::ExecutionError:
        case Sw::ReferenceDataUnusable:
        case Sw::CommandNotAllowed:
        case Sw::AppletSelectionFailed: return VXR_FAILED;
        case Sw::SecurityNotSatisfied: return VXR_ACCESS_DENIED;
        case Sw::WrongData: return VXR_BAD_ARGUMENT;
        case Sw::FunctionNotSupported: return VXR_NOT_SUPPORTED;
        case Sw::FileNotFound:
        case Sw::RecordNotFound:
        case Sw::ReferenceNotFound: return VXR_NOT_FOUND;
        case Sw::NotEnoughMemory: return VXR_CARD_FULL;
        case Sw::WrongParameters:
        case Sw::InsNotSupported:
        case Sw::ClaNotSupported: return VXR_CARD_UNSUPPORTED;
        case Sw::FileExists:
        case Sw::NameExists: return VXR_EXISTS;
        default: return swCountsTries(sw) ? VXR_PIN_INCORRECT : VXR_GENERAL;
    }
}

VxResult ppadStatusToError(Sw sw, bool isPlusCard) {
    switch (sw) {
        case Sw::ExecutionError: return isPlusCard ? VXR_FAILED : VXR_CANCELLED;
        case Sw::PinPadCancelled:
        case Sw::PinPadBadLength: return CKR_FUNCTION_CANCELED;
        case Sw::PinPadMismatch: return CKR_PIN_INVALID;
        default: return apduStatusToError(sw);
    }
}

// The reader's own errors, 65A0 to 65AE and 6F00, fall through to VXR_GENERAL.
VxResult swysStatusToError(Sw sw, bool isPlusCard) {
    return sw == Sw::SwysCancelled ? CKR_FUNCTION_CANCELED : ppadStatusToError(sw, isPlusCard);
}
