// The card properties by name: two tables, one for reading and one for writing, compared in their order, and the
// handlers of the card as a whole. The PIN properties have a file of their own.
#include "Norvane/md/properties.h"

#include "Norvane/card/card_props.h"
#include "Norvane/card/config_files.h"
#include "Norvane/card/identity.h"
#include "Norvane/card/life_cycle.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/fs/read.h"
#include "Norvane/fs/write.h"
#include "Norvane/keys/key_info.h"
#include "Norvane/md/files.h"
#include "Norvane/md/last_results.h"
#include "Norvane/md/property_handlers.h"
#include "TOOL/base/byte_reader.h"
#include "log/log.h"
#include "windows/minidriver.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_md";

constexpr size_t kCardIdSize = 16;
constexpr size_t kSerialSize = 12;
constexpr uint32_t kFreeSpaceVersion = 1;
constexpr uint32_t kKeyImportAll = 15;  // RSA and elliptic-curve keys, in both blob forms
constexpr std::string_view kNetCardIdEntry = "fs_cardid_data";

// The card's own set of algorithms and chaining modes, as the .NET card reports them.
constexpr uint8_t kAlgorithm3Des = 0x01;
constexpr uint8_t kAlgorithm3Des112 = 0x02;
constexpr uint8_t kAlgorithmAes = 0x04;
constexpr uint8_t kChainingCbc = 0x01;

constexpr uint32_t kPaddingFlagsPkcs1 = 1;
constexpr uint32_t kPaddingFlagsOaep = 2;
constexpr uint32_t kPaddingPkcs1 = 0x01;
constexpr uint32_t kPaddingAll = 0x0E;   // PKCS #1, OAEP and PSS
constexpr uint32_t kPaddingFips = 0x08;  // PSS alone

constexpr uint32_t kLastErrorOfLogin = 1;
constexpr uint32_t kLastErrorOfChangePin = 2;

// UTF-16 strings with their NULs one after another, and one more NUL at the end.
class MultiString {
public:
    bool add(std::wstring_view text) {
        for (const wchar_t c : text) {
            if (!put(static_cast<uint16_t>(c))) return false;
        }
        return put(0);
    }
    bool finish() { return put(0); }
    ByteView view() const { return ByteView(bytes_).first(size_); }

private:
    bool put(uint16_t unit) {
        if (size_ + 2 > bytes_.size()) return false;
        bytes_[size_++] = lowByte(unit);
        bytes_[size_++] = highByte(unit);
        return true;
    }

    ByteArray<64> bytes_ = {};
    size_t size_ = 0;
};

VxResult netByte(NrvContext& ctx, NetProperty property, uint32_t flags, uint8_t& value) {
    Buffer read;
    VX_TRY(nrvnet_getCardProperty(ctx, property, lowByte(flags), read, NetCache::Use));
    if (read.empty()) return VXR_BAD_DATA;
    value = read[0];
    return VXR_OK;
}

// The .NET card's one-byte flags, as a number.
template <NetProperty property>
VxResult netFlagOrFixed(NrvContext& ctx, const PropertyOutput& out, uint32_t fileSystemValue) {
    if (!ctx.facts.isNet) return nrv_md_copyPropNumber(fileSystemValue, out);
    uint8_t value = 0;
    VX_TRY(netByte(ctx, property, 0, value));
    return nrv_md_copyPropNumber(value, out);
}

VxResult getImportAllowed(NrvContext& ctx, const PropertyOutput& out, uint32_t) {
    return netFlagOrFixed<NetProperty::ImportAllowed>(ctx, out, 1);
}

VxResult getImportChangeAllowed(NrvContext& ctx, const PropertyOutput& out, uint32_t) {
    return netFlagOrFixed<NetProperty::ImportChangeAllowed>(ctx, out, 0);
}

// Whatever the card says: its keys stay usable.
VxResult getPkiOff(NrvContext&, const PropertyOutput& out, uint32_t) {
    constexpr ByteArray<1> kOn = {0};
    return nrv_md_copyPropValue(kOn, out);
}

VxResult getCardVersion(NrvContext& ctx, const PropertyOutput& out, uint32_t) {
    const AppletVersion& v = ctx.facts.version;
    return nrv_md_copyPropNumber(v.major | v.minor << 8 | v.build << 16 | uint32_t{v.revision} << 24, out);
}

VxResult unsupported(NrvContext&, const PropertyOutput&, uint32_t) {
    return SCARD_E_UNSUPPORTED_FEATURE;
}

VxResult getTouchSense(NrvContext& ctx, const PropertyOutput& out, uint32_t) {
    if (ctx.facts.isNet) return nrv_getNetPropertyInto(ctx, NetProperty::TouchSense, 0, out);
    ByteArray<2> answer = {};
    if (!ctx.facts.isVirtual) {
        KeyContainerConfig config;
        const VxResult result = nrv_getKeyContainerConfig(ctx, config);
        if (result == VXR_NOT_FOUND || (result == VXR_OK && config.touchSense != 1)) {
            return SCARD_E_UNSUPPORTED_FEATURE;
        }
        VX_TRY(result);
        answer = {config.signature, config.exchange};
    }
    return nrv_md_copyPropValue(answer, out);
}

VxResult getContainerObkg(NrvContext& ctx, const PropertyOutput& out, uint32_t index) {
    ContainersInfo info;
    VX_TRY(nrv_getContainersInfo(ctx, info));
    if (index >= info.maximum || index >= info.records.size()) return SCARD_E_INVALID_PARAMETER;
    const ContainersInfoRecord& record = info.records[index];
    ByteArray<8> answer = {};
    ByteWriter(answer).le32(record.exchange.is_obkg & 1U).le32(record.signature.is_obkg & 1U);
    return nrv_md_copyPropValue(answer, out);
}

// Properties of the .NET card alone.
template <NetProperty property, bool withFlags>
VxResult netOnly(NrvContext& ctx, const PropertyOutput& out, uint32_t flags) {
    if (!ctx.facts.isNet) return SCARD_E_INVALID_PARAMETER;
    return nrv_getNetPropertyInto(ctx, property, withFlags ? flags : 0, out);
}

VxResult getFreeSpace(NrvContext& ctx, const PropertyOutput& out, uint32_t) {
    MdFreeSpace space;
    if (ctx.facts.isNet) {
        // The card keeps the three figures in this order.
        ByteArray<12> figures = {};
        VX_TRY(nrvnet_getCardPropertyExact(ctx, NetProperty::FreeSpace, 0, figures, NetCache::Bypass));
        ByteReader in(figures);
        if (!in.le32(space.freeBytes) || !in.le32(space.freeContainers) || !in.le32(space.maxContainers)) {
            return VXR_GENERAL;
        }
    } else {
        VX_TRY(nrv_md_getFreeSpace(ctx, space));
    }
    ByteArray<16> answer = {};
    ByteWriter(answer)
        .le32(kFreeSpaceVersion)
        .le32(space.freeBytes)
        .le32(space.freeContainers)
        .le32(space.maxContainers);
    return nrv_md_copyPropValue(answer, out);
}

VxResult getFreeMemory(NrvContext& ctx, const PropertyOutput& out, uint32_t) {
    uint32_t bytes = 0;
    if (ctx.facts.isNet) {
        VX_TRY(nrvnet_forceGarbageCollection(ctx));
        VX_TRY(nrvnet_getFreeMemory(ctx, bytes));
    } else {
        VX_TRY(nrv_getFreeMemory(ctx, bytes));
    }
    return nrv_md_copyPropNumber(bytes, out);
}

VxResult getReadOnly(NrvContext& ctx, const PropertyOutput& out, uint32_t) {
    // The certification tool must not change a card whose PUK or administrator unblocks its PINs.
    if (isCertTestProcess() && ctx.facts.sis != SisState::None) return nrv_md_copyPropNumber(1, out);
    CardPropertiesRecord record;
    VX_TRY(nrv_readCardProps(ctx, record));
    return nrv_md_copyPropNumber(record.readOnly, out);
}

VxResult getKeyImportSupport(NrvContext& ctx, const PropertyOutput& out, uint32_t flags) {
    if (!ctx.facts.isNet) return nrv_md_copyPropNumber(kKeyImportAll, out);
    uint8_t value = 0;
    if (netByte(ctx, NetProperty::KeyImportSupport, flags, value) != VXR_OK) value = 0;
    return nrv_md_copyPropNumber(value, out);
}

VxResult netMaskOrFixed(NrvContext& ctx, NetProperty property, uint32_t flags, uint8_t fileSystemMask, uint8_t& mask) {
    if (!ctx.facts.isNet) {
        mask = fileSystemMask;
        return VXR_OK;
    }
    return netByte(ctx, property, flags, mask);
}

VxResult getAlgorithms(NrvContext& ctx, const PropertyOutput& out, uint32_t flags) {
    uint8_t mask = 0;
    VX_TRY(netMaskOrFixed(ctx, NetProperty::Algorithms, flags, kAlgorithmAes, mask));
    MultiString names;
    if ((mask & kAlgorithm3Des) != 0) (void)names.add(CARD_3DES_ALGORITHM);
    if ((mask & kAlgorithm3Des112) != 0) (void)names.add(CARD_3DES_112_ALGORITHM);
    if ((mask & kAlgorithmAes) != 0) (void)names.add(CARD_AES_ALGORITHM);
    (void)names.finish();
    return nrv_md_copyPropValue(names.view(), out);
}

VxResult getChainingModes(NrvContext& ctx, const PropertyOutput& out, uint32_t flags) {
    uint8_t mask = 0;
    VX_TRY(netMaskOrFixed(ctx, NetProperty::ChainingModes, flags, kChainingCbc, mask));
    MultiString names;
    if ((mask & kChainingCbc) != 0) (void)names.add(CARD_CHAIN_MODE_CBC);
    (void)names.finish();
    return nrv_md_copyPropValue(names.view(), out);
}

// The .NET card's own word, less what its keys cannot do: a caller that takes the property at its word must not be
// refused the decryption that it claims.
VxResult netPaddingSchemes(NrvContext& ctx, uint32_t flags, uint32_t& schemes) {
    ByteArray<4> value = {};
    VX_TRY(nrvnet_getCardPropertyExact(ctx, NetProperty::PaddingSchemes, lowByte(flags), value, NetCache::Use));
    (void)ByteReader(value).le32(schemes);
    KeySizeInfo rsa{.keyType = CKK_RSA};
    VX_TRY(nrv_getKeyInfo(ctx, rsa));
    if (!has(rsa.hwDecrypt, HwScheme::Oaep)) schemes &= ~CARD_PADDING_OAEP;
    return VXR_OK;
}

VxResult getPaddingSchemes(NrvContext& ctx, const PropertyOutput& out, uint32_t flags) {
    if (ctx.facts.isNet) {
        uint32_t schemes = 0;
        VX_TRY(netPaddingSchemes(ctx, flags, schemes));
        return nrv_md_copyPropNumber(schemes, out);
    }
    uint32_t schemes = 0;
    if (flags == kPaddingFlagsPkcs1) schemes = kPaddingPkcs1;
    if (flags == kPaddingFlagsOaep) {
        const bool fipsPss = ctx.facts.isPlusCard && ctx.facts.isFipsLevel3() && ctx.facts.appVersion.minor >= 5;
        schemes = fipsPss ? kPaddingFips : kPaddingAll;
    }
    return nrv_md_copyPropNumber(schemes, out);
}

// A file of another size says nothing of the card.
VxResult readCardId(NrvContext& ctx, ByteArray<kCardIdSize>& id) {
    Buffer file;
    VX_TRY(nrv_readCardIdFile(ctx, file));
    if (file.size() != kCardIdSize) return CKR_DATA_LEN_RANGE;
    return copyBytes(id, file.view()) ? VXR_OK : CKR_DATA_LEN_RANGE;
}

VxResult getCardId(NrvContext& ctx, const PropertyOutput& out, uint32_t) {
    ByteArray<kCardIdSize> id = {};
    if (ctx.facts.isNet) {
        VX_TRY(nrvnet_getCardPropertyExact(ctx, NetProperty::Guid, 0, id, NetCache::Use));
    } else {
        VX_TRY(readCardId(ctx, id));
    }
    return nrv_md_copyPropValue(id, out);
}

// From the serial file where the card has one, else from the identifier. A file of another size gives zeros.
VxResult readSerial(NrvContext& ctx, ByteArray<kSerialSize>& serial) {
    FileInfo info;
    const VxResult found = nrv_GET_INFO(ctx, kFileSerialNumber, info);
    if (found != VXR_OK && found != VXR_NOT_FOUND) return found;
    Buffer file;
    if (found == VXR_OK) {
        VX_TRY(nrv_readSerialFile(ctx, file));
    } else {
        VX_TRY(nrv_readCardIdFile(ctx, file));
    }
    serial = {};
    if (file.size() != kCardIdSize) return VXR_OK;
    const size_t offset = found == VXR_OK ? 0 : kCardIdSize - kSerialSize;
    (void)copyBytes(serial, file.view().subspan(offset, kSerialSize));
    return VXR_OK;
}

VxResult getSerial(NrvContext& ctx, const PropertyOutput& out, uint32_t) {
    ByteArray<kSerialSize> serial = {};
    if (ctx.facts.isNet) {
        vxCacheClear(ctx.publicCache, kNetCardIdEntry);
        VX_TRY(nrvnet_getCardPropertyExact(ctx, NetProperty::SerialNumber, 0, serial, NetCache::Use));
    } else {
        VX_TRY(readSerial(ctx, serial));
    }
    return nrv_md_copyPropValue(serial, out);
}

VxResult getLastError(NrvContext&, const PropertyOutput& out, uint32_t flags) {
    uint32_t error = 0;
    if (flags == kLastErrorOfLogin) {
        error = cmLastResults.dwLastLoginError;
    } else if (flags == kLastErrorOfChangePin) {
        // A change refused for its argument was a wrong PIN to the holder.
        uint32_t expected = static_cast<uint32_t>(SCARD_E_INVALID_PARAMETER);
        (void)cmLastResults.dwLastChangePinError.compare_exchange_strong(expected,
                                                                         static_cast<uint32_t>(SCARD_E_INVALID_CHV));
        error = cmLastResults.dwLastChangePinError;
    } else {
        error = cmLastResults.dwLastError;
    }
    return nrv_md_copyPropNumber(error, out);
}

struct GetProperty {
    std::wstring_view name;
    GetPropertyHandler handler;
};

constexpr GetProperty kGetProperties[] = {
    {L"Import Allowed", getImportAllowed},
    {L"Import Change Allowed", getImportChangeAllowed},
    {L"Card PKI Off", getPkiOff},
    {L"Card Version", getCardVersion},
    {CP_CARD_PIN_STRENGTH_VERIFY, nrv_getPropPinStrength},
    {CP_CARD_PIN_STRENGTH_CHANGE, unsupported},
    {CP_CARD_PIN_STRENGTH_UNBLOCK, unsupported},
    {CP_CARD_PIN_INFO, nrv_getPropPinInfo},
    {L"PIN Information Extended", nrv_getPropPinInfoEx},
    {L"PIN Policy", nrv_getProperty_CP_CARD_PIN_POLICY},
    {L"Card Touch Sense Feature", getTouchSense},
    {L"Change PIN First", nrv_getProperty_CP_CARD_CHANGE_PIN_FIRST},
    {L"PIN Try Counter", nrv_getProperty_CP_CARD_PIN_TRY_COUNTER},
    {L"Container OBKG", getContainerObkg},
    {L"Card Serialization", netOnly<NetProperty::Serialization, false>},
    {L"Card Deserialization", netOnly<NetProperty::Deserialization, false>},
    {CP_CARD_FREE_SPACE, getFreeSpace},
    {L"Card Free Memory", getFreeMemory},
    {CP_CARD_READ_ONLY, getReadOnly},
    {CP_KEY_IMPORT_SUPPORT, getKeyImportSupport},
    {CP_ENUM_ALGORITHMS, getAlgorithms},
    {CP_PADDING_SCHEMES, getPaddingSchemes},
    {CP_CHAINING_MODES, getChainingModes},
    {CP_CARD_GUID, getCardId},
    {CP_CARD_SERIAL_NO, getSerial},
    {L"Card Last Error", getLastError},
    {L"Card Data Everyone", netOnly<NetProperty::DataEveryone, true>},
    {L"Card Data User", netOnly<NetProperty::DataUser, true>},
    {L"Card Data Admin", netOnly<NetProperty::DataAdmin, true>},
    {L"Unblock FP Synchro", netOnly<NetProperty::UnblockFpSynchro, true>},
    {L"Card Cache", netOnly<NetProperty::Cache, true>},
};

// Writing.

VxResult readNumber(ByteView value, uint32_t& number) {
    ByteReader in(value);
    return value.size() == sizeof(uint32_t) && in.le32(number) ? VXR_OK : SCARD_E_INVALID_PARAMETER;
}

template <NetProperty property, bool withFlags, bool withData>
VxResult setNetOnly(NrvContext& ctx, ByteView value, uint32_t flags) {
    if (!ctx.facts.isNet) return SCARD_E_INVALID_PARAMETER;
    return nrv_setNetProperty(ctx, property, withFlags ? flags : 0, withData ? value : ByteView());
}

// Asked of the .NET card alone, and no error of the caller's on the other.
template <NetProperty property>
VxResult setSerialization(NrvContext& ctx, ByteView, uint32_t) {
    if (!ctx.facts.isNet) return SCARD_E_UNSUPPORTED_FEATURE;
    return nrv_setNetProperty(ctx, property, 0, ByteView());
}

VxResult setZapData(NrvContext& ctx, ByteView value, uint32_t flags) {
    if (!ctx.facts.isNet) return SCARD_E_UNSUPPORTED_FEATURE;
    VX_TRY(nrv_setNetProperty(ctx, NetProperty::ZapData, flags, value));
    nrv_InvalidateCache(ctx);
    return VXR_OK;
}

VxResult setNetReadOnly(NrvContext& ctx, ByteView value) {
    uint32_t number = 0;
    VX_TRY(readNumber(value, number));
    const ByteArray<1> flag = {number != 0};
    return nrv_setNetProperty(ctx, NetProperty::ReadOnly, 0, flag);
}

VxResult setReadOnly(NrvContext& ctx, ByteView value, uint32_t) {
    if (ctx.facts.isNet) return setNetReadOnly(ctx, value);
    uint32_t number = 0;
    VX_TRY(readNumber(value, number));
    CardPropertiesRecord record;
    VX_TRY(nrv_readStoredCardProps(ctx, record));
    record.readOnly = number != 0;
    return nrv_writeCardProps(ctx, record);
}

VxResult setPkiOff(NrvContext& ctx, ByteView value, uint32_t) {
    if (!ctx.facts.isNet) return SCARD_E_INVALID_PARAMETER;
    return setNetReadOnly(ctx, value);
}

VxResult setCardId(NrvContext& ctx, ByteView value, uint32_t) {
    if (value.size() != kCardIdSize) return SCARD_E_INVALID_PARAMETER;
    if (ctx.facts.isNet) {
        vxCacheClear(ctx.publicCache, kNetCardIdEntry);
        return nrv_setNetProperty(ctx, NetProperty::Guid, 0, value);
    }
    // Applets from 4.4 on keep the identifier in a file of its own.
    if (ctx.facts.appVersion.inSeriesFrom(4, 4)) return nrv_writeCardGuid(ctx, value);
    return nrvmd_WRITE(ctx, kFileCardId, value);
}

VxResult setSerial(NrvContext& ctx, ByteView value, uint32_t) {
    if (!ctx.facts.isNet) return SCARD_E_UNSUPPORTED_FEATURE;
    if (value.size() != kSerialSize) return SCARD_E_INVALID_PARAMETER;
    return nrv_setNetProperty(ctx, NetProperty::SerialNumber, 0, value);
}

struct SetProperty {
    std::wstring_view name;
    SetPropertyHandler handler;
};

constexpr SetProperty kSetProperties[] = {
    {L"PIN Policy", nrv_setProperty_CP_CARD_PIN_POLICY},
    {L"Change PIN First", nrv_setProperty_CP_CARD_CHANGE_PIN_FIRST},
    {CP_CARD_PIN_INFO, nrv_setProperty_CP_CARD_PIN_INFO},
    {L"PIN Information Extended", nrv_setProperty_CP_CARD_PIN_INFO_EX},
    {L"Card Serialization", setSerialization<NetProperty::Serialization>},
    {L"Card Deserialization", setSerialization<NetProperty::Deserialization>},
    {L"Card Zap Data", setZapData},
    {CP_CARD_READ_ONLY, setReadOnly},
    {L"Card PKI Off", setPkiOff},
    {CP_CARD_GUID, setCardId},
    {CP_CARD_SERIAL_NO, setSerial},
    {L"PIN to Process", nrv_setProperty_CP_CARD_PIN_TO_PROCESS},
    {L"PIN Check", nrv_setProperty_CP_CARD_PIN_CHECK},
    {L"Import Allowed", setNetOnly<NetProperty::ImportAllowed, false, true>},
    {L"Import Change Allowed", setNetOnly<NetProperty::ImportChangeAllowed, false, true>},
    {L"Card Data Everyone", setNetOnly<NetProperty::DataEveryone, true, true>},
    {L"Card Data User", setNetOnly<NetProperty::DataUser, true, true>},
    {L"Card Data Admin", setNetOnly<NetProperty::DataAdmin, true, true>},
    {L"Unblock FP Synchro", setNetOnly<NetProperty::UnblockFpSynchro, true, true>},
    {L"Card Cache", setNetOnly<NetProperty::Cache, true, true>},
};

template <typename Entry, size_t N>
const Entry* findProperty(const Entry (&table)[N], const wchar_t* name) {
    if (name == nullptr) return nullptr;
    for (const Entry& entry : table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

}  // namespace

VxResult nrv_md_copyPropValue(ByteView value, const PropertyOutput& out) {
    out.length = static_cast<uint32_t>(value.size());
    if (out.room.data() == nullptr) return VXR_OK;
    if (value.size() > out.room.size()) return SCARD_E_INSUFFICIENT_BUFFER;
    (void)copyBytes(out.room, value);
    return VXR_OK;
}

VxResult nrv_md_copyPropNumber(uint32_t value, const PropertyOutput& out) {
    ByteArray<sizeof value> bytes = {};
    ByteWriter(bytes).le32(value);
    return nrv_md_copyPropValue(bytes, out);
}

VxResult nrv_getNetPropertyInto(NrvContext& ctx, NetProperty property, uint32_t flags, const PropertyOutput& out) {
    Buffer value;
    VX_TRY(nrvnet_getCardProperty(ctx, property, lowByte(flags), value, NetCache::Use));
    return nrv_md_copyPropValue(value.view(), out);
}

VxResult nrv_setNetProperty(NrvContext& ctx, NetProperty property, uint32_t flags, ByteView value) {
    if (flags > UINT8_MAX) return SCARD_E_INVALID_PARAMETER;
    return nrvnet_setCardProperty(ctx, property, lowByte(flags), value);
}

VxResult nrv_md_getProperty(NrvContext& ctx, const wchar_t* name, const PropertyOutput& out, uint32_t flags) {
    LogScope log(kModule, __func__,
                 {logWideString("wszProperty", name), logInt("cbData", out.room.size()), logHex("dwFlags", flags)});
    const GetProperty* property = findProperty(kGetProperties, name);
    if (property == nullptr) return log.leave(SCARD_E_INVALID_PARAMETER);
    return log.leave(property->handler(ctx, out, flags));
}

VxResult nrv_md_setProperty(NrvContext& ctx, const wchar_t* name, ByteView value, uint32_t flags) {
    LogScope log(kModule, __func__,
                 {logWideString("wszProperty", name), logInt("cbDataLen", value.size()), logHex("dwFlags", flags)});
    const SetProperty* property = findProperty(kSetProperties, name);
    if (property == nullptr) return log.leave(SCARD_E_INVALID_PARAMETER);
    return log.leave(property->handler(ctx, value, flags));
}
