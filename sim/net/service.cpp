#include "net/service.h"

#include <utility>

#include "card/pin_verify.h"
#include "net/methods.h"

namespace sim {
namespace {

constexpr uint8_t kInvocation[] = {0xD8, 0x00, 0x05, 0x6F, 0x00, 0xC0, 0x4B, 0x4E, 0x7F, 0xBD};
constexpr uint8_t kChunk[] = {0xD8, 0xFF, 0xFF};
constexpr uint8_t kServiceName[] = {'M', 'S', 'C', 'M'};
constexpr size_t kRequestHeaderSize = 18;
constexpr size_t kLongestRequest = 0x10000;
constexpr size_t kPadFieldSize = 8;

Result getVersion(Card& card, Arguments& in) {
    in.end();
    if (!card.image.chip.answers.versionText.empty()) return Result::text(card.image.chip.answers.versionText);
    const auto [major, minor, build, revision] = card.image.chip.applet;
    std::string text = std::to_string(major);
    for (uint8_t number : {minor, build, revision}) text += '.' + std::to_string(number);
    return Result::text(text);
}

Result getFreeMemory(Card& card, Arguments& in) {
    in.end();
    return Result::integer(card.image.freeMemory);
}

// Memory comes back at once on this card, so there is never anything to collect.
Result collectGarbage(Card&, Arguments& in) {
    in.end();
    return {};
}

struct Entry {
    uint16_t id;
    Method* method;
    bool needsVersion7 = false;
};

constexpr Entry kMethods[] = {
    {0xDEEC, getVersion},
    {0x1DB4, getFreeMemory},
    {0x3D38, collectGarbage},
    {0xA01B, net::getFileProperties},
    {0xE72B, net::getFiles},
    {0x744C, net::readFile},
    {0xF20E, net::writeFile},
    {0xBEF1, net::createFile},
    {0x6E2B, net::deleteFile},
    {0xACE9, net::createDirectory},
    {0x9135, net::deleteDirectory},
    {0xFA3B, net::getChallenge},
    {0x5177, net::authenticate},
    {0x9B0B, net::isAuthenticated},
    {0xC4E4, net::logOut},
    {0xBD7B, net::deauthenticate},
    {0x6D08, net::getTriesLeft},
    {0xFEAB, net::getTryLimit},
    {0x9967, net::changeAuthenticator},
    {0xE08A, net::changeReferenceData},
    {0x0234, net::createContainer},
    {0xF152, net::deleteContainer},
    {0x9B2E, net::getContainer},
    {0x279C, net::getContainerProperty},
    {0x98D1, net::setContainerProperty},
    {0x6144, net::privateKeyDecrypt},
    {0x5EE4, net::queryKeySizes},
    {0x00E5, net::queryFreeSpace},
    {0x8187, net::getCardProperty},
    {0xB0E4, net::setCardProperty},
    {0x808C, net::importSessionKey, true},
    {0xC9AF, net::getKeyProperty, true},
    {0x7DF3, net::setKeyProperty, true},
    {0xF7E0, net::processEncryptedData, true},
    {0xA148, net::destroySessionKey, true},
};

bool startsWith(ByteView bytes, ByteView prefix) {
    return bytes.size() >= prefix.size() && equal(bytes.first(prefix.size()), prefix);
}

Response invoke(Card& card, ByteView request) {
    Cursor in(request);
    require(equal(in.take(std::size(kInvocation)), kInvocation), sw::kWrongData, "not an invocation");
    const uint32_t id = fromBigEndian(in.take(2));
    require(equal(in.take(fromBigEndian(in.take(2))), kServiceName), sw::kFileNotFound, "no such service");
    try {
        const auto* entry = std::ranges::find(kMethods, id, &Entry::id);
        require(entry != std::end(kMethods) && (!entry->needsVersion7 || isVersion7(card)), sw::kFunctionUnsupported,
                "no such method");
        Arguments arguments(in.takeRest());
        return encodeResult(card, entry->method(card, arguments));
    } catch (const Refusal& refusal) {
        Response response(encodeException(card, refusal));
        response.refusal = refusal.reason;
        return response;
    }
}

// Both numbers of a chunk leave the request's header out: the first chunk gives the total, the others their offset.
Response takeChunk(Card& card, Bytes request, ByteView chunk) {
    AppletMemory& memory = card.applet();
    Cursor in(chunk.subspan(std::size(kChunk)));
    const size_t position = kRequestHeaderSize + fromBigEndian(in.take(4));
    const size_t size = fromBigEndian(in.take(4));
    if (in.size() == kRequestHeaderSize + size) {
        require(position <= kLongestRequest, sw::kOutOfMemory, "the request is too long");
        request.clear();
        memory.requestSize = position;
    } else {
        require(in.size() == size && position == request.size(), sw::kWrongData, "not the chunk that is due");
    }
    append(request, in.takeRest());
    require(request.size() <= memory.requestSize, sw::kWrongData, "the chunks are longer than the request");
    if (request.size() == memory.requestSize) return invoke(card, request);
    // The chunks of one call are one command: a challenge before them is still the one before the call.
    memory.newChallenge = memory.challenge;
    memory.partialRequest = std::move(request);
    return {};
}

Response verifyFromPad(Card& card, const Apdu& apdu) {
    require(card.applet().selected, sw::kUnknownInstruction, "the service is not selected");
    require(apdu.p1 == 0, sw::kWrongParameters, "unknown P1");
    require(card.image.pins.contains(apdu.p2) && apdu.p2 != kAdministrator, sw::kDataNotFound, "no such PIN");
    requireDataSize(apdu, kPadFieldSize);
    presentPin(card, apdu.p2, withoutTrailing(apdu.data, kPadFiller));
    return {};
}

}  // namespace

Response runNetCard(Card& card, const Apdu& apdu) {
    AppletMemory& memory = card.applet();
    Bytes partialRequest = std::exchange(memory.partialRequest, {});
    require(apdu.cla == (apdu.ins == ins::kInvoke ? cla::kProprietary : cla::kIso), sw::kUnknownClass, "wrong class");
    switch (apdu.ins) {
        case ins::kInvoke:
            requireParameters(apdu, 0);
            if (startsWith(apdu.data, kChunk)) return takeChunk(card, std::move(partialRequest), apdu.data);
            return invoke(card, apdu.data);
        case ins::kSelect:
            requireParameters(apdu, kSelectByName);
            require(equal(apdu.data, kServiceName), sw::kFileNotFound, "no such service");
            memory.selected = true;
            return {};
        case ins::kVerify: return verifyFromPad(card, apdu);
        default: refuse(sw::kUnknownInstruction, "unknown instruction");
    }
}

}  // namespace sim
