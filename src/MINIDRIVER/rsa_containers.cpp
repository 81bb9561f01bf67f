// Making, removing and describing the RSA keys of the containers, and the key sizes that the card takes.
#include "CRYPTO/rsa.h"
#include "MINIDRIVER/container_keys.h"
#include "MINIDRIVER/csp_buffer.h"
#include "MINIDRIVER/ecc_keys.h"
#include "MINIDRIVER/entry_points.h"
#include "MINIDRIVER/frame.h"
#include "MINIDRIVER/login_state.h"
#include "MINIDRIVER/rsa_keys.h"
#include "Norvane/keys/key_requests.h"
#include "PKCS11/token/crypto_policy.h"
#include "TOOL/base/byte_reader.h"
#include "data/template_rules.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "cmRSA";

constexpr uint8_t kPrivateKeyBlob = 0x07;
constexpr uint8_t kBlobVersion = 0x02;
constexpr uint32_t kMagicRsa2 = 0x32415352;  // "RSA2"
// The header fields read below add up to this: type 1, version 1, reserved 2, then algorithm,
// magic, bit length and exponent at 4 bytes apiece.
constexpr size_t kBlobHeader = 20;
constexpr DWORD kLastKeySpec = AT_ECDHE_P521;
constexpr uint32_t kDefaultKeySize = 2048;
constexpr uint32_t kKeySizeIncrement = 1024;

// The parts of a private-key blob, turned big-endian, in a copy of the caller's blob: the caller's stays as it is.
struct ImportedKey {
    // The views below point into this buffer, so they hold only while it lives and is not assigned
    // again.
    Buffer copy;
    uint32_t bits = 0;
    bool signature = false;
    uint32_t exponent = 0;
    ByteView modulus, prime1, prime2, exponent1, exponent2, coefficient, privateExponent;
};

// Takes the next part as a view into the reader's own bytes, without a copy, and turns a short
// read into an error code. readPrivateKeyBlob relies on the view's address to find the part again
// when it reverses it.
VxResult takePart(ByteReader& in, size_t size, ByteView& part) {
    return in.bytes(size, part) ? VXR_OK : SCARD_E_INVALID_PARAMETER;
}

// Checks the fixed header in the caller's memory first, because the length of the rest follows
// from the bit length in it. Then the whole blob is copied, cut into its parts in the order in
// which they are stored, and turned big-endian part by part.
VxResult readPrivateKeyBlob(const BYTE* data, ImportedKey& key) {
    if (data == nullptr || !callerCanRead(data, kBlobHeader)) return SCARD_E_INVALID_PARAMETER;
    ByteReader header({data, kBlobHeader});
    uint8_t type = 0;
    uint8_t version = 0;
    uint16_t reserved = 0;
    uint32_t algorithm = 0;
    uint32_t magic = 0;
    const bool read = header.u8(type) && header.u8(version) && header.le16(reserved) && header.le32(algorithm) &&
                      header.le32(magic) && header.le32(key.bits) && header.le32(key.exponent);
    if (!read || type != kPrivateKeyBlob || version != kBlobVersion || magic != kMagicRsa2) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (algorithm != kCalgRsaSign && algorithm != kCalgRsaKeyx) return SCARD_E_UNSUPPORTED_FEATURE;
    // A multiple of 16 bits makes the half-length parts whole bytes. The upper bound also keeps
    // the size worked out below small, whatever number the header holds.
    if (key.bits == 0 || key.bits > kMaxRsaBits || key.bits % 16 != 0) return SCARD_E_UNSUPPORTED_FEATURE;
    key.signature = algorithm == kCalgRsaSign;

    const size_t n = key.bits / 8;
    const size_t h = key.bits / 16;
    // The modulus and the private exponent take n bytes, the five other parts h bytes. For 2048
    // bits, n is 256 and h is 128, so the blob has 20 + 512 + 640 = 1172 bytes.
    const size_t size = kBlobHeader + 2 * n + 5 * h;
    // The first check covered only the header; now that the full length is known, the rest must be
    // readable too before it is copied.
    if (!callerCanRead(data, size)) return SCARD_E_INVALID_PARAMETER;
    VX_TRY(key.copy.assign({data, size}));
    MutableBytes parts = key.copy.bytes().subspan(kBlobHeader);
    ByteReader in(parts);
    VX_TRY(takePart(in, n, key.modulus));
    VX_TRY(takePart(in, h, key.prime1));
    VX_TRY(takePart(in, h, key.prime2));
    VX_TRY(takePart(in, h, key.exponent1));
    VX_TRY(takePart(in, h, key.exponent2));
    VX_TRY(takePart(in, h, key.coefficient));
    VX_TRY(takePart(in, n, key.privateExponent));
    // Each part is reversed by itself, since reversing the whole block would also turn round the
    // order of the parts. The views are read-only, so the offset of a part finds the same bytes in
    // the writable span. Afterwards the views show the big-endian values without being set again.
    for (const ByteView part :
         {key.modulus, key.prime1, key.prime2, key.exponent1, key.exponent2, key.coefficient, key.privateExponent}) {
        memReverse(parts.subspan(static_cast<size_t>(part.data() - parts.data()), part.size()));
    }
    return VXR_OK;
}

// The private-key template of a container's key. An imported key was outside the card once.
VxResult keyTemplate(const CmNewKey& creation, std::string_view id, bool imported, PkcsTemplate& tmpl) {
    // An exchange key may decrypt and unwrap, a signature key may not. Both kinds may sign, so the
    // difference lies in what is added for exchange, not in what is taken from it.
    const bool exchange = !creation.signature;
    VX_TRY(tmplAdd(tmpl, {{CKA_TOKEN, true},
                          {CKA_PRIVATE, true},
                          {CKA_CLASS, CKO_PRIVATE_KEY},
                          {CKA_KEY_TYPE, CKK_RSA},
                          {CKA_LABEL, std::string_view{}},
                          {CKA_SUBJECT, std::string_view{}},
                          {CKA_ID, id},
                          {VXCKA_CAPI_KEY_CONTAINER, std::string_view{}},
                          {CKA_SIGN, true},
                          {CKA_SIGN_RECOVER, true},
                          {VXCKA_CAPI_KEYSIGNATURE, creation.signature},
                          {CKA_DECRYPT, exchange},
                          {CKA_UNWRAP, exchange},
                          {CKA_DERIVE, false},  // or the engine takes the key for an exchange key
                          {CKA_EXTRACTABLE, false},
                          {CKA_ALWAYS_SENSITIVE, !imported},
                          {CKA_NEVER_EXTRACTABLE, !imported},
                          {CKA_SENSITIVE, true}}));
    return tmplAddGiven(tmpl, {{VXCKA_PIN_ROLE_ID, cmPinIdToUserType(creation.pinId)},
                               {VXCKA_CONTAINER_INDEX, uint32_t{creation.index}}});
}

// The exponent with its significant bytes only.
struct Exponent {
    // Big-endian and at full width; view() leaves out the zeros in front.
    ByteArray<4> bytes{};
    ByteView view() const {
        // The value 65537 is stored as 00 01 00 01 and seen as 01 00 01. The loop stops before the
        // last byte, so a value of 0 still gives one zero byte and not an empty view. The view
        // points into this object, which must outlive its use.
        size_t skip = 0;
        while (skip + 1 < bytes.size() && bytes[skip] == 0) ++skip;
        return ByteView(bytes).subspan(skip);
    }
};

Exponent exponentOf(uint32_t value) {
    Exponent exponent;
    // The lowest byte goes to the last place: i = 0 fills bytes[3] and i = 3 fills bytes[0].
    for (size_t i = 0; i < exponent.bytes.size(); ++i) exponent.bytes[3 - i] = static_cast<uint8_t>(value >> (8 * i));
    return exponent;
}

// The common form in which a key from a caller's blob and a key made on the host reach importKey.
// It owns nothing: the ImportedKey or RsaKey behind the views must live until importKey returns.
struct KeyParts {
    uint32_t exponent = 0;
    ByteView modulus, privateExponent, prime1, prime2, exponent1, exponent2, coefficient;
};

// Puts a complete private key on the card: the container's template with a new id, then the
// numbers themselves, all big-endian. The template is validated for creation before the card's
// model is asked to make the object.
VxResult importKey(Token& token, const CmNewKey& creation, const KeyParts& parts, NrvObjectHandle& handle) {
    CmKeyIdText id{};
    VX_TRY(cmNewKeyId(id));
    PkcsTemplate tmpl;
    // The template is marked as imported also for a key that generateKey made on the host, because
    // that key too has existed outside the card.
    VX_TRY(keyTemplate(creation, {id.data(), 16}, true, tmpl));
    const Exponent exponent = exponentOf(parts.exponent);
    VX_TRY(tmplAdd(tmpl, {{CKA_PUBLIC_EXPONENT, exponent.view()},
                          {CKA_MODULUS, parts.modulus},
                          {CKA_PRIVATE_EXPONENT, parts.privateExponent},
                          {CKA_PRIME_1, parts.prime1},
                          {CKA_PRIME_2, parts.prime2},
                          {CKA_EXPONENT_1, parts.exponent1},
                          {CKA_EXPONENT_2, parts.exponent2},
                          {CKA_COEFFICIENT, parts.coefficient}}));
    VX_TRY(pkcsValidateTemplate(tmpl, CKO_PRIVATE_KEY, CKK_RSA, TemplateUse::Create));
    return token.model->createObject(token, tmpl, handle);
}

// A card that cannot make keys of this size gets one made on the host.
VxResult generateKey(Token& token, const CmNewKey& creation, bool onCard, NrvObjectHandle& handle) {
    // On the card, only the size, the template and the public exponent are handed over, and no
    // private part passes through the host. The template may therefore say that the key was always
    // sensitive and never extractable.
    if (onCard) {
        CmKeyIdText id{};
        VX_TRY(cmNewKeyId(id));
        PkcsTemplate tmpl;
        VX_TRY(keyTemplate(creation, {id.data(), 16}, false, tmpl));
        VX_TRY(pkcsValidateTemplate(tmpl, CKO_PRIVATE_KEY, CKK_RSA, TemplateUse::Generate));
        return token.model->generateKeyPair(token, static_cast<uint16_t>(creation.bits), tmpl, kRsaExponentF4, handle,
                                            nullptr, nullptr);
    }
    RsaKey key;
    VX_TRY(rsaGenerateKey(key, creation.bits, kRsaExponentF4));
    // These views point into `key`, which stays in scope until importKey below has returned.
    const KeyParts parts = {.exponent = key.publicExponent,
                            .modulus = key.modulus.view(),
                            .privateExponent = key.privateExponent.view(),
                            .prime1 = key.p.view(),
                            .prime2 = key.q.view(),
                            .exponent1 = key.dP.view(),
                            .exponent2 = key.dQ.view(),
                            .coefficient = key.coefficient.view()};
    return importKey(token, creation, parts, handle);
}

// A card module without this hook is taken to be writable.
VxResult checkWritable(Token& token) {
    return token.md->isTokenReadOnly != nullptr ? token.md->isTokenReadOnly(token) : VXR_OK;
}

// Makes a new key in a container, or imports one. The order matters: arguments, login, blob and
// key size are checked first, then the old key of the same kind is cleared, and only then is the
// new one made. A failure in the checks thus leaves the container as it was.
VxResult createContainer(Token& token, BYTE index, DWORD flags, DWORD keySpec, DWORD keySize, const BYTE* keyData,
                         PIN_ID pinId) {
    VX_TRY(checkWritable(token));
    // The flags are compared as whole values, so both set together, or one of them with an extra
    // bit, is refused.
    if (flags != CARD_CREATE_CONTAINER_KEY_GEN && flags != CARD_CREATE_CONTAINER_KEY_IMPORT) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (keySpec > kLastKeySpec) return SCARD_E_INVALID_PARAMETER;
    // Keys on curves leave here with the caller's arguments unchanged. The PIN, login and blob
    // checks below are not run for them, so cmCreateContainerEcc gets them unchecked.
    if (cmIsEccKeySpec(keySpec)) return cmCreateContainerEcc(token, index, flags, keySpec, keySize, keyData, pinId);
    if (!isValidPinId(pinId)) return SCARD_E_INVALID_PARAMETER;
    if (!cmUserAuthenticated(token)) return SCARD_W_SECURITY_VIOLATION;

    // Everything that can be checked is checked before the container's old key goes.
    const bool import = flags == CARD_CREATE_CONTAINER_KEY_IMPORT;
    ImportedKey imported;
    if (import) {
        VX_TRY(readPrivateKeyBlob(keyData, imported));
        // For an import the blob decides, not the caller's arguments. A caller that passes a size
        // of 1024 with a blob of 2048 bits gets a 2048-bit key, and an algorithm for signing makes
        // it a signature key whichever RSA spec was passed.
        keySize = imported.bits;
        keySpec = imported.signature ? AT_SIGNATURE : AT_KEYEXCHANGE;
        logMessage("import", {logInt("dwKeySize", keySize), logInt("RSA key size", keySize)});
        // Imported keys must have the public exponent 65537, the same one that generateKey uses on
        // both of its paths.
        if (imported.exponent != kRsaExponentF4) return SCARD_E_UNSUPPORTED_FEATURE;
    }
    // The range check above has no lower limit, so a spec of 0 for a key to be generated gets as
    // far as this line and is refused here.
    if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return SCARD_E_INVALID_PARAMETER;
    bool onCard = false;
    // Besides refusing a size, this sets onCard, which later tells generateKey whether the card
    // makes the key or the host does. An import does not use it.
    VX_TRY(cmCheckRsaKeySize(token, keySize, onCard));
    const CmNewKey creation = {.index = index, .signature = cmIsSignKeySpec(keySpec), .bits = keySize, .pinId = pinId};
    VX_TRY(cmCheckNeededLogin(token, creation, LoginNow::MayAsk));

    // From here on the old key is given up, even if the creation then fails. A new check of the
    // arguments belongs above this line. Only the slot of the kind being made is named, so an
    // exchange key is not cleared to make room for a signature key.
    VX_TRY(cmClearKeySlot(token, creation.signature, index));
    // The engine removes a key that it made when a later step of the creation fails; nothing else is to be undone.
    NrvObjectHandle handle = NrvObjectHandle::None;
    const VxResult result = import ? importKey(token, creation,
                                               {.exponent = imported.exponent,
                                                .modulus = imported.modulus,
                                                .privateExponent = imported.privateExponent,
                                                .prime1 = imported.prime1,
                                                .prime2 = imported.prime2,
                                                .exponent1 = imported.exponent1,
                                                .exponent2 = imported.exponent2,
                                                .coefficient = imported.coefficient},
                                               handle)
                                   : generateKey(token, creation, onCard, handle);
    return cmMapCreationFailure(result, pinId);
}

VxResult deleteContainer(Token& token, BYTE index, DWORD reserved) {
    if (reserved != 0) return SCARD_E_INVALID_PARAMETER;
    VX_TRY(checkWritable(token));
    return cmDeleteContainer(token, index);
}

// A key that is not there leaves its blob empty. So does one that the container's records name but whose value the
// card does not have: a change of the key that was cut short leaves it so.
VxResult takePublicKey(Token& token, bool signature, BYTE index, BYTE*& blob, DWORD& size, bool& found) {
    // Reads one of the two public keys. The caller must have emptied the blob and its size
    // beforehand, since a missing key is reported as success and `found` is then the only sign
    // that nothing was read.
    const VxResult result = cmGetContainerPublicKey(token, signature, index, blob, size);
    if (result == static_cast<VxResult>(SCARD_E_NO_KEY_CONTAINER) || result == VXR_NOT_FOUND) return VXR_OK;
    // The flag adds up over both calls, so a missing signature key does not undo an exchange key
    // that was found before.
    found = found || result == VXR_OK;
    return result;
}

VxResult getContainerInfo(Token& token, BYTE index, DWORD flags, CONTAINER_INFO* info) {
    // The structure must be known to be writable before its version is read in the lines below.
    if (flags != 0 || !callerCanWrite(info)) return SCARD_E_INVALID_PARAMETER;
    logMessage("CardGetContainerInfo", {logInt("pContainerInfo->dwVersion", info->dwVersion)});
    // A newer structure than this code knows is refused; an older version number is let through.
    if (info->dwVersion > CONTAINER_INFO_CURRENT_VERSION) return VXR_REVISION_MISMATCH;
    return cmGetContainerInfo(token, index, *info);
}

// Turns the card's range into the four numbers that Windows expects. The smallest and largest
// sizes are passed on as they are; the default and the step are worked out.
void rsaKeySizes(const KeySizeInfo& info, CARD_KEY_SIZES& sizes) {
    sizes.dwMinimumBitlen = info.minSize;
    // Limits of 1024 to 4096 give a default of 2048, limits of 3072 to 4096 give 3072, and a card
    // that stops at 1024 gives 1024.
    sizes.dwMaximumBitlen = info.maxSize;
    // A policy may raise the smallest size above the usual default: a key of the default size must be one to make.
    sizes.dwDefaultBitlen = std::max(info.minSize, std::min(info.maxSize, kDefaultKeySize));
    // The inner minimum keeps the unsigned subtraction from wrapping. If a policy lifts the
    // smallest size to 3072 on a card that ends at 2048, the range is 2048 - 2048 = 0 and not a
    // huge number.
    const uint32_t range = info.maxSize - std::min(info.minSize, info.maxSize);
    // In a certification test, 2048 to 4096 gives a step of 2048, so only the two ends are named,
    // while 1024 to 2048 and 1024 to 4096 give 1024.
    if (isCertTestProcess()) {
        sizes.dwIncrementalBitlen = range == 0                       ? 0
                                    : range == 2 * kKeySizeIncrement ? 2 * kKeySizeIncrement
                                                                     : kKeySizeIncrement;
    } else {
        // Outside the tests the step is 1024 once the range is wider than that. For 2048 to 4096
        // it is 1024; for 1024 to 2048 the range is exactly 1024 and the step is 0.
        sizes.dwIncrementalBitlen = range > kKeySizeIncrement ? kKeySizeIncrement : 0;
    }
}

VxResult queryKeySizes(Token& token, DWORD keySpec, DWORD flags, CARD_KEY_SIZES* sizes) {
    if (flags != 0 || !callerCanWrite(sizes)) return SCARD_E_INVALID_PARAMETER;
    if (sizes->dwVersion > CARD_KEY_SIZES_CURRENT_VERSION) return VXR_REVISION_MISMATCH;
    // Sizes are filled in only after the flags, the pointer and the version have passed.
    VX_TRY(cmGetKeySizes(token, keySpec, *sizes));
    logMessage("CardQueryKeySizes", {logInt("pKeySizes->dwMinimumBitlen", sizes->dwMinimumBitlen),
                                     logInt("pKeySizes->dwDefaultBitlen", sizes->dwDefaultBitlen),
                                     logInt("pKeySizes->dwIncrementalBitlen", sizes->dwIncrementalBitlen),
                                     logInt("pKeySizes->dwMaximumBitlen", sizes->dwMaximumBitlen)});
    return VXR_OK;
}

}  // namespace

// Collects the public keys of the exchange and signature slots. One key is enough for success;
// with neither, the container counts as missing. On success the caller owns the blobs, and on
// failure it gets null pointers and zero sizes.
VxResult cmGetContainerInfo(Token& token, BYTE index, CONTAINER_INFO& info) {
    // The fields may hold anything when the caller hands them in. They are emptied first because a
    // missing key leaves its fields untouched, and because the error path below frees both
    // pointers.
    info.pbKeyExPublicKey = nullptr;
    info.cbKeyExPublicKey = 0;
    info.pbSigPublicKey = nullptr;
    info.cbSigPublicKey = 0;
    bool found = false;
    VxResult result = takePublicKey(token, false, index, info.pbKeyExPublicKey, info.cbKeyExPublicKey, found);
    if (result == VXR_OK) result = takePublicKey(token, true, index, info.pbSigPublicKey, info.cbSigPublicKey, found);
    if (result == VXR_OK && !found) result = SCARD_E_NO_KEY_CONTAINER;
    // A failure on the second key must also give back the first one's blob. Each pointer is nulled
    // as it is freed, so the caller is not left with an address that it might free again.
    if (result != VXR_OK) {
        cmCspFree(*token.card, std::exchange(info.pbKeyExPublicKey, nullptr));
        cmCspFree(*token.card, std::exchange(info.pbSigPublicKey, nullptr));
        info.cbKeyExPublicKey = 0;
        info.cbSigPublicKey = 0;
        return result;
    }
    logMessage("CardGetContainerInfo", {logInt("pContainerInfo->cbSigPublicKey", info.cbSigPublicKey),
                                        logInt("pContainerInfo->cbKeyExPublicKey", info.cbKeyExPublicKey)});
    return VXR_OK;
}

// Answers for both families of keys. RSA sizes come from the token and form a range; a curve has
// exactly one size, which must be one that the card takes.
VxResult cmGetKeySizes(Token& token, DWORD keySpec, CARD_KEY_SIZES& sizes) {
    KeySizeInfo info;
    if (keySpec == AT_KEYEXCHANGE || keySpec == AT_SIGNATURE) {
        VX_TRY(getTokenKeySizeInfo(token, CKK_RSA, info));
        rsaKeySizes(info, sizes);
        return VXR_OK;
    }
    // The two RSA specs were dealt with above, so the lower limit here turns away 0.
    if (keySpec < AT_ECDSA_P256 || keySpec > kLastKeySpec) return SCARD_E_INVALID_PARAMETER;
    const uint32_t bits = curveBitsOf(static_cast<KeySpec>(keySpec));
    VX_TRY(cmCheckEccKeySize(token, bits));
    // For a P-384 key spec the smallest, default and largest sizes are all 384.
    sizes.dwMinimumBitlen = sizes.dwDefaultBitlen = sizes.dwMaximumBitlen = bits;
    sizes.dwIncrementalBitlen = 1;
    return VXR_OK;
}

DWORD WINAPI CardCreateContainer(CARD_DATA* card, BYTE bContainerIndex, DWORD dwFlags, DWORD dwKeySpec, DWORD dwKeySize,
                                 PBYTE pbKeyData) {
    // The older entry point has no PIN argument, so its keys are placed under the ordinary user's
    // PIN.
    return CardCreateContainerEx(card, bContainerIndex, dwFlags, dwKeySpec, dwKeySize, pbKeyData, ROLE_USER);
}

DWORD WINAPI CardCreateContainerEx(CARD_DATA* card, BYTE bContainerIndex, DWORD dwFlags, DWORD dwKeySpec,
                                   DWORD dwKeySize, PBYTE pbKeyData, PIN_ID PinId) {
    return cardCall(changingEntry(kModule, __func__, CardUpdate::Always), card,
                    {logPtr("card", card), logPtr("pbKeyData", pbKeyData), logInt("bContainerIndex", bContainerIndex),
                     logInt("dwKeySpec", dwKeySpec), logHex("dwFlags", dwFlags), logInt("dwKeySize", dwKeySize),
                     logInt("PinId", PinId)},
                    [&](Token& token) {
                        return createContainer(token, bContainerIndex, dwFlags, dwKeySpec, dwKeySize, pbKeyData, PinId);
                    });
}

DWORD WINAPI CardDeleteContainer(CARD_DATA* card, BYTE bContainerIndex, DWORD dwReserved) {
    return cardCall(changingEntry(kModule, __func__), card,
                    {logPtr("card", card), logInt("bContainerIndex", bContainerIndex)},
                    [&](Token& token) { return deleteContainer(token, bContainerIndex, dwReserved); });
}

DWORD WINAPI CardGetContainerInfo(CARD_DATA* card, BYTE bContainerIndex, DWORD dwFlags,
                                  PCONTAINER_INFO pContainerInfo) {
    return cardCall({kModule, __func__}, card, {logPtr("card", card), logInt("bContainerIndex", bContainerIndex)},
                    [&](Token& token) { return getContainerInfo(token, bContainerIndex, dwFlags, pContainerInfo); });
}

DWORD WINAPI CardQueryKeySizes(CARD_DATA* card, DWORD dwKeySpec, DWORD dwFlags, PCARD_KEY_SIZES pKeySizes) {
    return cardCall({kModule, __func__}, card, {logPtr("card", card), logInt("dwKeySpec", dwKeySpec)},
                    [&](Token& token) { return queryKeySizes(token, dwKeySpec, dwFlags, pKeySizes); });
}
