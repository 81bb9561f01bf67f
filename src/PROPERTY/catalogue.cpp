/*
 * Declares the settings in one constant table and finds a row by its name, without regard to case.
 * During compilation the names are hashed into a second table of row numbers, and assertions check
 * that each name leads back to its own row and that the limits on rows and default texts are kept.
 * At run time a lookup hashes the name, walks the second table and returns a pointer into the
 * first, or null. Nothing here changes after compilation, so calls need no lock and no order.
 */
#include "PROPERTY/catalogue.h"

#include <algorithm>
#include <array>
#include <bit>

#include "PROPERTY/settings.h"
#include "TOOL/base/strings.h"

namespace {

constexpr std::string_view kGeneral = "GENERAL";
constexpr std::string_view kHostCredentials = "HostCredentials";

// For PINs, keys and what they are derived from: no user can replace one, and no trace shows one.
constexpr PropMode kMachineSecret = PropMode::MachineOnly | PropMode::Secret;
// What makes the driver trust a card: an administrator may set it by policy, and no user can add to it.
constexpr PropMode kMachinePolicySecret = PropMode::MachineKeys | PropMode::Secret;

// The number is stored unsigned: a default of -1, as ConnectedSlot has, is kept as 0xFFFFFFFF, and
// a cast back to int32_t gives -1 again. The default bytes stay empty.
constexpr PropSetting integer(std::string_view section, std::string_view name, int32_t value,
                              PropMode mode = PropMode::Plain) {
    return {section, name, PropType::Int, mode, static_cast<uint32_t>(value)};
}

// The row keeps only a view of the default, so the text must outlive the table; the string
// literals used below last as long as the process. The default number stays 0.
constexpr PropSetting text(std::string_view section, std::string_view name, std::string_view value,
                           PropMode mode = PropMode::Plain) {
    return {section, name, PropType::String, mode, 0, value};
}

// A default that holds a zero byte needs its length: std::string_view("\x00\x01", 2).
constexpr PropSetting binary(std::string_view section, std::string_view name, std::string_view value,
                             PropMode mode = PropMode::Plain) {
    // The `{}` that some rows pass makes a view of size 0 whose data pointer is null, whereas an
    // empty literal gives size 0 with a pointer that is not null.
    return {section, name, PropType::Binary, mode, 0, value};
}

// A new setting needs only a row here, since the lookup table is built from these rows at each
// compilation. Its name must differ from the others in more than case, and across all sections,
// because the lookup goes by name alone: two sections cannot each have a setting of the same name.
// The order of the rows does not matter to the lookup, but propCatalogue shows them in this order.
// A row without a mode is Plain.
constexpr PropSetting kCatalogue[] = {
    integer(kGeneral, "EnablePubCache", 1),
    integer(kGeneral, "EnablePrvCache", 1),
    integer(kGeneral, "PcscSlots", 8),
    integer(kGeneral, "HidSlots", 0),
    integer(kGeneral, "RemoteSlots", 0),
    text(kGeneral, "RemotePlugin", ""),
    integer(kGeneral, "SoftwareSlots", 2),
    text(kGeneral, "VxvExtensions", "vxv,vxvp"),
    integer(kGeneral, "VxvMaxUnlocks", 20),
    integer(kGeneral, "Silent", 0, PropMode::NoRegistry),
    integer(kGeneral, "ParentWindow", 0, PropMode::NoRegistry),
    integer(kGeneral, "SingleLogon", 0),
    integer(kGeneral, "SingleLogonTimeout", 0),
    text(kGeneral, "SingleLogonOIDs", ""),
    text(kGeneral, "SingleLogonSimulationPin", "5820394716", kMachineSecret),
    integer(kGeneral, "IgnoreSilentMode", 0),
    text(kGeneral, "InitKeyForFixUpPUK", "", PropMode::Secret),
    text(kGeneral, "DefaultPuk", "582716", kMachineSecret),
    // What linked PINs are derived with: the factory's administrator key, the default of other roles, and the salt and
    // count of the key derived from the administrator's PIN.
    binary(kGeneral, "DefaultAdminKey",
           "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18",
           kMachineSecret),
    text(kGeneral, "DefaultLinkedPin", "1234", kMachineSecret),
    binary(kGeneral, "PinLinkSalt",
           "\x56\x14\x31\xEB\xE8\x74\x6A\x38\xFD\x18\x0E\x76\xF4\xC7\xC4\x38\xCD\x7B\xCB\x99\x9F\xE7\xD5\xB8\xE2\xBB"
           "\x02\x3F\x5E\xFE\x1F\xC9",
           kMachineSecret),
    integer(kGeneral, "PinLinkIterations", 10000, PropMode::MachineOnly),
    binary(kGeneral, "SKISharedKey", "@ABCDEFGHIJKLMNOPQRSTUVW", kMachineSecret),  // 3DES, shared with the cards
    integer(kGeneral, "TolerantFinalize", 0),
    integer(kGeneral, "CacheMarkerTimeout", 0),
    integer(kGeneral, "MechHardwareOnly", 0),
    integer(kGeneral, "SensitiveSecret", 0),
    integer(kGeneral, "TolerantX509Attributes", 0),
    integer(kGeneral, "TolerantFindObjects", 0),
    integer(kGeneral, "UsePIVCardCF", 0),
    integer(kGeneral, "UsePIV4096", 0),
    binary(kGeneral, "CACert", {}),
    integer(kGeneral, "CompatSysDir", 0),
    integer(kGeneral, "DestroyableObjects", 1, PropMode::NoRegistry),
    integer(kGeneral, "AdminGenKey", 0),
    integer(kGeneral, "CompatFips", 0),
    integer(kGeneral, "EmulateConnectedVR", 0),
    integer(kGeneral, "ReadOnlyMode", 0),
    integer(kGeneral, "ApiMode", 0),
    integer(kGeneral, "ManageApp", 0, PropMode::NoRegistry),
    integer(kGeneral, "ConnectedSlot", -1, PropMode::NoRegistry),
    integer(kGeneral, "LegacyManufacturerName", 0),
    text(kGeneral, "ClientlessUSB", "Vid_7A51&Pid_0100"),
    text(kGeneral, "ClientlessHID", "Vid_7A51&Pid_0200"),
    text(kGeneral, "HubServiceNames", ""),
    integer(kGeneral, "VxvLogoffUnplug", 0),
    integer(kGeneral, "CancelScardWait", 0),
    text(kGeneral, "ReuseDHsession", "BriskAutoClient"),
    integer(kGeneral, "PreserveKLOTP", 0),
    integer(kGeneral, "SetMustChangeOnAdminUnblock", 0),
    text(kGeneral, "NonRepudiationOID", "1.3.6.1.5.5.7.1.3"),
    integer(kGeneral, "PINpadUnlock", 0, PropMode::NoRegistry),
    integer(kGeneral, "MustChangeAdmin", 0),
    integer(kGeneral, "DisableSessionPin", 0),
    integer(kGeneral, "EnableLogonSSO", 0),
    integer(kGeneral, "ChangeStatusTimeoutTries", 50),
    integer(kGeneral, "SimulateSessionPin", 1),
    integer(kGeneral, "DisableMSRootsCompression", 0),
    integer(kGeneral, "EnableMDPinUIForLinkedMode", 0),
    integer(kGeneral, "EnableMDLegacyForCardDeleteFile", 0),
    integer(kGeneral, "ReleaseSM", 1),
    integer(kGeneral, "DialogType", 0),
    integer(kGeneral, "ReaderInfoCache", 0),
    integer(kGeneral, "EnableLogEvents", 0),
    integer(kGeneral, "DestroyCertificate", 0),
    integer(kGeneral, "PinCacheTimeout", 0),
    integer(kGeneral, "UnlockAuthorization", 0),
    integer(kGeneral, "ListEmptySLots", 0),
    integer(kGeneral, "SkipContainersValidation", 0),
    integer(kGeneral, "SkipCMapFileCheck", 0),
    // Card keys trusted for secure messaging: no user may add one for the processes that they run.
    binary(kGeneral, "SMKeys", {}, kMachinePolicySecret),
    integer(kGeneral, "BypassFirefoxPinDialog", 0),
    integer(kGeneral, "DisableNSSOptimization", 0),
    integer(kGeneral, "DisableNRVVRsaPSS", 0),
    integer(kGeneral, "DisableNRVVRsaOAEP", 0),

    text("Simulate", "SimCardType", ""),
    text("Simulate", "SimCardVersion", ""),

    text("Crypto", "Disable-Crypto", "Obsolete"),
    text("Crypto", "Key-Management-Security", "Optimized"),
    integer("Crypto", "LegacyGenericSymFile", 0),
    integer("Crypto", "DotNetOBKGType", 0),
    integer("Crypto", "Symmetric-Gen-Flags-Compat", 0),
    integer("Crypto", "ToleranceHASHOID", 1),
    integer("Crypto", "HashOffboard", 0),
    integer("Crypto", "ProtectedPublic", 0),

    text("CAPI", "ProviderName", "Vexor Base Cryptographic Provider"),
    integer("CAPI", "OverwriteDefaultCertificate", 0),
    integer("CAPI", "SignPaddingOnBoard", 0),
    integer("CAPI", "WinLogonType", 0),

    text("SyncPin", "domain", "", PropMode::NoDefault),

    integer("PQ", "pqAdminPQ", 1),
    integer("PQ", "pqMinLen", 8),
    integer("PQ", "pqMaxLen", 20),
    integer("PQ", "pqMixChars", 1),
    integer("PQ", "pqMixLevel", 3),
    integer("PQ", "pqMaxAge", 0),
    integer("PQ", "pqMinAge", 0),
    integer("PQ", "pqWarnPeriod", 0),
    integer("PQ", "pqHistorySize", 10),
    integer("PQ", "pqNumbers", 0),
    integer("PQ", "pqLowerCase", 0),
    integer("PQ", "pqUpperCase", 0),
    integer("PQ", "pqSpecial", 0),
    integer("PQ", "pqNonAscii", 0),
    integer("PQ", "pqMaxRepeated", 3),
    integer("PQ", "pqCheckInit", 0),
    integer("PQ", "pqModifiable", 1),
    integer("PQ", "pqOwner", 0),
    integer("PQ", "pqProxy", 0),
    integer("PQ", "pqAdminMaxAge", 0),
    integer("PQ", "pqNumDiffCharRepeat", -1),
    integer("PQ", "pqMaxNumCharAppear", -1),
    integer("PQ", "pqMaxNumCharSequence", -1),
    integer("PQ", "pqMaxNumCharRepeatPos", -1),

    integer("Init", "HMAC-SHA1", 0, PropMode::NoDefault),
    integer("Init", "RSA-2048", 0, PropMode::NoDefault),
    integer("Init", "RSA-AREA-SIZE", 0, PropMode::NoDefault),
    integer("Init", "LEGACY-FORMAT-VERSION", 4),
    integer("Init", "LEGACY-CARDMODULE-AREA-SIZE", 0),
    integer("Init", "MINIDRIVER-COMPATIBLE", 1),
    integer("Init", "AllowInitColor", 0),
    integer("Init", "IgnoreOpenSessions", 0),
    integer("Init", "DeriveUnblockFromAdmin", 0),
    integer("Init", "UserMaxRetry", 15),
    integer("Init", "AdminMaxRetry", 15),
    text("Init", "DefaultLabel", ""),
    integer("Init", "Certification", 1),
    integer("Init", "KeepTokenInit", 0),
    integer("Init", "PrvCachingMode", 2),
    integer("Init", "PrvCachingModify", 0),
    integer("Init", "PrvCachingOwner", 0),
    integer("Init", "2ndAuthMode", 0),
    integer("Init", "2ndAuthModify", 0),
    integer("Init", "2ndAuthOwner", 0),
    integer("Init", "RSM", 0),
    integer("Init", "LinkMode", 0),

    text(
        "Identrus", "IdentrusIdentity",
        "1.2.840.114021.1.4.2,1.2.840.114021.1.13.2,1.2.840.114021.1.22.2,1.2.840.114021.1.30.2,1.2.840.114021.1.10.1"),
    text("Identrus", "IdentrusUtility",
         "1.2.840.114021.1.5.2,1.2.840.114021.1.14.2,1.2.840.114021.1.23.2,1.2.840.114021.1.31.2"),

    integer("CertStore", "PropagateUserCertificates", 1),
    integer("CertStore", "PropagateCACertificates", 1),
    integer("CertStore", "RemoveFromStoreOnRemoveFromToken", 1),
    integer("CertStore", "SynchronizeStore", 1),
    integer("CertStore", "CalculateCertFriendlyName", 0),

    integer("UI", "RunExternalDialog", 0, PropMode::ReadOnly),
    integer("UI", "AntiKeyLoggerOn", 0, PropMode::ReadOnly),

    binary(kHostCredentials, "HostCertificateP256", {}, PropMode::MachineOnly),
    binary(kHostCredentials, "HostIdentifierP256", {}, PropMode::MachineOnly),
    binary(kHostCredentials, "HostPublicKeyP256", {}, PropMode::MachineOnly),
    binary(kHostCredentials, "HostPrivateKeyP256", {}, kMachineSecret),
    binary(kHostCredentials, "HostCertificateP384", {}, PropMode::MachineOnly),
    binary(kHostCredentials, "HostIdentifierP384", {}, PropMode::MachineOnly),
    binary(kHostCredentials, "HostPublicKeyP384", {}, PropMode::MachineOnly),
    binary(kHostCredentials, "HostPrivateKeyP384", {}, kMachineSecret),
    binary(kHostCredentials, "HostCertificateP521", {}, PropMode::MachineOnly),
    binary(kHostCredentials, "HostIdentifierP521", {}, PropMode::MachineOnly),
    binary(kHostCredentials, "HostPublicKeyP521", {}, PropMode::MachineOnly),
    binary(kHostCredentials, "HostPrivateKeyP521", {}, kMachineSecret),

    text("CNG", "KspProviderName", "Quillon Smart Card Key Storage Provider"),
    integer("CNG", "KspPropagationMode", 2),

    integer(kGeneral, "MultiSlotSupport", 0),
    integer(kGeneral, "NoPinPad", 0),
    integer(kGeneral, "ReaderType", 0),
    integer(kGeneral, "RetryCountCached", 1),
    integer(kGeneral, "PinPadNotify", 0),
    integer(kGeneral, "TSNotify", 1),
    text(kGeneral, "SwysReaderName", "Halvard Lumo Shield SC"),
    integer(kGeneral, "FullSMMode", 0),
    integer(kGeneral, "DisableCacheFileInfo", 0),
    integer(kGeneral, "TestEnableSpecVersion", 0),
    integer(kGeneral, "CLCLManufactureID", 0),
    integer(kGeneral, "LegacyKeyAC", 0),
    integer(kGeneral, "ForceNewKeyAC", 0),
    integer(kGeneral, "AlwaysAuthenticateBehavior", 0),
    integer(kGeneral, "ForceCreateWithoutTouchSens", 0),
    integer(kGeneral, "DisableRole3CRConfig", 0),
    integer(kGeneral, "DisableSIS", 0),
    integer(kGeneral, "DisableMDTransaction", 0),
    integer(kGeneral, "ForceMDReadOnly", 0),
    integer(kGeneral, "DisableCheckProfile", 0),
    integer(kGeneral, "SkipUserPinNonRepudiationCheck", 0),
    integer(kGeneral, "RemoteOptimization", 1),
    integer(kGeneral, "UpdateBrokenLinkedModeConfigFile", 0),
    integer(kGeneral, "DeleteCertificateWithKey", 1),

    integer("ShowP11TokenInfoInNewFormat", "NorvaneApplets", 0),
    integer("ShowP11TokenInfoInNewFormat", "NorvanePIVApplets", 0),
    integer("ShowP11TokenInfoInNewFormat", "VexorApplets", 0),
    integer("ShowP11TokenInfoInNewFormat", "VerdicApplets", 0),

    integer("NRV", "MutualAuthType", 0, PropMode::MachineOnly),
    integer("NRV", "ForcePinUser", 0, PropMode::MachineOnly),
};

// FNV-1a over the name's letters in lower case.
constexpr uint32_t kFnvOffsetBasis = 2166136261U;
// Products wrap modulo 2^32, as unsigned arithmetic does, and the hash counts on that.
constexpr uint32_t kFnvPrime = 16777619U;

// Lower-casing before mixing gives names that differ only in the case of ASCII letters the same
// hash, and so the same first slot: "A" and "a" both give 0xE40C292C, whose low nine bits are 300.
// The empty name gives the offset basis itself, whose low nine bits are 453.
constexpr uint32_t hashIgnoringCase(std::string_view name) {
    uint32_t hash = kFnvOffsetBasis;
    // The cast to uint8_t matters where char is signed: without it a byte above 0x7F, say 0xE9,
    // would be widened to 0xFFFFFFE9 and would flip the upper 24 bits of the hash as well.
    for (const char c : name) hash = (hash ^ static_cast<uint8_t>(asciiLower(c))) * kFnvPrime;
    return hash;
}

// A call reads a hundred-odd settings, so a name is found through a table addressed by its hash rather than by a scan.
// Each slot holds the row of a name, or -1; a name whose slot is taken goes to the next free one.
constexpr size_t kSlots = 512;
// A power of two lets `& (kSlots - 1)` stand for the remainder. Keeping at least half of the slots
// free makes the walks short and, above all, makes them end: the search for a name that is not
// declared stops only at a free slot, and in a full table it would go round for ever.
static_assert(std::has_single_bit(kSlots) && 2 * std::size(kCatalogue) <= kSlots);

// Wraps at the end of the table: 300 is followed by 301, and 511 by 512 & 511, which is 0.
constexpr size_t nextSlot(size_t slot) {
    return (slot + 1) & (kSlots - 1);
}

// Built by the same hash and the same step that find uses. The two must change together, or a name
// would be entered in one place and sought in another. The element type needs a sign for the -1 of
// a free slot, and 16 bits are ample for the row numbers.
constexpr auto kRowOfSlot = [] {
    std::array<int16_t, kSlots> rows{};
    // The array starts out as zeros, and 0 is the number of the first row, so without this each
    // slot would look taken and the loop below would find no free one.
    rows.fill(-1);
    for (size_t row = 0; row < std::size(kCatalogue); ++row) {
        // Rows enter in the order of the catalogue. If two names both start at slot 300, the
        // earlier row takes 300 and the later one 301; a third name that starts at 301 is then
        // pushed on to 302. Of two equal names the earlier row would therefore be met first, which
        // the check for duplicates below relies on.
        size_t slot = hashIgnoringCase(kCatalogue[row].name) & (kSlots - 1);
        while (rows[slot] >= 0) slot = nextSlot(slot);
        rows[slot] = static_cast<int16_t>(row);
    }
    return rows;
}();

// Walks from the name's first slot to the first free one. A free slot proves that the name is not
// declared, since the builder would have put it there or earlier, and no entry is ever removed
// that could leave a gap in a chain. The loop condition also keeps -1 from being used as a row
// number.
constexpr const PropSetting* find(std::string_view name) {
    for (size_t slot = hashIgnoringCase(name) & (kSlots - 1); kRowOfSlot[slot] >= 0; slot = nextSlot(slot)) {
        const PropSetting& setting = kCatalogue[kRowOfSlot[slot]];
        // The slots on the way may belong to other names that share the hash bits or were pushed
        // along, so the name itself has to be compared. The sizes come first and rule out names of
        // another length without a look at their letters.
        if (setting.name.size() == name.size() && equalsIgnoreCase(setting.name, name)) return &setting;
    }
    return nullptr;
}

// With 512 slots the assertion on kSlots also ends at 256 rows, so a 257th row needs both limits
// raised: kMaxSettings, and kSlots to the next power of two, 1024.
static_assert(std::size(kCatalogue) <= kMaxSettings);
// Looks up each row by its own name. For a second row with the same name the walk stops at the
// earlier row, the addresses differ and the build fails; names that differ only in case count as
// the same. It also shows that the builder and find agree for each declared name.
static_assert(std::ranges::all_of(kCatalogue, [](const PropSetting& row) { return find(row.name) == &row; }),
              "a name is declared twice");
static_assert(std::ranges::all_of(kCatalogue,
                                  [](const PropSetting& row) {
                                      // Strictly less, so that a default text still fits in
                                      // PROP_STRING_MAX bytes with a closing zero added. Only
                                      // texts are held to this; the default of a binary may have
                                      // any length.
                                      return row.type != PropType::String || row.defaultBytes.size() < PROP_STRING_MAX;
                                  }),
              "a default text is too long");

}  // namespace

// The rows lie in static storage, so the span stays valid for the life of the process. A row's
// distance from the start of the span is its row number, which is below kMaxSettings.
std::span<const PropSetting> propCatalogue() {
    return kCatalogue;
}

// The name may be in any case, and its section is not asked for but can be read from the result.
// The pointer leads into the catalogue itself: it is not to be freed, and the same setting gives
// the same pointer each time, so two results can be compared by address.
const PropSetting* propFind(std::string_view name) {
    return find(name);
}
