// WinVerifyTrust's request as Windows 8 extended it, to reach the secondary signatures of a file. MinGW's header ends
// before that extension.
#pragma once

#include "TOOL/base/win32.h"

#include <wintrust.h>

enum class SignatureQuery : DWORD { VerifyByIndex = 1, CountSecondary = 2 };

struct SignatureSettings {
    DWORD size = sizeof(SignatureSettings);
    DWORD index = 0;
    SignatureQuery query = SignatureQuery::CountSecondary;
    DWORD secondaryCount = 0;
    DWORD verifiedIndex = 0;
    const void* cryptoPolicy = nullptr;
};

struct TrustRequest : WINTRUST_DATA {
    SignatureSettings* signatureSettings = nullptr;
};

static_assert(sizeof(SignatureSettings) == 32 && sizeof(TrustRequest) == 88);
