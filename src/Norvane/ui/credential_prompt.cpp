#include "Norvane/engine_calls.h"
#include "Norvane/ui/pin_dialog.h"
#include "Norvane/ui/prompt.h"
#include "TOOL/base/text_encoding.h"
#include "data/attribute.h"
#include "log/log.h"
#include "windows/system_library.h"

#include <combaseapi.h>
#include <wincred.h>

namespace {

constexpr const char* kModule = "nrv_ui";
constexpr DWORD kFirstPackSize = 1024;
constexpr DWORD kPromptFlags = CREDUIWIN_GENERIC | CREDUIWIN_IN_CRED_ONLY;
constexpr DWORD kMaxUserName = 513;
constexpr DWORD kMaxPassword = 256;
// What a credential that could not be packed gives, as the prompt has always answered it.
constexpr VxResult kPackFailed = 0x80000002;

// Bound when asked for, so that a process that never prompts never loads the library.
struct CredentialApi {
    UniqueLibrary library;
    decltype(&CredPackAuthenticationBufferW) pack = nullptr;
    decltype(&CredUIPromptForWindowsCredentialsW) prompt = nullptr;
    decltype(&CredUnPackAuthenticationBufferW) unpack = nullptr;

    bool bind() {
        library = loadSystemLibrary(L"credui.dll");
        return library && resolveExport(library.get(), "CredPackAuthenticationBufferW", pack) &&
               resolveExport(library.get(), "CredUIPromptForWindowsCredentialsW", prompt) &&
               resolveExport(library.get(), "CredUnPackAuthenticationBufferW", unpack);
    }
};

// Task memory that is wiped before it is freed.
class TaskBuffer : Pinned {
public:
    ~TaskBuffer() { reset(); }

    bool allocate(DWORD size) {
        reset();
        data_ = static_cast<uint8_t*>(CoTaskMemAlloc(size));
        size_ = data_ != nullptr ? size : 0;
        return data_ != nullptr;
    }
    void adopt(void* data, DWORD size) {
        reset();
        data_ = static_cast<uint8_t*>(data);
        size_ = data != nullptr ? size : 0;
    }
    void reset() {
        if (data_ != nullptr) SecureZeroMemory(data_, size_);
        CoTaskMemFree(data_);
        data_ = nullptr;
        size_ = 0;
    }

    uint8_t* data() const { return data_; }
    DWORD size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    DWORD size_ = 0;
};

// The token's label without its padding, as the name that the prompt shows.
FixedWideString<kMaxUserName> userNameOf(NrvContext& ctx) {
    PkcsAttr label = attrInit(CKA_LABEL);
    ctx.engine->tokenLabel(ctx, label);
    auto text = std::string_view(reinterpret_cast<const char*>(label.value.view().data()), label.value.size());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    FixedWideString<kMaxUserName> name;
    if (!ansiToUtf16(text, name)) name.clear();
    return name;
}

// Packs the user name with an empty password, growing the buffer once when the first is too small.
VxResult packCredential(const LogScope& log, const CredentialApi& api, FixedWideString<kMaxUserName>& user,
                        TaskBuffer& packed, DWORD& packedSize) {
    wchar_t emptyPassword[] = L"";
    wchar_t* name = const_cast<wchar_t*>(user.c_str());
    packedSize = kFirstPackSize;
    if (!packed.allocate(packedSize)) return kPackFailed;
    BOOL done = api.pack(0, name, emptyPassword, packed.data(), &packedSize);
    if (!done && GetLastError() == ERROR_INSUFFICIENT_BUFFER && packed.allocate(packedSize)) {
        done = api.pack(0, name, emptyPassword, packed.data(), &packedSize);
    }
    if (!done || packedSize == 0 || packedSize > packed.size()) {
        log.message("CredPackAuthenticationBufferW", {logHex("rv", GetLastError())});
        return kPackFailed;
    }
    return VXR_OK;
}

}  // namespace

VxResult nrv_credUiPromptNew(NrvContext& ctx, NrvRole role, TypedPin& pin) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("cbPinLen", TypedPin::capacity())});
    // The linked-mode rule of the library's dialog holds here too, and names the role that the text speaks of.
    NrvRole promptRole = role;
    VX_TRY(log, nrv_uiCheckLinkedMode(ctx, promptRole));
    PromptText message;
    VX_TRY(log, getMessage(ctx, promptRole, message));
    CredentialApi api;
    if (!api.bind()) return log.fail(kPackFailed, "credui.dll");

    FixedWideString<kMaxUserName> user = userNameOf(ctx);
    TaskBuffer packed;
    DWORD packedSize = 0;
    VX_TRY(log, packCredential(log, api, user, packed, packedSize));

    CREDUI_INFOW info = {.cbSize = sizeof info,
                         .hwndParent = nullptr,
                         .pszMessageText = message.c_str(),
                         .pszCaptionText = L"Smart Card PIN:",
                         .hbmBanner = nullptr};
    ULONG authPackage = 0;
    void* answerData = nullptr;
    ULONG answerSize = 0;
    const DWORD error =
        api.prompt(&info, 0, &authPackage, packed.data(), packedSize, &answerData, &answerSize, nullptr, kPromptFlags);
    TaskBuffer answer;
    answer.adopt(answerData, answerSize);
    // The prompt's own error, a cancel among them, is the caller's answer.
    if (error != ERROR_SUCCESS) return log.fail(error, "CredUIPromptForWindowsCredentialsW");
    log.add({logInt("outCredBufferSize", answerSize), logInt("authPackage", authPackage)});

    wchar_t name[kMaxUserName + 1] = {};
    wchar_t domain[kMaxUserName + 1] = {};
    wchar_t password[kMaxPassword + 1] = {};
    const ScopeExit wipe([&] { SecureZeroMemory(password, sizeof password); });
    DWORD nameSize = kMaxUserName;
    DWORD domainSize = kMaxUserName;
    DWORD passwordSize = kMaxPassword;
    if (!api.unpack(0, answer.data(), answer.size(), name, &nameSize, domain, &domainSize, password, &passwordSize)) {
        return log.fail(GetLastError(), "CredUnPackAuthenticationBufferW");
    }
    log.add({logInt("cbName", nameSize), logInt("cbPwd", passwordSize), logInt("cbDomain", domainSize)});
    // The size counts the terminator; the text ends at the first one, whatever the size says.
    const std::wstring_view typed(password, wcsnlen(password, kMaxPassword));
    Buffer ansi;
    if (!typed.empty()) VX_TRY(log, convertText(TextEncoding::Utf16, TextEncoding::Ansi, asBytes(typed), ansi));
    if (!pin.assign(ansi.view())) return log.leave(CKR_PIN_LEN_RANGE);
    log.add({logInt("*pinLen", pin.size())});
    return log.leave(VXR_OK);
}
