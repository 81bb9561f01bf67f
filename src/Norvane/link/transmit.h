// The engine's one door to the card:
//
//     Apdu apdu = nrvCommand(ctx, Ins::GetData, 0xDF, 0x30, kLeMax);
//     VX_TRY(log, nrvApduSend(ctx, Sm::Case2, apdu));
//     parse(apdu.answer());
//
// It selects the applet first, applies secure messaging, and repairs a lost session or a lost applet by one retry; a
// command that spends a try is never sent twice.
#pragma once

#include "apdu/apdu.h"

struct NrvContext;

// How a command travels: its ISO case, which decides what secure messaging protects, and any of the options. The case
// is the applet's idea of the command, which need not be what its data and Le suggest.
enum class Sm : uint32_t {
    DerivedCase = 0,     // by the command's data and Le
    Case1 = 0x01010001,  // no data, no Le
    Case2 = 0x01010002,  // Le
    Case3 = 0x01010003,  // data
    Case4 = 0x01010004,  // data and Le

    NoRepair = 0x20000000,  // neither the applet nor the session is restored for this command
    NoOpen = 0x40000000,    // protected only when a session is on already
    Required = 0x80000000,  // a missing session is opened, whatever the card's configuration

    Plain = 0x7FFFFFFF,  // SM_NOSM: unprotected and unrepaired, and it ends any session. Stands alone.
};
VX_FLAG_SET(Sm);

// The flags with which this card's commands are made.
ApduFlags nrvApduChannelMode(const NrvContext& ctx);

// A command with the card's class byte. For a proprietary one, follow it with `apdu.cla |= kClaProprietary`.
Apdu nrvCommand(const NrvContext& ctx, Ins ins, uint8_t p1, uint8_t p2, int32_t le = kLeNone);

// The result is the status word, mapped by apduStatusToError. apdu.sw holds the word, or Sw::None when none came.
VxResult nrvApduSend(NrvContext& ctx, Sm mode, Apdu& apdu);

// The same without the mapping: success says only that the card answered, and apdu.sw says what.
VxResult nrvApduTransmit(NrvContext& ctx, Sm mode, Apdu& apdu);

// VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER and EXTERNAL AUTHENTICATE with their data: a protected one whose
// answer is lost is not sent again, and nrvApduTransmit answers VXR_ANSWER_LOST.
bool nrvSpendsTry(const Apdu& apdu);

// Whether a protected command got a bare status word in place of its wrapped answer, one that is no verdict on a
// credential: the card may have run the command or not.
bool nrvAnsweredInPlain(const NrvContext& ctx, const Apdu& apdu);

// Resets the card, letting go of the slot mutex meanwhile.
VxResult nrv_resetSlot(NrvContext& ctx);

// Whether this result of a transmission means that somebody reset the card, or that its answer was lost.
bool nrvIsCardReset(VxResult result);
