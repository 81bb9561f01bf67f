// A session of secure messaging. The card has one at a time, so the contexts of a reader hand it on to each other.
#pragma once

#include "CRYPTO/cipher.h"
#include "windows/protected_buffer.h"

// Big-endian. Each command and each answer takes the next value.
using SendCounter = Secret<kAesBlockSize>;
using SessionKey = Secret<kAes256KeySize>;

struct SmKeys {
    SendCounter ssc = SendCounter::zeros();
    SessionKey kEnc;
    SessionKey kMac;
};

struct SmSession {
    bool isOnMA = false;           // commands are wrapped
    bool refreshingPins = false;   // the PIN states are being read anew, after an opening on demand
    bool answeredInPlain = false;  // the last wrapped command got a bare status word in place of its answer
    ProtectedBuffer ssc;
    ProtectedBuffer kEnc;
    ProtectedBuffer kMac;
};

// Switches the session off and destroys its keys and counter.
void smSessionEnd(SmSession& session);

VxResult nrv_setSMKeys(SmSession& session, const SmKeys& keys);
VxResult nrv_getSMKeys(const SmSession& session, SmKeys& keys);

// The two keys alone, for an exchange: its first step of the counter copies the counter in.
VxResult nrv_getSMSessionKeys(const SmSession& session, SmKeys& keys);

VxResult nrv_setSSC(SmSession& session, const SendCounter& ssc);

// Advances the session's counter, and copies it into `keys`. A counter that cannot be stored again ends the session.
VxResult nrv_incrementSSC(SmSession& session, SmKeys& keys);
