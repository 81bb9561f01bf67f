// The protection of one command and one answer under a session's keys: ISO 7816-4 secure messaging with AES.
#pragma once

#include "Norvane/sm_session.h"
#include "apdu/apdu.h"

using SmBlock = Secret<kAesBlockSize>;

// What one exchange works with: the session's counter and keys, copied out of protected memory, and the two keys
// imported into the provider once for every block of the command and its answer. It lives on the stack of the exchange
// and is wiped and destroyed when the exchange ends, so nothing of it outlasts one command.
struct SmExchangeKeys {
    SmKeys plain;
    AesKey enc;
    AesKey mac;
    SmBlock macSubkey;  // the first subkey of CMAC under the MAC key
};

// What of a command is protected besides its header.
struct SmCoverage {
    bool data = false;
    bool le = false;
};

// Fills `wrapped`, which has its header and no data yet, with the command's data objects, and sets its Le to the
// length of the protected answer; with `askMaxLe`, to the maximum.
VxResult SM_APDU_AES(SmExchangeKeys& keys, SmCoverage coverage, bool askMaxLe, const Apdu& apdu, Apdu& wrapped);

// Checks and deciphers the answer of `wrapped` into `apdu`, which stays without one on failure. A wrong MAC gives
// CKR_DEVICE_ERROR. A bare status word has no protection, and is passed on.
VxResult SM_RESP_AES(SmExchangeKeys& keys, const Apdu& wrapped, Apdu& apdu);
