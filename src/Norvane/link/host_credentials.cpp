/*
 * Loads the host's certificate, identifier and key pair for one curve from the settings.
 * `CredentialSetting` builds a setting's name, reads it, checks its size and logs a refusal under
 * that name. The private key alone is stored under DPAPI and is decrypted on the way.
 */
#include "Norvane/link/host_credentials.h"

#include "PROPERTY/settings.h"
#include "TOOL/base/strings.h"
#include "TOOL/base/win32.h"
#include "log/log.h"

#include <wincrypt.h>

namespace {

constexpr size_t kMaxSettingName = 32;

// One of the four settings of a curve.
class CredentialSetting {
public:
    CredentialSetting(const LogScope& log, const char* item, uint32_t bits) : log_(log) {
        // For the item "Certificate" and 256 bits the name is HostCertificateP256.
        static_cast<void>(strPrintf(name_, "Host%sP%u", item, bits));
    }

    VxResult read(Buffer& value) const {
        const VxResult result = vxPropGetBinary(name_, value);
        // Lack of memory says nothing about the setting, so it is passed on and not logged as a
        // missing credential.
        if (result == VXR_NO_MEMORY) return result;
        if (result != VXR_OK || value.empty())
            return refuse("Secure messaging needs a host credential that is not stored");
        return VXR_OK;
    }

    VxResult read(size_t size, Buffer& value) const {
        VX_TRY(read(value));
        return checkSize(value, size);
    }

    VxResult readProtected(size_t size, Buffer& value) const {
        Buffer stored;
        VX_TRY(read(stored));
        DATA_BLOB in = {static_cast<DWORD>(stored.size()), stored.data()};
        DATA_BLOB out = {};
        // No prompt may appear here; a call that would need one fails instead.
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            log_.add({logHex("rv", GetLastError())});
            return refuse("A host credential was not protected with DPAPI on this machine");
        }
        const UniqueLocal<uint8_t> plain(out.pbData);
        // Declared after `plain`, so it runs first: the decrypted bytes are wiped before their
        // memory is freed.
        const ScopeExit wipe([&] { memWipe(out.pbData, out.cbData); });
        VX_TRY(value.assign({out.pbData, out.cbData}));
        // The size is that of the decrypted value, since the stored blob is longer than what it
        // protects.
        return checkSize(value, size);
    }

    VxResult malformed() const { return refuse("A host credential is malformed"); }

private:
    VxResult checkSize(ByteView value, size_t size) const { return value.size() == size ? VXR_OK : malformed(); }

    VxResult refuse(const char* why) const {
        log_.error(why, {logString("setting", name_.view())});
        return VXR_GENERAL;
    }

    const LogScope& log_;
    FixedString<kMaxSettingName> name_;
};

VxResult readKeyPair(const LogScope& log, const EcCurveInfo& curve, NrvEccKey& key) {
    const size_t fieldSize = curve.domain.fieldSize();
    const CredentialSetting publicKey(log, "PublicKey", curve.bits);
    Buffer point;
    Buffer scalar;
    VX_TRY(publicKey.read(ecPointSize(fieldSize), point));
    VX_TRY(CredentialSetting(log, "PrivateKey", curve.bits).readProtected(fieldSize, scalar));
    // Whatever keeps the pair from being built is logged under the public key's setting.
    return nrv_eccKey_create(key, curve.domain, point, scalar) == VXR_OK ? VXR_OK : publicKey.malformed();
}

}  // namespace

VxResult nrv_eccCurve_params(size_t bits, NrvHostCredentials& credentials) {
    LogScope log("nrv_ECC", __func__, {logInt("bits", bits)});
    const EcCurveInfo* curve = ecCurveInfoByBits(bits);
    if (curve == nullptr) return log.leave(VXR_GENERAL);

    // Filled apart and moved at the end, so that a failure leaves the caller's credentials as they
    // were.
    NrvHostCredentials found;
    Buffer identifier;
    VX_TRY(log, CredentialSetting(log, "Certificate", curve->bits).read(found.certificate));
    // The exact size is enforced here, which is what lets the copy below fill the fixed array.
    VX_TRY(log, CredentialSetting(log, "Identifier", curve->bits).read(kHostIdentifierSize, identifier));
    VX_TRY(log, readKeyPair(log, *curve, found.key));
    std::ranges::copy(identifier, found.identifier.begin());
    credentials = std::move(found);
    return log.leave(VXR_OK);
}
