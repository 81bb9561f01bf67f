// The reader's pin pad: the holder types the PIN on the reader, which builds the card's command around it. A reader
// that cannot be asked has no pin pad.
#pragma once

#include <optional>

#include "Norvane/context.h"
#include "Norvane/pin/card_balloon.h"
#include "Norvane/pin/pin_value.h"
#include "apdu/status_word.h"

bool nrv_ppadCanVerify(NrvContext& ctx);
bool nrv_ppadCanModify(NrvContext& ctx);  // also verifies

// VERIFY with the PIN typed on the pad, P1 as given; success marks the role logged in. No PIN in time is
// CKR_PIN_INVALID, a cancel CKR_FUNCTION_CANCELED, and a reader whose driver gave up CKR_DEVICE_REMOVED.
VxResult nrv_ppadVerify_int(NrvContext& ctx, NrvRole role, uint8_t p1);
VxResult nrv_ppadVerify(NrvContext& ctx, NrvRole role);

// A change with the old and the new PIN typed, or an unblock: by PUK with both typed, or with `onlyNewPin` by the
// administrator, who is logged in already. Success marks the role logged in and starts its PIN's validity anew.
VxResult nrv_ppadModify(NrvContext& ctx, NrvRole role, bool forUnblock, bool onlyNewPin);

// The two steps around the VERIFY that makes a session value: the host's random bytes, then the card's value.
enum class SessionStep : uint8_t { Offer = 0xFB, Collect = 0xFD };
using SessionRandom = Secret<kMsSessionSize>;

// `value` is filled by Collect alone.
VxResult nrv_ppadVerifyMS_step(NrvContext& ctx, NrvRole role, SessionStep step, const SessionRandom& random,
                               SessionPin* value);

// The session login on the pad, for a caller with `room` bytes for the value. Where the card gives no session value
// (the .NET card, and unless "SimulateSessionPin" is cleared every role but the user) the value is the 20-byte mark of
// a pad login: 19 bytes FF and the role. Too little room is VXR_GENERAL.
inline constexpr size_t kPadSessionMarkSize = 20;
VxResult nrv_ppadVerifyMS(NrvContext& ctx, NrvRole role, size_t room, SessionPin& value);

// Whether `value` is the mark of a pad login for the role.
bool nrv_isPadSessionMark(ByteView value, NrvRole role);

VxResult nrv_ppadStatusToError(const NrvContext& ctx, Sw sw);

// Forgets what is known of the reader and asks it again: after VXR_FAILED from the pad, which may be another reader
// under the same name.
VxResult nrv_ppadReadReaderAgain(NrvContext& ctx);

// The login on the pad, with one more try after the reader is asked again. The user of a file-system card gets a
// session value, which is kept as the role's session PIN.
VxResult nrv_ppadLogin(NrvContext& ctx, NrvRole role);

// nrv_ppadVerify and nrv_ppadVerifyMS, with one more try after the reader is asked again.
VxResult nrv_ppadPlainLogin(NrvContext& ctx, NrvRole role);
VxResult nrv_ppadSessionLogin(NrvContext& ctx, NrvRole role, size_t room, SessionPin& value);

// The companion service's balloons that tell the holder to use the pad, shown while "PinPadNotify" is 1.
inline constexpr uint32_t kBalloonPinPadLogin = 40071;
inline constexpr uint32_t kBalloonPinPadChange = 40073;
inline constexpr uint32_t kBalloonPinPadUnblock = 40075;
void nrv_ppadShowBalloon(NrvContext& ctx, uint32_t titleId, std::optional<CardBalloon>& balloon);
