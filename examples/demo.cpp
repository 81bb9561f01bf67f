// demo [DLL]
// What Windows does with a new card at enrolment and at logon, through the DLL's one export, against the simulated card
// that scripts/wine-run provides. Each step prints how many commands the card took, and the first that fails ends the
// program with the DLL's error. Without an argument it loads build/bin/QuillonMD.dll.
//
// This program plays Windows' part: it connects to the reader, fills in CARD_DATA with the allocation and padding
// callbacks, and calls the operations that the DLL puts into that record. OpenSSL issues the certificate and judges the
// signature.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "sim/simulator.h"
#include "windows/minidriver.h"

// After the Windows headers, whose macros OpenSSL's own names would otherwise meet.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<BYTE>;
using Key = Unique<EVP_PKEY*, EVP_PKEY_free>;

constexpr BYTE kContainer = 0;
constexpr DWORD kKeyBits = 2048;
constexpr char kUserPin[] = "24681357";  // what a new simulated card has
constexpr char kMessage[] = "What a logon asks the card to sign";

[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error(why);
}

std::string hex(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// Windows' callbacks. The DLL allocates what it hands out with the first, and the caller frees that.
void* WINAPI cspAlloc(SIZE_T size) {
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void* WINAPI cspReAlloc(void* block, SIZE_T size) {
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void WINAPI cspFree(void* block) {
    HeapFree(GetProcessHeap(), 0, block);
}

Bytes take(BYTE* block, DWORD size) {
    if (block == nullptr) return {};
    Bytes copy(block, block + size);
    cspFree(block);
    return copy;
}

// PKCS #1 padding of a SHA-256 hash, the only kind this host asks for. Like Windows, it hands the block over in
// CryptoAPI's byte order: least significant byte first.
DWORD WINAPI cspPadData(CARD_SIGNING_INFO* info, DWORD width, DWORD* size, BYTE** padded) {
    static constexpr BYTE kSha256DigestInfo[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    constexpr DWORD kHashSize = 32;
    constexpr DWORD kLeastPadding = 11;
    if (info->aiHashAlg != CALG_SHA_256 || info->cbData != kHashSize) return NTE_BAD_ALGID;
    if (width < kLeastPadding + sizeof kSha256DigestInfo + kHashSize) return NTE_BAD_LEN;

    // 00 01 FF ... FF 00, the hash's DigestInfo, the hash.
    Bytes block(width, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    const auto hash = block.end() - kHashSize;
    const auto digestInfo = hash - sizeof kSha256DigestInfo;
    digestInfo[-1] = 0x00;
    std::copy(std::begin(kSha256DigestInfo), std::end(kSha256DigestInfo), digestInfo);
    std::copy(info->pbData, info->pbData + kHashSize, hash);

    *padded = static_cast<BYTE*>(cspAlloc(width));
    if (*padded == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    std::reverse_copy(block.begin(), block.end(), *padded);
    *size = width;
    return ERROR_SUCCESS;
}

// The card of the simulator's one reader, as Windows hands it to a card's DLL: connected, and described in CARD_DATA.
class Card : Pinned {
public:
    Card() : reader_(sim::standardReader()) {
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_) != SCARD_S_SUCCESS)
            fail("no PC/SC context");
        DWORD protocol = 0;
        if (SCardConnectA(context_, reader_.name().c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                          &handle_, &protocol) != SCARD_S_SUCCESS)
            fail("cannot connect to the card in " + reader_.name());
        DWORD atrSize = sizeof atr_;
        if (SCardStatusA(handle_, nullptr, nullptr, nullptr, nullptr, atr_, &atrSize) != SCARD_S_SUCCESS)
            fail("the reader gives no ATR");

        data.dwVersion = CARD_DATA_CURRENT_VERSION;
        data.pbAtr = atr_;
        data.cbAtr = atrSize;
        data.pwszCardName = name_;
        data.pfnCspAlloc = cspAlloc;
        data.pfnCspReAlloc = cspReAlloc;
        data.pfnCspFree = cspFree;
        data.pfnCspPadData = cspPadData;
        data.hSCardCtx = context_;
        data.hScard = handle_;
    }

    ~Card() { SCardReleaseContext(context_); }

    std::string readerName() const { return reader_.name(); }

    // One call of the DLL, inside a transaction as Windows makes it. It prints the step, with the commands that the
    // card saw meanwhile, and fails when the DLL does.
    template <typename... Parameters>
    void step(const char* what, const char* function, DWORD(WINAPI* operation)(CARD_DATA*, Parameters...),
              std::type_identity_t<Parameters>... arguments) {
        if (operation == nullptr) fail(std::string(what) + ": the DLL offers no " + function);
        const size_t before = reader_.commands().size();
        if (SCardBeginTransaction(handle_) != SCARD_S_SUCCESS) fail(std::string(what) + ": no transaction");
        const DWORD result = operation(&data, arguments...);
        SCardEndTransaction(handle_, SCARD_LEAVE_CARD);

        const size_t commands = reader_.commands().size() - before;
        char line[160];
        std::snprintf(line, sizeof line, "%-30s %-22s %3zu card command%s", what, function, commands,
                      commands == 1 ? "" : "s");
        if (result != ERROR_SUCCESS) fail(line + (", and failed with " + hex(result)));
        std::printf("%s\n", line);
    }

    CARD_DATA data{};

private:
    sim::Reader& reader_;
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE handle_ = 0;
    BYTE atr_[36] = {};
    wchar_t name_[8] = L"Norvane";  // the name under which Windows knows the card's ATR
};

// A step of the host alone, which the card takes no part in.
void hostStep(const char* what, const char* by) {
    std::printf("%-30s %s\n", what, by);
}

PFN_CARD_ACQUIRE_CONTEXT loadDriver(const std::filesystem::path& dll) {
    const HMODULE library = LoadLibraryW(dll.c_str());
    if (library == nullptr) fail("cannot load " + dll.string());
    PFN_CARD_ACQUIRE_CONTEXT entry = nullptr;
    if (!resolveExport(library, "CardAcquireContext", entry)) fail(dll.string() + " has no CardAcquireContext");
    return entry;
}

std::filesystem::path shippedDll() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path().parent_path() / "bin" / "QuillonMD.dll";
}

// Who has the private key of an authority may issue a certificate for any public key: here an authority of our own
// issues one for the card's key, with the uses that a smart-card logon needs.
Bytes issueCertificate(EVP_PKEY* cardKey) {
    const Key authority(EVP_EC_gen("P-256"));
    const Unique<X509*, X509_free> certificate(X509_new());
    X509* cert = certificate.get();
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    const auto name = [](X509_NAME* field, const char* commonName) {
        X509_NAME_add_entry_by_txt(field, "CN", MBSTRING_ASC, reinterpret_cast<const BYTE*>(commonName), -1, -1, 0);
    };
    name(X509_get_issuer_name(cert), "QuillonMD Demo Authority");
    name(X509_get_subject_name(cert), "Ada Demo");
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 60 * 60);
    X509_set_pubkey(cert, cardKey);
    const Unique<X509_EXTENSION*, X509_EXTENSION_free> uses(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, "clientAuth,msSmartcardLogin"));
    X509_add_ext(cert, uses.get(), -1);
    if (!authority || !uses || X509_sign(cert, authority.get(), EVP_sha256()) == 0) fail("OpenSSL made no certificate");

    Bytes der(static_cast<size_t>(i2d_X509(cert, nullptr)));
    BYTE* end = der.data();
    i2d_X509(cert, &end);
    return der;
}

// Windows keeps a certificate compressed in the card's files: 01 00, its length as two bytes least significant first,
// and a zlib stream. It reads back either form.
Bytes compressed(const Bytes& der) {
    if (der.size() > UINT16_MAX) fail("the certificate is too long");
    uLongf size = compressBound(der.size());
    Bytes stored = {0x01, 0x00, static_cast<BYTE>(der.size()), static_cast<BYTE>(der.size() >> 8)};
    stored.resize(stored.size() + size);
    if (compress(&stored[4], &size, der.data(), der.size()) != Z_OK) fail("zlib failed");
    stored.resize(4 + size);
    return stored;
}

Bytes expanded(const Bytes& stored) {
    if (stored.size() < 4 || stored[0] != 0x01 || stored[1] != 0x00) return stored;
    uLongf size = stored[2] | stored[3] << 8;
    Bytes der(size);
    if (uncompress(der.data(), &size, &stored[4], stored.size() - 4) != Z_OK || size != der.size())
        fail("the card's certificate does not expand");
    return der;
}

Bytes sha256(const std::string& text) {
    Bytes hash(EVP_MAX_MD_SIZE);
    unsigned size = 0;
    EVP_Digest(text.data(), text.size(), hash.data(), &size, EVP_sha256(), nullptr);
    hash.resize(size);
    return hash;
}

// OpenSSL judges the signature with the key of the certificate that the card holds, hashing the message itself.
bool verifies(const Bytes& certificateDer, const std::string& message, const Bytes& signature) {
    const BYTE* in = certificateDer.data();
    const Unique<X509*, X509_free> certificate(d2i_X509(nullptr, &in, static_cast<long>(certificateDer.size())));
    const Unique<EVP_MD_CTX*, EVP_MD_CTX_free> verifier(EVP_MD_CTX_new());
    return certificate &&
           EVP_DigestVerifyInit(verifier.get(), nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(certificate.get())) ==
               1 &&
           EVP_DigestVerify(verifier.get(), signature.data(), signature.size(),
                            reinterpret_cast<const BYTE*>(message.data()), message.size()) == 1;
}

void run(const std::filesystem::path& dll) {
    const PFN_CARD_ACQUIRE_CONTEXT cardAcquireContext = loadDriver(dll);
    Card card;
    CARD_DATA& md = card.data;
    const char* kind = std::getenv("QUILLON_SIM_CARD");
    std::printf("%s, with the simulated card \"%s\" in \"%s\"\n\n", dll.string().c_str(), kind ? kind : "plus",
                card.readerName().c_str());

    // Enrolment: log in, have the card make a key, and store the certificate that an authority issues for it.
    card.step("bind the card", "CardAcquireContext", cardAcquireContext, 0);

    Bytes pin(kUserPin, kUserPin + std::strlen(kUserPin));
    card.step("log in as the user", "CardAuthenticateEx", md.pfnCardAuthenticateEx, ROLE_USER, 0, pin.data(),
              static_cast<DWORD>(pin.size()), nullptr, nullptr, nullptr);

    // A card of version 6 serves no CardCreateContainerEx; its older form takes the user's PIN.
    if (md.pfnCardCreateContainerEx != nullptr) {
        card.step("generate an RSA-2048 key", "CardCreateContainerEx", md.pfnCardCreateContainerEx, kContainer,
                  CARD_CREATE_CONTAINER_KEY_GEN, AT_SIGNATURE, kKeyBits, nullptr, ROLE_USER);
    } else {
        card.step("generate an RSA-2048 key", "CardCreateContainer", md.pfnCardCreateContainer, kContainer,
                  CARD_CREATE_CONTAINER_KEY_GEN, AT_SIGNATURE, kKeyBits, nullptr);
    }

    CONTAINER_INFO container = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
    card.step("read its public key", "CardGetContainerInfo", md.pfnCardGetContainerInfo, kContainer, 0, &container);
    // CryptoAPI's public-key blob, which OpenSSL reads as it stands.
    const Bytes publicKeyBlob = take(container.pbSigPublicKey, container.cbSigPublicKey);
    take(container.pbKeyExPublicKey, container.cbKeyExPublicKey);
    const BYTE* blob = publicKeyBlob.data();
    const Key cardKey(b2i_PublicKey(&blob, static_cast<long>(publicKeyBlob.size())));
    if (!cardKey || EVP_PKEY_get_bits(cardKey.get()) != static_cast<int>(kKeyBits)) fail("no RSA-2048 public key");

    Bytes certificate = issueCertificate(cardKey.get());
    hostStep("issue a certificate for it", "OpenSSL");

    char dir[] = "mscp";
    char file[] = "ksc00";  // the certificate of container 0's signature key
    Bytes stored = compressed(certificate);
    card.step("make the certificate's file", "CardCreateFile", md.pfnCardCreateFile, dir, file,
              static_cast<DWORD>(stored.size()), EveryoneReadUserWriteAc);
    card.step("store the certificate", "CardWriteFile", md.pfnCardWriteFile, dir, file, 0, stored.data(),
              static_cast<DWORD>(stored.size()));

    // Logon: read the certificate, have the card sign a hash, and check the signature against the certificate.
    BYTE* content = nullptr;
    DWORD contentSize = 0;
    card.step("read the certificate", "CardReadFile", md.pfnCardReadFile, dir, file, 0, &content, &contentSize);
    const Bytes readBack = expanded(take(content, contentSize));
    if (readBack != certificate) fail("the card gave back another certificate");

    Bytes hash = sha256(kMessage);
    CARD_SIGNING_INFO signing = {.dwVersion = CARD_SIGNING_INFO_CURRENT_VERSION,
                                 .bContainerIndex = kContainer,
                                 .dwKeySpec = AT_SIGNATURE,
                                 .aiHashAlg = CALG_SHA_256,
                                 .pbData = hash.data(),
                                 .cbData = static_cast<DWORD>(hash.size())};
    card.step("sign a SHA-256 hash", "CardSignData", md.pfnCardSignData, &signing);
    Bytes signature = take(signing.pbSignedData, signing.cbSignedData);
    std::reverse(signature.begin(), signature.end());  // from CryptoAPI's byte order to the usual one

    if (!verifies(readBack, kMessage, signature)) fail("OpenSSL finds the signature false");
    hostStep("verify the signature", "OpenSSL");

    card.step("let the card go", "CardDeleteContext", md.pfnCardDeleteContext);
    std::printf("\nEvery step succeeded.\n");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        run(argc > 1 ? std::filesystem::path(argv[1]) : shippedDll());
        return 0;
    } catch (const std::exception& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "demo: %s\n", failure.what());
        return 1;
    }
}
