// The frame around every card call. It guards against exceptions, logs, finds the token, holds the reader's slot
// mutex, brings the token up to date with the card, opens and closes the caches and maps the result. An entry point
// holds its own checks and work, and nothing else:
//
//     DWORD WINAPI CardDeleteContainer(CARD_DATA* card, BYTE index, DWORD reserved) {
//         return cardCall({kModule, __func__}, card, {logPtr("card", card), logInt("bContainerIndex", index)},
//                         [&](Token& token) { return deleteContainer(token, index, reserved); });
//     }
//
// The work finds token.card set, and token.model and token.md too unless it has asked to serve server mode.
#pragma once

#include <atomic>

#include "PKCS11/token/token.h"
#include "log/log.h"
#include "windows/caller_memory.h"

enum class CardUpdate : uint8_t {
    Usual,  // skipped for a remote caller when the settings ask for that
    Always,
    Never,  // nothing may reach the card first: it would void a pending challenge
};

struct EntryPoint {
    const char* module;
    const char* name;
    CardUpdate update = CardUpdate::Usual;
    bool servesServerMode = false;
    std::atomic<uint32_t>* lastResult = nullptr;  // receives the code that the caller gets
    // The card's cache file is withdrawn before the work, and written again only when the work succeeds.
    bool changesCard = false;
};

// The entry of a call whose work changes the card.
constexpr EntryPoint changingEntry(const char* module, const char* name, CardUpdate update = CardUpdate::Usual) {
    return {.module = module, .name = name, .update = update, .changesCard = true};
}

// The arguments are logged before anybody has checked them. These log what cannot be read as a null pointer.
LogItem logCallerText(const char* name, const char* text);
LogItem logCallerText(const char* name, const wchar_t* text);
LogItem logCallerSecret(const char* name, const BYTE* data, DWORD size);

using CardWork = VxResult (*)(Token& token, void* context);
DWORD runCardCall(const EntryPoint& entry, CARD_DATA* card, LogItems arguments, CardWork work, void* context);

template <typename Work>
DWORD cardCall(const EntryPoint& entry, CARD_DATA* card, LogItems arguments, Work work) {
    const auto call = [](Token& token, void* context) -> VxResult { return (*static_cast<Work*>(context))(token); };
    return runCardCall(entry, card, arguments, call, &work);
}

// The two halves of the frame, for the entry points that make and free the token. When cmEnter fails, nothing has
// begun. A card-state update that fails does not end a call: it shows as the failure of the work, if at all.
VxResult cmEnter(Token& token, CARD_DATA& card);
void cmLeave(Token& token, const char* function);

// Null for a record that is not bound.
Token* cmTokenOf(CARD_DATA* card);

// A file-system card with the role-3 challenge-response configuration. Role 3 and the administrator key are then not
// the caller's to use or change.
inline bool cmIsRestrictedConfig(const Token& token) {
    return tokenGetDeviceKind(token) == TokenKind::FileSystem && token.facts.role3ChallengeResponse;
}
