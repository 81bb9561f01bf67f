// The keyed half of secure messaging that needs no card and no log: the MAC of a command or an answer, and the opening
// of a protected answer.
#pragma once

#include "Norvane/link/sm_cipher.h"
#include "TOOL/base/byte_writer.h"

inline constexpr uint8_t kSmPaddingMark = 0x80;

// The padding is at least one byte.
constexpr size_t smPaddedSize(size_t size) {
    return (size / kAesBlockSize + 1) * kAesBlockSize;
}

void smPad(ByteWriter& out);

// Imports the keys of `keys.plain`, and works out the MAC's subkey.
[[nodiscard]] VxResult smImportKeys(SmExchangeKeys& keys);

// The block that the counter enciphers into.
VxResult smEncryptBlock(AesKey& key, ByteView in, SmBlock& out);

// Covers the counter, the header of `command` when there is one, and the data objects. This is not quite CMAC: the
// card masks the last block with the first subkey even when that block was padded.
VxResult SM_AES_MAC(SmExchangeKeys& keys, const Apdu* command, ByteView objects, SmBlock& mac);

// Where the opening of an answer failed, for the caller to report.
enum class SmOpenFault : uint8_t { None, Signature, Mac };

// SM_RESP_AES without its log, into an `apdu` that has no answer yet.
VxResult smOpenAnswer(SmExchangeKeys& keys, const Apdu& wrapped, Apdu& apdu, SmOpenFault& fault);
