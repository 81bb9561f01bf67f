/*
 * Runs the card's side of the handshake as a table of steps that must be taken in order.
 * continueHandshake uses the channel's step as the index of the next table entry, checks the
 * command's header against it, runs the entry's function and only then advances the step. The
 * functions hand results on through the applet's SecureChannel: the agreed keys, both ephemeral
 * points, and the host's point and identifier from its certificate. The two closing signatures
 * cover both ephemeral points, which ties them to this one key agreement.
 */
#include "card/mutual_authentication.h"

#include "base/tlv.h"
#include "card/administrator.h"
#include "crypto/ec.h"

namespace sim {
namespace {

constexpr uint16_t kSetAuthentication = 0x41A4;
constexpr size_t kRandomSize = 8;
constexpr size_t kHostIdSize = 8;
constexpr size_t kCardIdOffset = 10;  // in the CPLC data
constexpr size_t kCardIdSize = 8;

constexpr Tag kAlgorithm = 0x80;
constexpr Tag kPublicKey = 0x83;
constexpr Tag kPrivateKey = 0x84;
constexpr Tag kUsage = 0x95;
constexpr Tag kAuthenticationData = 0x7C;
constexpr Tag kEphemeralKey = 0x85;
constexpr uint8_t kEcdh = 0x4F;
constexpr uint8_t kIssuerKeyId = 1;
constexpr uint8_t kDomainKeyId = 3;
constexpr uint8_t kVerifiesOrAuthenticates = 0x80;

namespace certificate {
constexpr Tag kBody = 0x7F4E;
constexpr Tag kProfile = 0x5F29;
constexpr Tag kAuthority = 0x42;
constexpr Tag kHolder = 0x5F20;
constexpr Tag kKey = 0x7F49;
constexpr Tag kSignature = 0x5F37;
}  // namespace certificate

const Key& cardKey(const Card& card) {
    require(!card.image.chip.isVirtual && card.image.keys.contains(kCardKeyId), sw::kDataNotFound,
            "this card has no key for mutual authentication");
    return card.image.keys.at(kCardKeyId);
}

void requireData(const Apdu& apdu, ByteView expected) {
    require(equal(apdu.data, expected), sw::kWrongData, "wrong key or algorithm for this step of the handshake");
}

// For the issuer's key this gives 83 01 01 95 01 80: the name under its tag, then the usage byte.
Bytes keyReference(Tag tag, ByteView name) {
    return join({tlv(tag, name), tlv(kUsage, {kVerifiesOrAuthenticates})});
}

// The curve's parameters follow the caller's parts in this fixed order, and the key size also
// picks the hash, so both ends must agree on all of it or the signature fails.
Bytes transcriptHash(uint16_t bits, std::initializer_list<ByteView> parts) {
    Bytes input = join(parts);
    for (uint8_t tag : {part::kFieldPrime, part::kCoefficientA, part::kCoefficientB, part::kGenerator, part::kOrder}) {
        append(input, domainOf(bits).at(tag));
    }
    return digest(hashOfCurve(bits), input);
}

// Number 1 makes the encryption key and 2 the MAC key; as a counter, 1 is the bytes 00 00 00 01.
// Late plus cards hash counter, secret and a length byte of 32, and use the whole digest. Other
// cards hash the secret before the counter and use a 16-byte key.
Bytes deriveKey(const Chip& chip, ByteView secret, uint8_t number) {
    constexpr uint8_t kLongKeySize = 32;
    constexpr uint8_t kShortKeySize = 16;
    const Bytes counter = bigEndian(number, 4);
    if (chip.isLatePlus()) return digest(Hash::Sha256, join({counter, secret, Bytes{kLongKeySize}}));
    return padded(digest(Hash::Sha256, join({secret, counter})), kShortKeySize);
}

Response chooseAgreement(Card& card, const Apdu& apdu) {
    // Called for its check alone, so that a card without the key refuses at the first step.
    cardKey(card);
    requireData(apdu, join({tlv(kAlgorithm, {kEcdh}), tlv(kPublicKey, {kDomainKeyId})}));
    return {};
}

Response agreeOnKeys(Card& card, const Apdu& apdu) {
    const uint16_t bits = cardKey(card).bits;
    const ByteView hostPoint = onlyValue(onlyValue(apdu.data, kAuthenticationData), kEphemeralKey);
    const EcPair ephemeral = generateEcPair(bits);
    const std::optional<Bytes> secret = ecdh(bits, ephemeral.scalar, hostPoint);
    require(secret.has_value(), sw::kWrongData, "the host's point is not on the curve");

    SecureChannel& channel = card.applet().channel;
    channel.encryptionKey = deriveKey(card.image.chip, *secret, 1);
    channel.macKey = deriveKey(card.image.chip, *secret, 2);
    // Parentheses make 15 zero bytes but braces make one byte of value 1, so the counter starts as
    // the 16-byte number 1.
    channel.counter = join({Bytes(kAesBlock - 1), Bytes{1}});
    // Both points are kept because the signatures of authenticateHost and authenticateCard cover
    // them; the ephemeral scalar is not stored.
    channel.hostEphemeral = copyOf(hostPoint);
    channel.cardEphemeral = ephemeral.point;
    return tlv(kAuthenticationData, tlv(kEphemeralKey, ephemeral.point));
}

Response chooseIssuer(Card&, const Apdu& apdu) {
    requireData(apdu, keyReference(kPublicKey, Bytes{kIssuerKeyId}));
    return {};
}

Response verifyCertificate(Card& card, const Apdu& apdu) {
    using namespace certificate;
    const uint16_t bits = cardKey(card).bits;
    TlvReader whole(apdu.data);
    const ByteView body = whole.take(kBody);
    const ByteView signature = whole.take(kSignature);
    whole.expectEnd();
    // The signature covers the body with its tag and length, which take has stripped, so they are
    // put back before hashing.
    require(ecdsaVerify(bits, card.image.issuerPoint, digest(hashOfCurve(bits), tlv(kBody, body)), signature),
            sw::kAuthenticationFailed, "the issuer did not sign the host's certificate");

    TlvReader fields(body);
    fields.take(kProfile);
    fields.take(kAuthority);
    const ByteView holder = fields.take(kHolder, kHostIdSize);
    TlvReader key(fields.take(kKey));
    require(equal(key.take(part::kCurveOid), domainOf(bits).at(part::kCurveOid)), sw::kWrongData,
            "the host's key is on another curve");
    // Copies, since these are views into the command's data and chooseHost and authenticateHost
    // need them in later commands.
    card.applet().channel.hostPoint = copyOf(key.take(part::kPoint));
    card.applet().channel.hostId = copyOf(holder);
    return {};
}

Response chooseHost(Card& card, const Apdu& apdu) {
    require(apdu.data == keyReference(kPublicKey, card.applet().channel.hostId), sw::kDataNotFound,
            "the host's identifier is not that of its certificate");
    return {};
}

Response authenticateHost(Card& card, const Apdu& apdu) {
    const uint16_t bits = cardKey(card).bits;
    SecureChannel& channel = card.applet().channel;
    const Bytes& random = card.applet().challenge;
    require(!random.empty(), sw::kConditionsNotSatisfied, "the command before was not GET CHALLENGE");
    Cursor in(apdu.data);
    require(equal(in.take(kHostIdSize), channel.hostId), sw::kWrongData, "another host's identifier");
    // authenticateCard hashes the mirror image: its own point and identifier, the other side's
    // random, then the other side's point.
    const Bytes hash = transcriptHash(bits, {channel.hostEphemeral, channel.hostId, random, channel.cardEphemeral});
    require(ecdsaVerify(bits, channel.hostPoint, hash, in.takeRest()), sw::kAuthenticationFailed,
            "the host's signature is wrong");
    channel.cardRandom = random;
    return {};
}

Response chooseCardKey(Card&, const Apdu& apdu) {
    requireData(apdu, keyReference(kPrivateKey, Bytes{kCardKeyId}));
    return {};
}

Response authenticateCard(Card& card, const Apdu& apdu) {
    requireDataSize(apdu, kRandomSize);
    const Key& key = cardKey(card);
    SecureChannel& channel = card.applet().channel;
    // Bytes 10 to 17 of the CPLC data, sent ahead of the signature because the host needs them to
    // rebuild the hash.
    const ByteView cardId = ByteView(card.image.chip.cplc).subspan(kCardIdOffset, kCardIdSize);
    const Bytes hash = transcriptHash(key.bits, {channel.cardEphemeral, cardId, apdu.data, channel.hostEphemeral});
    channel.nextCounter = join({channel.cardRandom, apdu.data});
    ++card.memory.sessionsOpened;
    return join({cardId, ecdsaSign(key.bits, key.privateParts.at(part::kScalar), hash)});
}

struct Step {
    Handshake reached;
    uint8_t ins;
    uint16_t p1p2;
    Response (*run)(Card&, const Apdu&);
};

// Entry n must reach the Handshake value n + 1, since that value is the index of the entry to run
// next. Three entries share the header of kSetAuthentication, so only the position tells them
// apart.
constexpr Step kSteps[] = {
    {Handshake::AgreementChosen, ins::kManageEnvironment, kSetAuthentication, chooseAgreement},
    {Handshake::KeysAgreed, ins::kGeneralAuthenticate, 0x0000, agreeOnKeys},
    {Handshake::IssuerChosen, ins::kManageEnvironment, 0x41B6, chooseIssuer},
    {Handshake::CertificateVerified, ins::kSecurityOperation, 0x00BE, verifyCertificate},
    {Handshake::HostChosen, ins::kManageEnvironment, kSetAuthentication, chooseHost},
    {Handshake::HostAuthenticated, ins::kExternalAuthenticate, 0x0000, authenticateHost},
    {Handshake::CardKeyChosen, ins::kManageEnvironment, kSetAuthentication, chooseCardKey},
    {Handshake::Complete, ins::kInternalAuthenticate, 0x0000, authenticateCard},
};

bool matches(const Step& step, const Apdu& apdu) {
    return apdu.cla == cla::kIso && apdu.ins == step.ins && apdu.p1p2() == step.p1p2;
}

}  // namespace

// Between key agreement and completion this claims every command, so that one out of order meets
// the refusal in continueHandshake. Otherwise only the opening header and the two authenticate
// instructions count, the latter with whatever parameters they carry.
bool isHandshakeCommand(const Card& card, const Apdu& apdu) {
    const SecureChannel& channel = card.applet().channel;
    if (channel.hasKeys() && channel.step != Handshake::Complete) return true;
    return matches(kSteps[0], apdu) || apdu.ins == ins::kGeneralAuthenticate || apdu.ins == ins::kInternalAuthenticate;
}

Response continueHandshake(Card& card, const Apdu& apdu) {
    SecureChannel& channel = card.applet().channel;
    // An unsecured opening command restarts the handshake from any stage, and the old channel is
    // gone even if the step then refuses. chooseHost and chooseCardKey have the same header, so
    // they are reached only by secured commands.
    if (!apdu.secure && matches(kSteps[0], apdu)) channel = {};
    // The challenge that authenticateHost needs is fetched here, between two steps, without
    // advancing the handshake.
    if (channel.step == Handshake::HostChosen && apdu.ins == ins::kGetChallenge) return getChallenge(card, apdu);

    // At AgreementChosen, value 1, the next entry is kSteps[1], agreeOnKeys. At Complete the index
    // equals the table's size and the bounds check refuses.
    const auto next = static_cast<size_t>(channel.step);
    require(next < std::size(kSteps) && matches(kSteps[next], apdu), sw::kSecurityNotSatisfied,
            "not the next step of the mutual authentication");
    Response response = kSteps[next].run(card, apdu);
    channel.step = kSteps[next].reached;
    return response;
}

}  // namespace sim
