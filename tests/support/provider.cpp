#include "support/provider.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <sstream>

#include "support/files.h"
#include "support/padding.h"
#include "support/sandbox.h"
#include "support/win32_error.h"

namespace {

std::atomic<size_t> blocksInUse = 0;
std::atomic<size_t> allocationsUntilFailure = 0;

void* WINAPI cspAlloc(SIZE_T size) {
    if (allocationsUntilFailure != 0 && --allocationsUntilFailure == 0) return nullptr;
    ++blocksInUse;
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void* WINAPI cspReAlloc(void* block, SIZE_T size) {
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void WINAPI cspFree(void* block) {
    --blocksInUse;
    HeapFree(GetProcessHeap(), 0, block);
}

// Like Windows' own, it answers in CryptoAPI's byte order.
DWORD WINAPI cspPadData(CARD_SIGNING_INFO* info, DWORD width, DWORD* size, BYTE** padded) {
    const std::optional<Bytes> block = padForSigning(*info, width);
    if (!block) return static_cast<DWORD>(NTE_BAD_ALGID);
    *padded = static_cast<BYTE*>(cspAlloc(width));
    if (*padded == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    std::reverse_copy(block->begin(), block->end(), *padded);
    *size = width;
    return ERROR_SUCCESS;
}

char* directoryArgument(std::string& directory) {
    return directory.empty() ? nullptr : directory.data();
}

DWORD sizeOf(const Bytes& bytes) {
    return static_cast<DWORD>(bytes.size());
}

Bytes encryptBlock(const Bytes& key, const Bytes& block) {
    const Unique<EVP_CIPHER_CTX*, EVP_CIPHER_CTX_free> cipher(EVP_CIPHER_CTX_new());
    Bytes encrypted(block.size());
    int size = 0;
    EVP_EncryptInit(cipher.get(), EVP_des_ede3_ecb(), key.data(), nullptr);
    EVP_EncryptUpdate(cipher.get(), encrypted.data(), &size, block.data(), static_cast<int>(block.size()));
    return encrypted;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, Code code) {
    return out << "0x" << std::hex << std::uppercase << code.value << std::dec;
}

void throwFailedCall(Code code) {
    std::ostringstream text;
    text << "the card call failed with " << code;
    throw std::runtime_error(text.str());
}

PFN_CARD_ACQUIRE_CONTEXT loadedDriver() {
    static const PFN_CARD_ACQUIRE_CONTEXT entry = [] {
        const HMODULE library = LoadLibraryW(checkedDllPath().c_str());
        PFN_CARD_ACQUIRE_CONTEXT found = nullptr;
        requireSuccess(library != nullptr && resolveExport(library, "CardAcquireContext", found), "loading the DLL");
        keepAttachedFolders();
        return found;
    }();
    return entry;
}

size_t cspBlocksInUse() {
    return blocksInUse;
}

void failCspAllocation(size_t nth) {
    allocationsUntilFailure = nth;
}

Provider::Provider(PFN_CARD_ACQUIRE_CONTEXT driver) : driver_(driver) {
    card.dwVersion = CARD_DATA_CURRENT_VERSION;
    card.pfnCspAlloc = cspAlloc;
    card.pfnCspReAlloc = cspReAlloc;
    card.pfnCspFree = cspFree;
    card.pfnCspPadData = cspPadData;
}

Provider::Provider(const sim::Reader& reader, PFN_CARD_ACQUIRE_CONTEXT driver) : Provider(driver) {
    connection.emplace(reader);
    atr_ = connection->atr();
    card.pbAtr = atr_.data();
    card.cbAtr = sizeOf(atr_);
    card.pwszCardName = cardName_.data();
    card.hSCardCtx = connection->context();
    card.hScard = connection->handle();
}

Provider::~Provider() {
    if (card.pvVendorSpecific != nullptr && card.pfnCardDeleteContext != nullptr) release();
}

Code Provider::acquire(DWORD flags) {
    return {driver_(&card, flags)};
}

Code Provider::release() {
    return {card.pfnCardDeleteContext(&card)};
}

bool Provider::beginTransaction() {
    if (!usesTransactions || !connection) return false;
    if (Code{static_cast<DWORD>(SCardBeginTransaction(card.hScard))} == SCARD_W_RESET_CARD) {
        connection->reconnect();
        SCardBeginTransaction(card.hScard);
    }
    return true;
}

void Provider::endTransaction() const {
    SCardEndTransaction(card.hScard, SCARD_LEAVE_CARD);
}

Bytes Provider::take(void* block, size_t size) const {
    if (block == nullptr) return {};
    Bytes copy = toBytes({static_cast<uint8_t*>(block), size});
    card.pfnCspFree(block);
    return copy;
}

Outcome<DWORD> Provider::login(PIN_ID pinId, const Bytes& pin) {
    Bytes data = pin;
    if (pinId == ROLE_ADMIN) {
        const Outcome<Bytes> response = challengeResponse(pin);
        if (response.code != kOk) return {response.code};
        data = response.result;
    }
    DWORD attempts = 0;
    const Code code =
        call(&CARD_DATA::pfnCardAuthenticateEx, pinId, 0, data.data(), sizeOf(data), nullptr, nullptr, &attempts);
    return {code, attempts};
}

Code Provider::login(PIN_ID pinId) {
    return login(pinId, sim::initialPin(static_cast<sim::Role>(pinId))).code;
}

Outcome<Bytes> Provider::challengeResponse(const Bytes& administratorKey) {
    BYTE* challenge = nullptr;
    DWORD size = 0;
    const Code code = call(&CARD_DATA::pfnCardGetChallenge, &challenge, &size);
    return {code, encryptBlock(administratorKey, take(challenge, size))};
}

Code Provider::logout(PIN_SET pins) {
    return call(&CARD_DATA::pfnCardDeauthenticateEx, pins, 0);
}

Code Provider::createFile(std::string directory, std::string name, DWORD size, CARD_FILE_ACCESS_CONDITION access) {
    return call(&CARD_DATA::pfnCardCreateFile, directoryArgument(directory), name.data(), size, access);
}

Outcome<Bytes> Provider::readFile(std::string directory, std::string name) {
    BYTE* data = nullptr;
    DWORD size = 0;
    const Code code = call(&CARD_DATA::pfnCardReadFile, directoryArgument(directory), name.data(), 0, &data, &size);
    return {code, take(data, size)};
}

Code Provider::writeFile(std::string directory, std::string name, Bytes content) {
    return call(&CARD_DATA::pfnCardWriteFile, directoryArgument(directory), name.data(), 0, content.data(),
                sizeOf(content));
}

Code Provider::deleteFile(std::string directory, std::string name) {
    return call(&CARD_DATA::pfnCardDeleteFile, directoryArgument(directory), name.data(), 0);
}

Outcome<std::vector<std::string>> Provider::listFiles(std::string directory) {
    char* list = nullptr;
    DWORD size = 0;
    Outcome<std::vector<std::string>> names{
        call(&CARD_DATA::pfnCardEnumFiles, directoryArgument(directory), &list, &size, 0)};
    const Bytes text = take(list, size);
    std::istringstream in(std::string(text.begin(), text.end()));
    for (std::string name; std::getline(in, name, '\0') && !name.empty();) names.result.push_back(name);
    return names;
}

Outcome<Bytes> Provider::getProperty(const wchar_t* name, DWORD flags, size_t room) {
    Bytes value(room);
    DWORD size = 0;
    const Code code = call(&CARD_DATA::pfnCardGetProperty, name, value.data(), sizeOf(value), &size, flags);
    value.resize(code == kOk ? size : 0);
    return {code, value};
}

Code Provider::setProperty(const wchar_t* name, Bytes value, DWORD flags) {
    return call(&CARD_DATA::pfnCardSetProperty, name, value.data(), sizeOf(value), flags);
}

Code Provider::generateKey(BYTE container, DWORD keySpec, DWORD bits, PIN_ID pinId) {
    if (pinId == ROLE_USER) {
        return call(&CARD_DATA::pfnCardCreateContainer, container, CARD_CREATE_CONTAINER_KEY_GEN, keySpec, bits,
                    nullptr);
    }
    return call(&CARD_DATA::pfnCardCreateContainerEx, container, CARD_CREATE_CONTAINER_KEY_GEN, keySpec, bits, nullptr,
                pinId);
}

Outcome<Bytes> Provider::sign(BYTE container, DWORD keySpec, Bytes sha256) {
    CARD_SIGNING_INFO info = {.dwVersion = CARD_SIGNING_INFO_CURRENT_VERSION,
                              .bContainerIndex = container,
                              .dwKeySpec = keySpec,
                              .aiHashAlg = CALG_SHA_256,
                              .pbData = sha256.data(),
                              .cbData = sizeOf(sha256)};
    const Code code = call(&CARD_DATA::pfnCardSignData, &info);
    return {code, take(info.pbSignedData, info.cbSignedData)};
}
