// What a card gives only after a login must never reach the card caches that the driver keeps in files, which every
// process and every account of the machine may read. Each provider takes note of what its card guards; at the end of
// each test a listener searches every cache file in the sandbox for those bytes.
#pragma once

#include <gtest/gtest.h>

#include "sim/card_image.h"

// Takes note of the values that this card gives only after a login, or to nobody: the contents of such files, the
// card properties that need a login, the private parts of keys. Values too short or too plain to be told apart from
// other bytes are left out, and so are values that the card also gives to anybody.
void noteGuardedValues(const sim::CardImage& card);

// The listener that searches the cache files after each test. The test program's main appends it after the sandbox's
// own, so that it runs before the sandbox is emptied.
testing::TestEventListener* newGuardedCacheCheck();
