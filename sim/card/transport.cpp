#include "card/transport.h"

#include <utility>

#include "card/applet.h"
#include "card/secure_messaging.h"
#include "net/service.h"

namespace sim {
namespace {

constexpr size_t kLongestCommand = 2048;
constexpr uint8_t kLeftoverSecureBit = 0x04;

bool isT0(const Card& card) {
    return card.image.chip.protocol == Protocol::T0;
}

void record(const Probe& probe, const Apdu& apdu, const Response& response, bool fromReader) {
    probe.commands.push_back({apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.data, apdu.secure, fromReader, response.data,
                              response.status, response.refusal});
}

// Turns the command into the plain one that the applet is to see.
void admit(Card& card, Apdu& apdu) {
    require((apdu.cla & ~(cla::kProprietary | cla::kSecure)) == 0, sw::kUnknownClass, "unknown class");
    if ((apdu.cla & cla::kSecure) == 0) {
        if (card.applet().channel.hasKeys()) card.applet().channel = {};
        return;
    }
    const Chip& chip = card.image.chip;
    require((apdu.cla & cla::kSecure) == cla::kSecure && !chip.isVirtual && chip.kind == CardKind::FileSystem,
            sw::kSecureMessagingUnsupported, "no such secure messaging on this card");
    require(card.applet().selected, sw::kUnknownClass, "the applet is not selected");
    apdu = unwrap(card.applet().channel, apdu);
}

Response perform(Card& card, const Apdu& apdu, const Probe& probe) {
    if (probe.forcedStatus) refuse(*probe.forcedStatus, "injected fault");
    Response response = card.image.chip.kind == CardKind::Net ? runNetCard(card, apdu) : runFileSystemCard(card, apdu);
    require(!apdu.secure || apdu.le == 0 || response.data.size() <= apdu.le, sw::kWrongLength, "Le is too small");
    return response;
}

Response execute(Card& card, Apdu apdu, const Probe& probe, bool fromReader) {
    card.applet().challenge = std::exchange(card.applet().newChallenge, {});
    Response response;
    try {
        admit(card, apdu);
        response = perform(card, apdu, probe);
    } catch (const Refusal& refusal) {
        response = refusal;
    }
    if (probe.alterAnswer) {
        Bytes bytes = response.encode();
        probe.alterAnswer(bytes);
        response = Response::decode(bytes);
    }
    record(probe, apdu, response, fromReader);
    if (probe.bare) return {{}, response.status};
    return apdu.secure ? wrap(card.applet().channel, apdu.ins, response) : response;
}

// Hands out up to `count` bytes, and keeps the rest for GET RESPONSE.
Response deliver(Card& card, Response whole, size_t count) {
    if (whole.data.size() <= count) return whole;
    const Bytes rest(whole.data.begin() + static_cast<ptrdiff_t>(count), whole.data.end());
    card.memory.undelivered = Response(rest, whole.status).encode();
    whole.data.resize(count);
    return {whole.data, static_cast<uint16_t>(sw::kMoreData | (rest.size() < kShortLeMax ? rest.size() : 0))};
}

Response askForRightLe(Card& card, const Apdu& apdu, const Response& whole) {
    const size_t size = std::min(whole.data.size(), kShortLeMax);
    // With the right Le a read does not run past the end of the file.
    card.memory.undelivered = Response(whole.data, whole.status == sw::kEndOfFile ? sw::kOk : whole.status).encode();
    card.memory.repeatHeader = apdu.header();
    return {{}, static_cast<uint16_t>(sw::kWrongLe | (size % kShortLeMax))};
}

Response answer(Card& card, const Apdu& apdu, const Response& whole) {
    if (whole.data.empty()) return whole;
    if (!isT0(card)) return apdu.le == 0 ? Response({}, whole.status) : deliver(card, whole, apdu.le);
    if (apdu.le == 0) return deliver(card, whole, 0);
    const bool mayComeInParts = apdu.ins == ins::kGetResponse || whole.data.size() > kShortLeMax;
    const bool leSuits = mayComeInParts ? apdu.le <= whole.data.size() : apdu.le == whole.data.size();
    return leSuits ? deliver(card, whole, apdu.le) : askForRightLe(card, apdu, whole);
}

Response getResponse(Card& card, const Apdu& apdu, const Bytes& undelivered, const Probe& probe) {
    const bool classSuits = apdu.cla == cla::kIso || (apdu.cla == kLeftoverSecureBit && !card.image.chip.isLatePlus());
    require(classSuits, sw::kUnknownClass, "wrong class for GET RESPONSE");
    requireParameters(apdu, 0);
    require(apdu.data.empty() && apdu.le != 0, sw::kWrongLength, "GET RESPONSE takes Le and no data");
    require(!undelivered.empty(), sw::kConditionsNotSatisfied, "there is no answer to fetch");
    if (probe.forcedStatus) refuse(*probe.forcedStatus, "injected fault");
    return answer(card, apdu, Response::decode(undelivered));
}

// Puts the earlier parts in front of the data; false while further parts are to come. Any other command breaks
// a chain off.
bool joinChain(Card& card, Apdu& apdu, const Bytes& header, const Bytes& earlier) {
    const bool more = (apdu.cla & ~(cla::kProprietary | cla::kSecure)) == cla::kChained;
    if (more) apdu.cla &= ~cla::kChained;
    if (header == apdu.header()) apdu.data = join({earlier, apdu.data});
    require(apdu.data.size() <= kLongestCommand, sw::kWrongLength, "the command is too long");
    if (!more) return true;
    // A part of another command comes between a challenge and its response as well as a whole one does.
    card.applet().newChallenge.clear();
    card.memory.chainHeader = apdu.header();
    card.memory.chainData = apdu.data;
    return false;
}

Response receive(Card& card, ByteView bytes, Apdu& apdu, const Probe& probe) {
    // Each of these is good for the very next exchange only.
    const Bytes undelivered = std::exchange(card.memory.undelivered, {});
    const Bytes repeatHeader = std::exchange(card.memory.repeatHeader, {});
    const Bytes chainHeader = std::exchange(card.memory.chainHeader, {});
    const Bytes chainData = std::exchange(card.memory.chainData, {});

    apdu = parseApdu(bytes);
    require(!isT0(card) || (!apdu.extended && (apdu.data.empty() || apdu.le == 0)), sw::kWrongLength,
            "T=0 has one length byte");
    if (apdu.ins == ins::kGetResponse) return getResponse(card, apdu, undelivered, probe);
    if (apdu.data.empty() && apdu.header() == repeatHeader && !probe.forcedStatus) {
        return answer(card, apdu, Response::decode(undelivered));
    }
    if (joinChain(card, apdu, chainHeader, chainData)) return answer(card, apdu, execute(card, apdu, probe, false));
    if (!probe.forcedStatus) return {};
    card.memory.chainHeader.clear();
    card.memory.chainData.clear();
    refuse(*probe.forcedStatus, "injected fault");
}

}  // namespace

Bytes transmit(Card& card, ByteView command, const Probe& probe) {
    Apdu apdu;
    try {
        return receive(card, command, apdu, probe).encode();
    } catch (const Refusal& refusal) {
        // Whatever the card could not even take in still stands between a challenge and its response.
        if (apdu.ins != ins::kGetResponse) card.applet().newChallenge.clear();
        const Response response = refusal;
        record(probe, apdu, response, false);
        return response.encode();
    }
}

Response transmitFromReader(Card& card, ByteView command, const Probe& probe) {
    return execute(card, parseApdu(command), probe, true);
}

}  // namespace sim
