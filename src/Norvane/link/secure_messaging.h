// One exchange with the card, protected when a session is on. A session that the command needs is opened first.
#pragma once

#include "Norvane/link/transmit.h"

// As apduExchange. Under secure messaging apdu.sw is the status word that the MAC covers.
VxResult nrvSmExchange(NrvContext& ctx, Sm mode, Apdu& apdu);
