// Stands where a smart-card provider of Windows stands: it loads the DLL, connects to a reader, supplies the callbacks
// and holds one acquired context.
//
//     Provider provider(*reader);
//     ASSERT_EQ(provider.acquire(), kOk);
//     EXPECT_EQ(provider.call(&CARD_DATA::pfnCardDeleteContainer, 0, 0), SCARD_W_SECURITY_VIOLATION);
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/connection.h"
#include "sim/simulator.h"
#include "support/bytes.h"
#include "windows/minidriver.h"

// A Windows code. It compares with Windows' constants whatever their sign, and prints in hexadecimal.
struct Code {
    DWORD value = 0;

    bool operator==(const Code&) const = default;
    bool operator==(std::integral auto other) const { return value == static_cast<DWORD>(other); }
};

std::ostream& operator<<(std::ostream& out, Code code);

inline constexpr Code kOk{ERROR_SUCCESS};

// What a call gave. Taking the value of one that failed throws, which fails the test.
template <typename T>
struct Outcome {
    Code code;
    T result{};

    T value() const;
};

[[noreturn]] void throwFailedCall(Code code);

template <typename T>
T Outcome<T>::value() const {
    if (code != kOk) throwFailedCall(code);
    return result;
}

// The export of the DLL under test, which is loaded at the first call.
PFN_CARD_ACQUIRE_CONTEXT loadedDriver();

// How many blocks of the allocation callback have not been freed, in the whole process.
size_t cspBlocksInUse();

// Makes the nth allocation from now fail.
void failCspAllocation(size_t nth);

class Provider : Pinned {
public:
    // Without a reader, for server mode.
    explicit Provider(PFN_CARD_ACQUIRE_CONTEXT driver = loadedDriver());
    // The reader must outlive the provider.
    explicit Provider(const sim::Reader& reader, PFN_CARD_ACQUIRE_CONTEXT driver = loadedDriver());
    ~Provider();

    Code acquire(DWORD flags = 0);
    Code release();

    // Any operation of the table, with the arguments behind the record.
    template <typename... Parameters>
    Code call(DWORD (WINAPI* CARD_DATA::*operation)(CARD_DATA*, Parameters...),
              std::type_identity_t<Parameters>... arguments) {
        const bool began = beginTransaction();
        const Code code{(card.*operation)(&card, arguments...)};
        if (began) endTransaction();
        return code;
    }

    // Copies a buffer that the driver handed out, and frees it.
    Bytes take(void* block, size_t size) const;

    // The everyday calls. The root directory is "".
    Outcome<DWORD> login(PIN_ID pinId, const Bytes& pin);  // gives the attempts that remain
    Code login(PIN_ID pinId = ROLE_USER);                  // with the PIN, or the key, that a new card has
    Outcome<Bytes> challengeResponse(const Bytes& administratorKey);
    Code logout(PIN_SET pins = PIN_SET_ALL_ROLES);
    Code createFile(std::string directory, std::string name, DWORD size = 0,
                    CARD_FILE_ACCESS_CONDITION access = EveryoneReadUserWriteAc);
    Outcome<Bytes> readFile(std::string directory, std::string name);
    Code writeFile(std::string directory, std::string name, Bytes content);
    Code deleteFile(std::string directory, std::string name);
    Outcome<std::vector<std::string>> listFiles(std::string directory);
    Outcome<Bytes> getProperty(const wchar_t* name, DWORD flags = 0, size_t room = 256);
    Code setProperty(const wchar_t* name, Bytes value, DWORD flags = 0);
    Code generateKey(BYTE container, DWORD keySpec, DWORD bits = 0, PIN_ID pinId = ROLE_USER);
    Outcome<Bytes> sign(BYTE container, DWORD keySpec, Bytes sha256);  // as the driver gives it

    // Filled in for version 7. A test may change it before it acquires.
    CARD_DATA card{};

    std::optional<sim::Connection> connection;

    // Like Windows, the provider makes each call inside a transaction, and first reconnects to a card that was reset.
    bool usesTransactions = true;

private:
    bool beginTransaction();
    void endTransaction() const;

    PFN_CARD_ACQUIRE_CONTEXT driver_;
    const sim::Reader* reader_ = nullptr;  // outlives the provider
    Bytes atr_;
    std::wstring cardName_ = L"Norvane";
};
