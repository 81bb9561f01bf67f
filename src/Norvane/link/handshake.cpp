/*
 * Opens one session in three stages: agreement on keys in plain commands, proof of both sides
 * under those keys, and the switch to the final counter. A `Handshake` on the stack of
 * nrv_openSM_ECC_MAV carries the ephemeral points and the challenges between the stages, while the
 * keys and counter go into `ctx.sm`. Each step needs what the earlier ones left there, so their
 * order is fixed. The caller first gets the card's id and trusted key from nrvReadCardIdentity,
 * and verifyCard later checks the card's signature with that key.
 */
#include "Norvane/link/handshake.h"

#include "CRYPTO/hash.h"
#include "CRYPTO/random.h"
#include "Norvane/context.h"
#include "Norvane/link/applet.h"
#include "Norvane/link/card_trust.h"
#include "Norvane/link/chip.h"
#include "Norvane/link/handshake_answers.h"
#include "Norvane/link/host_credentials.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/link/perf.h"
#include "Norvane/link/transmit.h"
#include "TOOL/base/clock.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_mutualAuth";
constexpr Sm kProtected = Sm::Required | Sm::Case3;
// The id is the eight bytes 10 to 17 of the CPLC data, the length coming from
// `CardIdentity::iccId`.
constexpr size_t kIccIdOffsetInCplc = 10;
constexpr uint32_t kMutualAuthEvent = 0x80000001;

// MANAGE SECURITY ENVIRONMENT: its templates, and what they hold.
constexpr uint8_t kMseSet = 0x41;
constexpr uint8_t kTemplateAuthentication = 0xA4;
constexpr uint8_t kTemplateSignature = 0xB6;
constexpr TlvTag kTagAlgorithm = 0x80;
constexpr TlvTag kTagPublicKey = 0x83;
constexpr TlvTag kTagPrivateKey = 0x84;
constexpr TlvTag kTagUsage = 0x95;
constexpr uint8_t kAlgorithmEcdh = 0x4F;
constexpr uint8_t kUsageAuthentication = 0x80;
constexpr uint8_t kAuthorityKeyId = 1;
constexpr uint8_t kAgreementKeyId = 3;

constexpr uint8_t kPsoVerifyCertificate = 0xBE;

enum class KeyPurpose : uint8_t { Encryption = 1, Mac = 2 };

// What the two sides have shown each other so far. The challenges become the session's counter.
struct Handshake {
    // The counter is built from these two values, so they are wiped on every way out, an early
    // return through VX_TRY included.
    ~Handshake() {
        memWipe(rndIcc.data(), rndIcc.size());
        memWipe(rndIfd.data(), rndIfd.size());
    }

    NrvContext& ctx;
    const CardIdentity& card;
    NrvEccKey hostEphemeral;
    NrvEccPoint cardEphemeral;
    Challenge rndIcc{};
    Challenge rndIfd{};
};

Apdu mseCommand(const NrvContext& ctx, uint8_t controlTemplate) {
    return nrvCommand(ctx, Ins::ManageSecurityEnvironment, kMseSet, controlTemplate, kLeMax);
}

// Names the key with which the next command authenticates.
VxResult chooseKey(NrvContext& ctx, uint8_t controlTemplate, TlvTag keyTag, ByteView keyName) {
    // Goes out under secure messaging, so the session must already be on. The data names the key
    // under `keyTag`, then the use it is chosen for.
    Apdu apdu = mseCommand(ctx, controlTemplate);
    apdu.openTag(keyTag, keyName).addTagByte(kTagUsage, kUsageAuthentication);
    return nrvApduSend(ctx, kProtected, apdu);
}

// Any other refusal is passed over: if it matters, the agreement itself fails.
VxResult chooseKeyAgreement(NrvContext& ctx) {
    logMessage("Phase 1 Step 2 - MSE SET AT (ECDH)");
    Apdu apdu = mseCommand(ctx, kTemplateAuthentication);
    apdu.addTagByte(kTagAlgorithm, kAlgorithmEcdh).addTagByte(kTagPublicKey, kAgreementKeyId);
    const VxResult result = nrvApduSend(ctx, Sm::Plain, apdu);
    // The status word and the result are both looked at, because a lost applet shows in the first
    // and a reset in the second. Either one calls for a new selection before the same command can
    // work.
    if (!nrvIsAppletLost(apdu.sw) && !nrvIsCardReset(result)) return VXR_OK;

    logMessage("Reselect Applet-2");
    VX_TRY(nrvSelectAid(ctx));
    logMessage("Re-initiate Phase 1 Step 2 - MSE SET AT (ECDH)");
    // Unlike the first attempt, this one counts: its failure ends the handshake.
    return nrvApduSend(ctx, Sm::Plain, apdu);
}

VxResult generalAuthenticate(Handshake& run) {
    LogScope log(kModule, __func__);
    Apdu apdu = nrvCommand(run.ctx, Ins::GeneralAuthenticate, 0, 0);
    apdu.openTag(kTagDynamicData).openInnerTag(kTagEphemeralPoint, run.hostEphemeral.point.encoded);
    // The card answers in the same form with a point of the same curve, so the answer is as long
    // as the data sent. With a 65-byte point that is 65 + 2 + 2 = 69 bytes.
    apdu.le = static_cast<int32_t>(apdu.data().size());
    VX_TRY(log, nrvApduSend(run.ctx, Sm::Plain, apdu));
    return log.leave(nrvReadEphemeralAnswer(apdu.answer(), run.cardEphemeral));
}

// Hashes the shared secret with a counter, 00 00 00 01 for the encryption key and 00 00 00 02 for
// the MAC key, and keeps the front of the digest. The value of `type` doubles as the key length in
// bytes. The two types differ in layout: AES-128 puts the counter after the secret, AES-256 puts
// it before and adds the key length as a last byte. Any other type is refused.
VxResult ComputeKSKEnc_MAC(MaType type, KeyPurpose purpose, ByteView secret, SessionKey& key) {
    const uint8_t counter[] = {0, 0, 0, valueOf(purpose)};
    const uint8_t keySize = valueOf(type);
    Digest digest;
    switch (type) {
        case MaType::EccAes128: VX_TRY(hashOf(sha256Init, {secret, counter}, digest)); break;
        case MaType::EccAes256: VX_TRY(hashOf(sha256Init, {counter, secret, bytesOf(keySize)}, digest)); break;
        default: return VXR_GENERAL;
    }
    return key.assign(digest.view().first(keySize)) ? VXR_OK : VXR_GENERAL;
}

VxResult agreeOnSessionKeys(Handshake& run) {
    // The card must know the algorithm and its key before it gets our point, and our key pair must
    // exist before generalAuthenticate can send that point.
    VX_TRY(chooseKeyAgreement(run.ctx));
    VX_TRY(nrv_eccKey_generateKey(run.card.key.domain, run.hostEphemeral));
    VX_TRY(generalAuthenticate(run));

    EcNumber secret;
    VX_TRY(nrv_eccKey_derive(run.hostEphemeral, run.cardEphemeral, secret));
    SmKeys keys;
    VX_TRY(ComputeKSKEnc_MAC(run.ctx.facts.maType, KeyPurpose::Encryption, secret, keys.kEnc));
    VX_TRY(ComputeKSKEnc_MAC(run.ctx.facts.maType, KeyPurpose::Mac, secret, keys.kMac));
    logMessage("SSC initialize to 1");
    // This counter covers only the commands of the two proofs; startCounter then replaces it.
    keys.ssc.bytes().back() = 1;
    return nrv_setSMKeys(run.ctx.sm, keys);
}

// Null for a curve that is none of ours.
HashBinding hashFor(const NrvEccDomain& domain) {
    // The hash follows the bit length of the curve's prime. For 521 bits it is SHA-512, whose 64
    // bytes are still shorter than the 66-byte field.
    switch (eccBitLength(domain.p)) {
        case 256: return sha256Init;
        case 384: return sha384Init;
        case 521: return sha512Init;
        default: return nullptr;
    }
}

// What a side signs: its own ephemeral point and name, then the other side's challenge and point, then the curve.
VxResult hashClaim(const NrvEccDomain& domain, const NrvEccPoint& signerPoint, ByteView signerName, ByteView challenge,
                   const NrvEccPoint& verifierPoint, Digest& digest) {
    // Serves both directions: proveHost passes the host as signer, verifyCard the card. Both sides
    // must hash the same parts in the same order, or a good signature fails to verify.
    const HashBinding hash = hashFor(domain);
    if (hash == nullptr) return VXR_GENERAL;
    Buffer curve;
    VX_TRY(nrv_eccDomain_serialize(domain, curve));
    return hashOf(hash, {signerPoint.encoded, signerName, challenge, verifierPoint.encoded, curve}, digest);
}

VxResult presentCertificate(NrvContext& ctx, ByteView certificate) {
    logMessage("MSE SET for digital signature - cert verification");
    // Selects the authority key the card is to check the certificate with, so it has to come
    // before the certificate itself.
    VX_TRY(chooseKey(ctx, kTemplateSignature, kTagPublicKey, bytesOf(kAuthorityKeyId)));
    logMessage("PSO Verify certificate");
    Apdu apdu = nrvCommand(ctx, Ins::PerformSecurityOperation, 0, kPsoVerifyCertificate, kLeMax);
    return nrvApduSend(ctx, kProtected, apdu.add(certificate));
}

VxResult getChallenge(NrvContext& ctx, Challenge& challenge) {
    logMessage("10 - Get RND_ICC");
    Apdu apdu = nrvCommand(ctx, Ins::GetChallenge, 0, 0, kChallengeSize);
    apdu.cla |= kClaProprietary;
    VX_TRY(nrvApduSend(ctx, Sm::Required | Sm::Case2, apdu));
    return nrvReadChallengeAnswer(apdu.answer(), challenge);
}

VxResult proveHost(Handshake& run, const NrvHostCredentials& host) {
    NrvContext& ctx = run.ctx;
    // The certificate goes first because the next command picks the host's key by the name that
    // the certificate gives it.
    VX_TRY(presentCertificate(ctx, host.certificate));
    logMessage("MSE SET AT for EXTERNAL AUTHENTICATION");
    VX_TRY(chooseKey(ctx, kTemplateAuthentication, kTagPublicKey, host.identifier));
    // Read before the hash, which covers it, and kept in `run` because startCounter needs it
    // again.
    VX_TRY(getChallenge(ctx, run.rndIcc));

    logMessage("compute hash");
    Digest digest;
    VX_TRY(hashClaim(host.key.domain, run.hostEphemeral.point, host.identifier, run.rndIcc, run.cardEphemeral, digest));
    logMessage("sign hash");
    EcSignature signature;
    VX_TRY(nrv_eccKey_sign(host.key, digest, signature));

    logMessage("11- External Authenticate");
    Apdu apdu = nrvCommand(ctx, Ins::ExternalAuthenticate, 0, 0, kLeMax);
    // The identifier stands before the signature, just as the card puts its ICC id before its own.
    return nrvApduSend(ctx, kProtected, apdu.add(host.identifier).add(signature));
}

VxResult verifyCard(Handshake& run) {
    const CardIdentity& card = run.card;
    // Drawn anew for each handshake, so that an answer recorded in an earlier one does not verify.
    // Without random bytes the handshake stops here.
    VX_TRY(rngGetBytes(run.rndIfd));
    logMessage("MSE SET AT for INTERNAL AUTHENTICATION");
    VX_TRY(chooseKey(run.ctx, kTemplateAuthentication, kTagPrivateKey, bytesOf(kCardAuthKeyId)));

    logMessage("INTERNAL AUTHENTICATE");
    Apdu apdu = nrvCommand(run.ctx, Ins::InternalAuthenticate, 0, 0, kLeMax);
    VX_TRY(nrvApduSend(run.ctx, Sm::Required | Sm::Case4, apdu.add(run.rndIfd)));
    ByteView signature;
    // The signature is a view into the answer, so `apdu` must live until the verification is done.
    // Its two numbers have the size of a field each: on a 256-bit curve the answer is 8 + 2 * 32 =
    // 72 bytes.
    VX_TRY(nrvReadCardProof(apdu.answer(), card.iccId, 2 * card.key.domain.fieldSize(), signature));

    logMessage("verify ICC signature");
    Digest digest;
    // The roles are swapped against proveHost: the card's point and id come first, then our
    // challenge and our point.
    VX_TRY(hashClaim(card.key.domain, run.cardEphemeral, card.iccId, run.rndIfd, run.hostEphemeral.point, digest));
    return nrv_eccKey_verify(card.key, digest, signature);
}

// The card's challenge comes first, then ours; the card has to arrive at the same bytes. It may
// run only after the last proof, since the answers up to there are still counted from the first
// counter.
VxResult startCounter(const Handshake& run) {
    logMessage("Compute SSC");
    SendCounter ssc;
    return ssc.append(run.rndIcc) && ssc.append(run.rndIfd) ? nrv_setSSC(run.ctx.sm, ssc) : VXR_GENERAL;
}

}  // namespace

VxResult nrvReadCardIdentity(NrvContext& ctx, CardIdentity& card) {
    CplcData cplc{};
    VX_TRY(nrv_getCPLCData(ctx, cplc));
    std::copy_n(cplc.begin() + kIccIdOffsetInCplc, card.iccId.size(), card.iccId.begin());

    // The key is read anew for each opening, so it is checked anew: the flag vouches only for the one seen earlier.
    Buffer point;
    VX_TRY(nrv_readCardAuthKey(ctx, point));
    // A key that is not built in needs both the flag and a fresh check of the very point just
    // read. With the flag unset, the check is not even made.
    const bool trusted = nrv_isBuiltinTrustedKey(ctx.facts.curveBits, point) ||
                         (ctx.facts.keyTrusted && nrv_isKeyTrusted(ctx, point) == VXR_OK);
    if (!trusted) {
        logMessage("ICC key is not trusted");
        return VXR_NOT_TRUSTED;
    }
    const NrvEccDomain* domain = nrv_eccCurve_byBits(ctx.facts.curveBits);
    return domain != nullptr ? nrv_eccKey_create(card.key, *domain, point) : VXR_GENERAL;
}

VxResult nrv_openSM_ECC_MAV(NrvContext& ctx, const CardIdentity& card) {
    LogScope log(kModule, __func__);
    // agreeOnSessionKeys leaves keys in `ctx.sm` before anything is proven. Until the dismissal
    // below, every return therefore ends the session and drops them.
    ScopeExit forgetKeys([&ctx] { nrv_setSMActive(ctx, false); });
    const int64_t start = tickMs();
    Handshake run{.ctx = ctx, .card = card};
    VX_TRY(log, agreeOnSessionKeys(run));
    NrvHostCredentials host;
    VX_TRY(log, nrv_eccCurve_params(ctx.facts.curveBits, host));

    // The keys are in place, and the proofs must travel under them. Their commands require a
    // session, so it is turned on before either side is proven.
    nrv_setSMActive(ctx, true);
    VX_TRY(log, proveHost(run, host));
    VX_TRY(log, verifyCard(run));
    VX_TRY(log, startCounter(run));
    forgetKeys.dismiss();

    // Takes note of the card's present values, so that the next check does not see a reset in what was done here.
    Sw sw = Sw::None;
    // Neither the result nor `sw` is looked at: the session stands whatever this check says.
    nrv_checkAppletEx(ctx, sw, false);
    // `start` was taken before the key agreement, so the time reported covers the whole handshake.
    nrv_perfNotify(ctx, {.event = kMutualAuthEvent, .parameter = ctx.facts.curveBits, .start = start});
    return log.leave(VXR_OK);
}
