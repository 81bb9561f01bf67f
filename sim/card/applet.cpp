#include "card/applet.h"

#include "card/access.h"
#include "card/administrator.h"
#include "card/data_objects.h"
#include "card/files.h"
#include "card/key_store.h"
#include "card/key_use.h"
#include "card/mutual_authentication.h"
#include "card/pin_change.h"
#include "card/pin_verify.h"
#include "card/session_keys.h"

namespace sim {
namespace {

constexpr uint8_t kAppletName[] = {0xA0, 0x00, 0x00, 0x00, 0x18, 0x80, 0x00, 0x00, 0x00, 0x06, 0x62};
constexpr uint8_t kManagerName[] = {0xA0, 0x00, 0x00, 0x00, 0x18, 0x43, 0x4D, 0x00};
constexpr size_t kAppletCheckSize = 21;

Response selectApplication(Card& card, const Apdu& apdu) {
    const bool isApplet = equal(apdu.data, kAppletName);
    require(isApplet || apdu.data.empty() || equal(apdu.data, kManagerName), sw::kFileNotFound, "no such application");
    card.applet() = {.selected = isApplet, .selectRandom = randomBytes(4)};
    return {};
}

Response runCardManager(Card& card, const Apdu& apdu) {
    require(apdu.ins != ins::kSelect, sw::kWrongParameters, "the applet is not selected");
    require(apdu.ins == ins::kGetData && isManagerObject(apdu.p1p2()), sw::kUnknownInstruction,
            "the applet is not selected");
    return getManagerData(card, apdu);
}

// Until it is activated the applet tells nothing but the tries of its activation PIN.
[[noreturn]] void runInactiveApplet(const Card& card, const Apdu& apdu) {
    require(apdu.ins == ins::kVerifyOdd && apdu.p1p2() == kGlobalPinReference && apdu.data.empty(),
            sw::kUnknownInstruction, "the applet is not activated");
    refuse(sw::kTriesLeft | *card.image.chip.activationTries, "the applet is not activated");
}

Response checkApplet(Card& card, const Apdu& apdu) {
    requireParameters(apdu, 0);
    requireDataSize(apdu, 0);
    return padded(join({card.memory.resetRandom, card.applet().selectRandom}), kAppletCheckSize);
}

enum class Class : uint8_t { Iso, Proprietary, ProprietaryOnPlus, Either };

// What a card with full secure messaging does with the command in plain.
enum class InPlain : uint8_t { Refused, HandlerDecides };

struct Instruction {
    uint8_t ins;
    Class cla;
    InPlain inPlain;
    Response (*run)(Card&, const Apdu&);
};

constexpr Instruction kInstructions[] = {
    {ins::kCheckApplet, Class::Iso, InPlain::HandlerDecides, checkApplet},
    {ins::kGetData, Class::Iso, InPlain::HandlerDecides, getData},
    {ins::kGetDataOdd, Class::Iso, InPlain::HandlerDecides, getObject},
    {ins::kPutData, Class::Iso, InPlain::Refused, putObject},
    {ins::kSelect, Class::Iso, InPlain::HandlerDecides, selectFile},
    {ins::kReadBinary, Class::Iso, InPlain::HandlerDecides, readBinary},
    {ins::kUpdateBinary, Class::Iso, InPlain::Refused, updateBinary},
    {ins::kCreateFile, Class::Iso, InPlain::Refused, createFile},
    {ins::kDeleteFile, Class::Iso, InPlain::Refused, deleteFile},
    {ins::kVerify, Class::Iso, InPlain::HandlerDecides, verify},
    {ins::kVerifyOdd, Class::Iso, InPlain::HandlerDecides, verify},
    {ins::kChangeReference, Class::ProprietaryOnPlus, InPlain::Refused, changePin},
    {ins::kResetRetryCounter, Class::ProprietaryOnPlus, InPlain::Refused, unblockPin},
    {ins::kGetChallenge, Class::Either, InPlain::Refused, getChallenge},
    {ins::kExternalAuthenticate, Class::Iso, InPlain::HandlerDecides, externalAuthenticate},
    {ins::kGenerateKeyPair, Class::Iso, InPlain::Refused, generateKey},
    {ins::kDeleteKey, Class::Iso, InPlain::Refused, deleteKey},
    {ins::kManageEnvironment, Class::Iso, InPlain::Refused, chooseKey},
    {ins::kSecurityOperation, Class::Iso, InPlain::Refused, useKey},
    {ins::kSessionKey, Class::Proprietary, InPlain::Refused, manageSessionKey},
};

bool classSuits(Class wanted, const Chip& chip, uint8_t cla) {
    const bool proprietary = wanted == Class::Proprietary || (wanted == Class::ProprietaryOnPlus && chip.isPlus());
    return wanted == Class::Either || proprietary == (cla == cla::kProprietary);
}

}  // namespace

Response runFileSystemCard(Card& card, const Apdu& apdu) {
    const Chip& chip = card.image.chip;
    if (apdu.cla == cla::kIso && apdu.ins == ins::kSelect && apdu.p1p2() == kSelectByName) {
        return selectApplication(card, apdu);
    }
    if (!card.applet().selected) return runCardManager(card, apdu);
    if (chip.activationTries) runInactiveApplet(card, apdu);
    if (isHandshakeCommand(card, apdu)) return continueHandshake(card, apdu);

    const auto* instruction = std::ranges::find(kInstructions, apdu.ins, &Instruction::ins);
    require(instruction != std::end(kInstructions), sw::kUnknownInstruction, "unknown instruction");
    require(classSuits(instruction->cla, chip, apdu.cla), sw::kUnknownClass, "wrong class for this instruction");
    if (chip.fullSecureMessaging && instruction->inPlain == InPlain::Refused) requireSecureMessaging(card, apdu);
    return instruction->run(card, apdu);
}

}  // namespace sim
