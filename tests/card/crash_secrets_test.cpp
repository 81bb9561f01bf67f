// A crash in the middle of a call that holds a PIN or a key leaves its files in the log folder, which every user of the
// machine can list. Nothing that other users may read holds the secret.
#include <aclapi.h>
#include <dbghelp.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "card/rsa_keys.h"
#include "support/card_test.h"
#include "support/files.h"
#include "support/patch.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testing::ExitedWithCode;

// Both hooks that crash the call raise this code, whether at a command or at an allocation.
constexpr DWORD kCallerFault = 0xE0C0FFEE;
const Bytes kUserPin = ascii("24681357");
const Bytes kNewPin = ascii("97531864");

fs::path secretsFile() {
    return sandboxFolder() / "secrets-of-the-call";
}

// What the commands of the call carried, or the card answered, is kept where the test finds it after the crash.
void keepSecret(const uint8_t* bytes, size_t size) {
    // A record is one length byte and then the bytes, so it can hold at most 255 of them. The
    // stream is a temporary that closes at the end of the statement, so the record is in the file
    // before the caller goes on to raise.
    std::ofstream(secretsFile(), std::ios::binary | std::ios::app)
        << static_cast<char>(size) << std::string(bytes, bytes + size);
}

std::vector<Bytes> keptSecrets() {
    std::vector<Bytes> secrets;
    const Bytes all = readBytes(secretsFile());
    // Steps over one record at a time: a record of 8 bytes at offset 0 puts the next one at offset
    // 9. A record of length 0 gives an empty secret, which holds() never finds.
    for (size_t at = 0; at < all.size(); at += 1 + all[at])
        secrets.emplace_back(all.begin() + at + 1, all.begin() + at + 1 + all[at]);
    return secrets;
}

// Armed for one call: commands with one of these instructions are the ones that carry its secret.
struct Arming {
    // Compared with the second byte of each command.
    std::vector<uint8_t> instructions;
    bool raiseAtCommand = false;  // else the caller's allocation callback raises
    bool keepAnswers = false;     // the card's answers count among the secrets
};
Arming armed;
bool isArmed = false;

using Transmit = decltype(&SCardTransmit);
// Null until the test fills it in from the patch; watchTransmit calls through it without a check.
Transmit realTransmit = nullptr;

// Stands in for SCardTransmit and passes every command on, except one at which it raises. What a
// command carries is kept before the raise, because nothing after it runs in the crashing call.
LONG WINAPI watchTransmit(SCARDHANDLE card, LPCSCARD_IO_REQUEST sendPci, LPCBYTE command, DWORD commandLength,
                          LPSCARD_IO_REQUEST receivePci, LPBYTE answer, LPDWORD answerLength) {
    // Four header bytes and a length byte make five, so only a longer command has data to keep.
    const bool carries = isArmed && commandLength > 5 && std::ranges::count(armed.instructions, command[1]) > 0;
    if (carries) keepSecret(command + 5, command[4]);
    if (carries && armed.raiseAtCommand) RaiseException(kCallerFault, 0, 0, nullptr);
    const LONG result = realTransmit(card, sendPci, command, commandLength, receivePci, answer, answerLength);
    // The last two bytes of an answer are the card's status. An answer of just those two has no
    // data and is not kept.
    if (carries && armed.keepAnswers && result == SCARD_S_SUCCESS && *answerLength > 2) {
        keepSecret(answer, *answerLength - 2);
    }
    return result;
}

void* WINAPI raisingAlloc(SIZE_T) {
    RaiseException(kCallerFault, 0, 0, nullptr);
    return nullptr;
}

// Takes what a normal dump takes of the crashing thread: its stack, from where the writer runs to the stack's base.
BOOL WINAPI writeStackDump(HANDLE, DWORD, HANDLE file, MINIDUMP_TYPE, MINIDUMP_EXCEPTION_INFORMATION*, void*, void*) {
    // The stack grows downwards, so the bytes from this frame up to the base include the frames of
    // all the functions that led here, with whatever they left in their buffers.
    const auto* top = static_cast<const uint8_t*>(__builtin_frame_address(0));
    const auto* base = static_cast<const uint8_t*>(reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackBase);
    DWORD written = 0;
    return WriteFile(file, top, static_cast<DWORD>(base - top), &written, nullptr);
}

// Answers at once, so that the crashing process does not wait for somebody to press a button.
int WINAPI noMessageBox(HWND, const char*, const char*, UINT) {
    return IDOK;
}

bool isTrustedSid(PSID sid) {
    HANDLE token = nullptr;
    // The token's user structure is followed by the SID that it points at, both in this buffer.
    // The buffer must therefore outlive the EqualSid call below.
    alignas(TOKEN_USER) std::array<uint8_t, 256> room{};
    DWORD size = 0;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    GetTokenInformation(token, TokenUser, room.data(), room.size(), &size);
    CloseHandle(token);
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           EqualSid(sid, reinterpret_cast<TOKEN_USER*>(room.data())->User.Sid);
}

// Whether the file's access list lets anybody but the process's user, the system and the administrators read it.
bool othersMayRead(const fs::path& file) {
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                              &list, nullptr, &descriptor);
    EXPECT_EQ(error, ERROR_SUCCESS) << file;
    // A file without an access list is open to everybody, so a null list counts as readable. An
    // empty list grants nothing, and the loop then leaves this false.
    bool others = list == nullptr;
    for (DWORD index = 0; list != nullptr && index < list->AceCount; ++index) {
        void* entry = nullptr;
        GetAce(list, index, &entry);
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // Any one of these rights is enough to read the content. Full access to a file includes
        // FILE_READ_DATA, so it is caught as well.
        const bool reads = (ace->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
        // Entries that deny are passed over and not weighed against those that allow, so the
        // answer leans towards reporting a file as readable.
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && reads &&
            !isTrustedSid(const_cast<DWORD*>(&ace->SidStart))) {
            others = true;
        }
    }
    // The list lies inside the descriptor, so the descriptor is freed only after the loop has
    // finished with the entries.
    LocalFree(descriptor);
    return others;
}

// An empty needle would match at the start of any content, so it counts as not found.
bool holds(const Bytes& haystack, const Bytes& needle) {
    return !needle.empty() && std::ranges::search(haystack, needle).begin() != haystack.end();
}

// One row of the test. The optional preparation runs before the arming, so its commands are
// neither kept nor made to crash.
struct SecretCall {
    const char* name;
    Arming arming;
    std::function<void(Provider&)> prepare;
    std::function<void(Provider&)> call;
};

DWORD sizeOf(const Bytes& bytes) {
    return static_cast<DWORD>(bytes.size());
}

// Takes the PINs by value because the card function wants pointers to writable bytes, while the
// callers pass constants.
Code changePin(Provider& provider, PIN_ID target, DWORD flags, PIN_ID by, Bytes proof, Bytes value) {
    DWORD attempts = 0;
    return provider.call(&CARD_DATA::pfnCardChangeAuthenticatorEx, flags, by, proof.data(), sizeOf(proof), target,
                         value.data(), sizeOf(value), 0, &attempts);
}

const SecretCall kCalls[] = {
    {"SessionPin",
     {.instructions = {0x20, 0x21}, .keepAnswers = true},
     {},
     [](Provider& provider) {
         BYTE* session = nullptr;
         DWORD size = 0;
         Bytes pin = kUserPin;
         // This row does not raise at a command, so the crash comes when the driver asks
         // pfnCspAlloc for memory. By then the card has answered, and the answers that were kept
         // count as secrets too.
         provider.call(&CARD_DATA::pfnCardAuthenticateEx, ROLE_USER, CARD_AUTHENTICATE_GENERATE_SESSION_PIN, pin.data(),
                       sizeOf(pin), &session, &size, nullptr);
     }},
    {"PinChange",
     {.instructions = {0x20, 0x24}, .raiseAtCommand = true},
     {},
     [](Provider& provider) {
         changePin(provider, ROLE_USER, PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, kUserPin, kNewPin);
     }},
    {"Unblock",
     {.instructions = {0x2C, 0x24}, .raiseAtCommand = true},
     [](Provider& provider) {
         // The results are dropped, since these logins merely bring the card into the state that
         // the unblocking starts from.
         for (int i = 0; i < 5; ++i) (void)provider.login(ROLE_USER, ascii("11112222"));
     },
     [](Provider& provider) {
         // The response depends on a challenge from the card, so it has to be worked out within
         // the call itself.
         const Bytes response = provider.challengeResponse(sim::initialPin(sim::kAdministrator)).value();
         changePin(provider, ROLE_USER, PIN_CHANGE_FLAG_UNBLOCK, ROLE_ADMIN, response, kNewPin);
     }},
    {"AdministratorResponse",
     {.instructions = {0x82}, .raiseAtCommand = true},
     {},
     [](Provider& provider) { (void)provider.login(ROLE_ADMIN); }},
    {"KeyImport",
     {.instructions = {0xDB}, .raiseAtCommand = true},
     [](Provider& provider) { ASSERT_EQ(provider.login(ROLE_USER), kOk); },
     [](Provider& provider) {
         Bytes blob = makePrivateBlob(2048, false).privateBlob;
         provider.call(&CARD_DATA::pfnCardCreateContainer, 2, CARD_CREATE_CONTAINER_KEY_IMPORT, 0, 0, blob.data());
     }},
};

class CrashSecrets : public CardTest, public testing::WithParamInterface<SecretCall> {
protected:
    // Bound before the DLL binds the reader's library, which it does when it is loaded.
    ExportPatch transmit{"winscard.dll", "SCardTransmit", watchTransmit};
    // Puts the raw stack in the dump file, which the test can then search byte by byte.
    ExportPatch dump{"dbghelp.dll", "MiniDumpWriteDump", writeStackDump};
};

TEST_P(CrashSecrets, LeaveNoSecretWhereOthersReadIt) {
    // Comes before bind, as a command sent through the patch would otherwise call a null pointer.
    realTransmit = transmit.original<std::remove_pointer_t<Transmit>>();
    bind(sim::Variant::plus());
    const SecretCall& call = GetParam();
    if (call.prepare) call.prepare(*provider);
    // Comes after bind, because GetModuleHandleW finds a module only once it is loaded.
    const ImportPatch box("MessageBoxA", noMessageBox, GetModuleHandleW(checkedDllPath().c_str()));

    // The statement runs in a child process, so the arming and the crash do not touch this one.
    // That is also why the secrets travel through a file and not through memory. The empty pattern
    // accepts whatever the child prints.
    EXPECT_EXIT(
        {
            armed = call.arming;
            isArmed = true;
            if (!armed.raiseAtCommand) provider->card.pfnCspAlloc = raisingAlloc;
            call.call(*provider);
        },
        ExitedWithCode(-1), "");

    const std::vector<Bytes> secrets = keptSecrets();
    // Without a kept secret the searches below would pass without having looked for anything.
    ASSERT_FALSE(secrets.empty());
    bool dumped = false;
    for (const auto& entry : fs::recursive_directory_iterator(sandboxFolder())) {
        // The test's own record holds the secrets in the clear and would fail the check.
        if (!entry.is_regular_file() || entry.path() == secretsFile()) continue;
        const std::string name = entry.path().filename().string();
        // Files with this prefix must be closed to others even if no secret is found in them.
        const bool report = name.starts_with("kvl_");
        if (report) EXPECT_FALSE(othersMayRead(entry.path())) << name;
        const Bytes content = readBytes(entry.path());
        if (name.ends_with(".dmp")) {
            dumped = true;
            // The secret was on the stack: only the file's access keeps it from others.
            if (call.arming.raiseAtCommand) {
                EXPECT_TRUE(std::ranges::any_of(secrets, [&](const Bytes& s) { return holds(content, s); }));
            }
        }
        // A file that others cannot read may hold a secret; from here on the content of the open
        // ones is searched.
        if (!othersMayRead(entry.path())) continue;
        for (const Bytes& secret : secrets) EXPECT_FALSE(holds(content, secret)) << name << " holds " << toHex(secret);
    }
    // Fails if the crash left no dump, since the checks on dumps in the loop would then never have
    // run.
    EXPECT_TRUE(dumped);
}

INSTANTIATE_TEST_SUITE_P(, CrashSecrets, testing::ValuesIn(kCalls),
                         [](const testing::TestParamInfo<SecretCall>& info) { return std::string(info.param.name); });

}  // namespace
