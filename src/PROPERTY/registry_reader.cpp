#include "PROPERTY/registry_reader.h"

#include "PROPERTY/key_memo.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/errors.h"
#include "TOOL/base/text_encoding.h"
#include "TOOL/base/win32.h"

namespace {

enum class Product : uint8_t { Current, Older };

// Without a section it is the root itself.
struct KeyName {
    PropTarget target;
    Product product;
    std::string_view section = {};
    std::string_view subKey = {};
};

std::string_view propRegRoot(const KeyName& name) {
    const bool policy =
        name.target == PropTarget::PoliciesCurrentUser || name.target == PropTarget::PoliciesLocalMachine;
    if (name.product == Product::Current) {
        return policy ? R"(SOFTWARE\POLICIES\QUILLON\AUTHENTICATION\KVL)" : R"(SOFTWARE\QUILLON\AUTHENTICATION\KVL)";
    }
    return policy ? R"(SOFTWARE\POLICIES\MORROW\VEXOR\MIDDLEWARE)" : R"(SOFTWARE\MORROW\VEXOR\MIDDLEWARE)";
}

HKEY hiveOf(PropTarget target) {
    const bool user = target == PropTarget::CurrentUser || target == PropTarget::PoliciesCurrentUser;
    return user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

uint16_t memoBit(const KeyName& name) {
    return static_cast<uint16_t>(1U << (valueOf(name.target) << 2 | valueOf(name.product) << 1 | !name.subKey.empty()));
}

LSTATUS openKey(const KeyName& name, UniqueRegKey& key) {
    PropKeyMemo::Keys* memo = PropKeyMemo::keysOf(name.section);
    if (memo != nullptr && (memo->missing & memoBit(name)) != 0) return ERROR_FILE_NOT_FOUND;

    PathString path;
    bool fits = path.assign(propRegRoot(name));
    for (const std::string_view part : {name.section, name.subKey}) {
        if (!part.empty()) fits = fits && path.append("\\") && path.append(part);
    }
    if (!fits) return ERROR_INSUFFICIENT_BUFFER;

    const LSTATUS status = RegOpenKeyExA(hiveOf(name.target), path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put());
    if (memo != nullptr) {
        memo->tried |= memoBit(name);
        if (status == ERROR_FILE_NOT_FOUND) memo->missing |= memoBit(name);
    }
    return status;
}

// Asks the registry only where the answer will be remembered.
bool isKnownMissing(const KeyName& name) {
    const PropKeyMemo::Keys* memo = PropKeyMemo::keysOf(name.section);
    if (memo == nullptr) return false;
    if (UniqueRegKey key; (memo->tried & memoBit(name)) == 0) openKey(name, key);
    return (memo->missing & memoBit(name)) != 0;
}

// One missing root answers for every key below it, and a missing section for its sub-key.
VxResult propRegOpen(const KeyName& name, UniqueRegKey& key) {
    const bool parentMissing = isKnownMissing({name.target, name.product}) ||
                               (!name.subKey.empty() && isKnownMissing({name.target, name.product, name.section}));
    return recordWin32Error(parentMissing ? ERROR_FILE_NOT_FOUND : openKey(name, key));
}

bool suits(PropType type, DWORD registryType, DWORD size) {
    if (type == PropType::Int) return registryType == REG_DWORD && size == sizeof(DWORD);
    return registryType == REG_BINARY || (type == PropType::String && registryType == REG_SZ);
}

// Read in place, without a block of memory. The names of the catalogue are ASCII.
VxResult readNumber(HKEY key, const PropSetting& setting, std::optional<uint32_t>& number) {
    PathString name;
    if (!name.assign(setting.name)) return VXR_NO_MEMORY;
    DWORD type = REG_NONE;
    DWORD stored = 0;
    DWORD size = sizeof stored;
    const LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size);
    // A longer value is there, but no number.
    VX_TRY(recordWin32Error(status == ERROR_MORE_DATA ? ERROR_SUCCESS : status));
    if (status == ERROR_MORE_DATA || !suits(PropType::Int, type, size)) return VXR_WRONG_TYPE;
    number = stored;
    return VXR_OK;
}

VxResult readValue(HKEY key, const PropSetting& setting, PropValue& value) {
    if (setting.type == PropType::Int) return readNumber(key, setting, value.number);
    WidePathString name;
    if (!utf8ToUtf16(setting.name, name)) return VXR_NO_MEMORY;

    Buffer& stored = value.bytes;
    DWORD type = REG_NONE;
    DWORD size = 0;
    VX_TRY(recordWin32Error(RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size)));
    if (!suits(setting.type, type, size)) return VXR_WRONG_TYPE;
    if (size == 0) return VXR_OK;

    // The value may be replaced between the two queries.
    VX_TRY(stored.resize(size));
    VX_TRY(recordWin32Error(RegQueryValueExW(key, name.c_str(), nullptr, &type, stored.data(), &size)));
    stored.truncate(size);
    return suits(setting.type, type, size) ? VXR_OK : VXR_WRONG_TYPE;
}

// The registry does not promise a terminator.
VxResult decodeText(Buffer& stored) {
    const std::wstring_view wide(reinterpret_cast<const wchar_t*>(stored.data()), stored.size() / sizeof(wchar_t));
    VX_TRY(convertText(TextEncoding::Utf16, TextEncoding::Utf8, asBytes(textUpToNul(wide)), stored));
    return stored.size() < PROP_STRING_MAX ? VXR_OK : VXR_BUFFER_TOO_SMALL;
}

VxResult propRegQuery(const KeyName& name, const PropSetting& setting, PropValue& value) {
    UniqueRegKey key;
    PropValue stored;
    VX_TRY(propRegOpen(name, key));
    VX_TRY(readValue(key.get(), setting, stored));
    if (setting.type == PropType::String) VX_TRY(decodeText(stored.bytes));
    value = std::move(stored);
    return VXR_OK;
}

}  // namespace

bool propRegKnownMissing(std::string_view section, std::span<const PropTarget> targets) {
    const PropKeyMemo::Keys* roots = PropKeyMemo::keysOf({});
    if (roots == nullptr || targets.empty()) return false;
    uint16_t places = 0;
    for (const PropTarget target : targets) {
        for (const Product product : {Product::Current, Product::Older}) places |= memoBit({target, product});
    }
    // A read looks for a root that it has not tried yet.
    if ((roots->tried & places) != places) return false;
    const auto present = static_cast<uint16_t>(places & ~roots->missing);
    if (present == 0) return true;
    const PropKeyMemo::Keys* sections = PropKeyMemo::keysOf(section);
    return sections != nullptr && (sections->missing & present) == present;
}

VxResult propRegRead(const PropSetting& setting, PropTarget target, std::string_view subKey, PropValue& value) {
    if (propRegQuery({target, Product::Current, setting.section, subKey}, setting, value) == VXR_OK) return VXR_OK;
    return propRegQuery({target, Product::Older, setting.section, subKey}, setting, value);
}
