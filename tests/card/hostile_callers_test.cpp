// A caller that hands in records, buffers and names which end where its memory ends, run on past it or are missing.
// Each is bad input: the call answers 0x80100004, reads nothing beyond what the caller owns, and shows no window.
#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <string>

#include "card/ecc_keys.h"
#include "support/card_test.h"
#include "support/holder.h"

namespace {

// Windows' padding reads the caller's padding record itself; this one does not, so that the driver alone meets it.
PFN_CSP_ALLOC allocate = nullptr;

// Stands in for the padding callback of the context and leaves its first argument unnamed, so no
// field of the signing record is read here. The block comes from the context's own allocator,
// because whoever receives it through the padded pointer has to release it with the matching free
// callback.
DWORD WINAPI padBlindly(CARD_SIGNING_INFO*, DWORD width, DWORD* size, BYTE** padded) {
    *padded = static_cast<BYTE*>(allocate(width));
    if (*padded == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    // The content only has to fill the width asked for. The signing cases below expect a refusal,
    // so no signature over this block is ever checked.
    std::memset(*padded, 0x01, width);
    *size = width;
    return ERROR_SUCCESS;
}

// Lays the text out as Windows holds it in memory, low byte first: 'A' (0x41) becomes 41 00, and
// "user" becomes 8 bytes. With terminated false there is no closing pair of zeros, which is what
// Unterminated relies on.
Bytes wideBytes(std::wstring_view text, bool terminated) {
    Bytes bytes;
    for (const wchar_t c : text) bytes = bytes + Bytes{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
    return terminated ? bytes + Bytes{0, 0} : bytes;
}

// A text that runs into the page that the caller cannot read.
struct Unterminated {
    // The view's length leaves out the literal's closing zero, so "mscp" gives exactly 4 readable
    // bytes and a search for its end touches the fifth.
    explicit Unterminated(std::string_view text) : memory(Bytes(text.begin(), text.end())) {}
    explicit Unterminated(std::wstring_view text) : memory(wideBytes(text, false)) {}

    char* ansi() const { return reinterpret_cast<char*>(memory.data()); }
    // Wide text has an even number of bytes and ends at the page end, so its start is aligned for
    // wchar_t.
    wchar_t* wide() const { return reinterpret_cast<wchar_t*>(memory.data()); }

    // The pointers from ansi() and wide() lead into this member. The object must therefore live
    // until the driver call returns, which is why the cases keep it as a named local.
    BytesAtPageEnd memory;
};

// The first bytes of a record, placed so that the rest of it lies in the page that the caller cannot read.
template <typename Record>
struct CutRecord {
    // Copies the first readable bytes of whole, so readable must not exceed sizeof(Record).
    // Pointers inside the record are copied as they are, and what they point to has to outlive the
    // call.
    CutRecord(const Record& whole, size_t readable)
        : memory(Bytes(reinterpret_cast<const BYTE*>(&whole), reinterpret_cast<const BYTE*>(&whole) + readable)) {}

    // The type promises a full Record, but only its first bytes can be read. Hand the pointer to
    // the driver and do not dereference or copy the record in a test, or the test itself faults.
    Record* get() const { return reinterpret_cast<Record*>(memory.data()); }

    BytesAtPageEnd memory;
};

// The cases below reach into it: it shows them the driver's context and what a call needs.
class HostileCallers : public CardTest {
public:
    using CardTest::provider;

    // Prepares what the cases take for granted: a logged-in user, an RSA 2048 key in container 0
    // and a P-256 agreement key in container 1. The login comes before the keys are made. A failed
    // ASSERT leaves SetUp with a fatal failure, and GoogleTest then skips the test body.
    void SetUp() override {
        bind(sim::Variant::plus());
        // Has to be set before padBlindly can be called: a plain callback carries no state, so it
        // finds the allocator through this variable.
        allocate = provider->card.pfnCspAlloc;
        provider->card.pfnCspPadData = padBlindly;
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
        ASSERT_EQ(provider->generateKey(0, AT_KEYEXCHANGE, 2048), kOk);
        ASSERT_EQ(provider->call(&CARD_DATA::pfnCardCreateContainerEx, 1, CARD_CREATE_CONTAINER_KEY_GEN, AT_ECDHE_P256,
                                 0, nullptr, ROLE_USER),
                  kOk);
    }

    // A whole version of the record, which a case then cuts or alters. It only points at hash and
    // at pss, so both must live until the call is over. The padding flag and type say that
    // pPaddingInfo describes PSS, even when a case passes null.
    CARD_SIGNING_INFO signingInfo(BCRYPT_PSS_PADDING_INFO* pss) {
        return {.dwVersion = CARD_SIGNING_INFO_CURRENT_VERSION,
                .bContainerIndex = 0,
                .dwKeySpec = AT_KEYEXCHANGE,
                .dwSigningFlags = CARD_PADDING_INFO_PRESENT,
                .aiHashAlg = CALG_SHA_256,
                .pbData = hash.data(),
                .cbData = static_cast<DWORD>(hash.size()),
                .pPaddingInfo = pss,
                .dwPaddingType = CARD_PADDING_PSS};
    }

    // The counterpart for decryption. The cryptogram has 256 bytes, the size of a 2048-bit modulus
    // (2048 / 8), to fit the key in container 0.
    CARD_RSA_DECRYPT_INFO decryptInfo(BCRYPT_OAEP_PADDING_INFO* oaep) {
        return {.dwVersion = CARD_RSA_KEY_DECRYPT_INFO_VERSION_TWO,
                .bContainerIndex = 0,
                .dwKeySpec = AT_KEYEXCHANGE,
                .pbData = cryptogram.data(),
                .cbData = static_cast<DWORD>(cryptogram.size()),
                .pPaddingInfo = oaep,
                .dwPaddingType = CARD_PADDING_OAEP};
    }

    // Takes the size apart from the pointer so that a case can claim more bytes than it owns. The
    // fields not named here start as zero, among them bSecretAgreementIndex, which the driver
    // fills in.
    CARD_DH_AGREEMENT_INFO agreementInfo(BYTE* peer, DWORD size) {
        return {.dwVersion = CARD_DH_AGREEMENT_INFO_VERSION,
                .bContainerIndex = 1,
                .dwPublicKey = size,
                .pbPublicKey = peer};
    }

    // Makes a real agreement with the key in container 1 and returns the index that the driver
    // wrote into the record. EXPECT is used because ASSERT cannot return from a function that has
    // a result; after a failure the case goes on, with the test already marked as failed.
    BYTE agreement() {
        CARD_DH_AGREEMENT_INFO info = agreementInfo(peer.data(), static_cast<DWORD>(peer.size()));
        EXPECT_EQ(provider->call(&CARD_DATA::pfnCardConstructDHAgreement, &info), kOk);
        return info.bSecretAgreementIndex;
    }

    // The cast is there because pwszKDF is a pointer to writable text. The output fields stay zero
    // until the driver answers.
    CARD_DERIVE_KEY deriveInfo(BYTE index, const wchar_t* kdf, BCryptBufferDesc* parameters) {
        return {.dwVersion = CARD_DERIVE_KEY_VERSION,
                .pwszKDF = const_cast<wchar_t*>(kdf),
                .bSecretAgreementIndex = index,
                .pParameterList = parameters};
    }

    // 32 bytes is the length of a SHA-256 hash, as aiHashAlg in signingInfo() announces.
    Bytes hash = Bytes(32, 0x5A);
    Bytes cryptogram = Bytes(256, 0x11);
    Bytes peer = makeEccKey(kP256, false).publicBlob;
    // Seven elements: six letters and the closing zero. This is the properly ended name, for cases
    // where something other than the name is cut.
    wchar_t sha256[7] = L"SHA256";
    wchar_t hashKdf[5] = L"HASH";
};

// The label is printed when an expectation fails, and call returns the driver's code for one bad
// request made on the fixture it is given.
struct HostileCase {
    const char* what;
    std::function<Code(HostileCallers&)> call;
};

// The cases run in this order on one context with one login, so a new case must leave the login
// and containers 0 and 1 usable for those after it. Each lambda builds its memory as locals, which
// are released when it returns.
const HostileCase kCases[] = {
    // Names.
    {"a file name",
     [](HostileCallers& t) {
         // Eight letters without a zero: finding the end of the name takes a ninth byte, which is
         // the first of the unreadable page.
         const Unterminated name("cardcf__");
         BYTE* data = nullptr;
         DWORD size = 0;
         return t.provider->call(&CARD_DATA::pfnCardReadFile, nullptr, name.ansi(), 0, &data, &size);
     }},
    {"a directory name",
     [](HostileCallers& t) {
         const Unterminated dir("mscp");
         // The file name is properly ended, so the directory is the only bad argument.
         char file[] = "cmapfile";
         BYTE* data = nullptr;
         DWORD size = 0;
         return t.provider->call(&CARD_DATA::pfnCardReadFile, dir.ansi(), file, 0, &data, &size);
     }},
    {"a new file's name",
     [](HostileCallers& t) {
         const Unterminated name("newfile");
         return t.provider->call(&CARD_DATA::pfnCardCreateFile, nullptr, name.ansi(), 16, EveryoneReadUserWriteAc);
     }},
    {"a new directory's name",
     [](HostileCallers& t) {
         const Unterminated name("newdir");
         return t.provider->call(&CARD_DATA::pfnCardCreateDirectory, name.ansi(), UserCreateDeleteDirAc);
     }},
    {"a property name",
     [](HostileCallers& t) {
         const Unterminated name(std::wstring_view(L"Free Space"));
         BYTE data[64] = {};
         DWORD length = 0;
         return t.provider->call(&CARD_DATA::pfnCardGetProperty, name.wide(), data, sizeof data, &length, 0);
     }},
    {"a property name to set",
     [](HostileCallers& t) {
         const Unterminated name(std::wstring_view(L"PIN Context String"));
         // A well-formed value, the wide text "a" with its closing zero, so that only the
         // property's name is at fault.
         BYTE data[4] = {'a', 0, 0, 0};
         return t.provider->call(&CARD_DATA::pfnCardSetProperty, name.wide(), data, sizeof data, 0);
     }},
    {"a container property name",
     [](HostileCallers& t) {
         const Unterminated name(std::wstring_view(L"PIN Identifier"));
         BYTE data[4] = {};
         DWORD length = 0;
         return t.provider->call(&CARD_DATA::pfnCardGetContainerProperty, 0, name.wide(), data, sizeof data, &length,
                                 0);
     }},
    {"a user name",
     [](HostileCallers& t) {
         const Unterminated user(std::wstring_view(L"user"));
         // The right PIN, so that a refusal cannot come from a wrong one.
         Bytes pin = sim::initialPin(sim::kUser);
         DWORD attempts = 0;
         return t.provider->call(&CARD_DATA::pfnCardAuthenticatePin, user.wide(), pin.data(),
                                 static_cast<DWORD>(pin.size()), &attempts);
     }},
    {"a user name to log out",
     [](HostileCallers& t) {
         const Unterminated user(std::wstring_view(L"user"));
         return t.provider->call(&CARD_DATA::pfnCardDeauthenticate, user.wide(), 0);
     }},
    {"a missing user name",
     [](HostileCallers& t) { return t.provider->call(&CARD_DATA::pfnCardDeauthenticate, nullptr, 0); }},
    // Signatures.
    {"a signing record of version 2 with the first version's length",
     [](HostileCallers& t) {
         // dwVersion is at the start and stays readable, so the record claims the longer layout
         // while its memory ends just before pPaddingInfo. The null passed for the padding is
         // never seen, because that field is cut off.
         const CutRecord<CARD_SIGNING_INFO> info(t.signingInfo(nullptr), offsetof(CARD_SIGNING_INFO, pPaddingInfo));
         return t.provider->call(&CARD_DATA::pfnCardSignData, info.get());
     }},
    {"a signing record's data",
     [](HostileCallers& t) {
         const BytesAtPageEnd data(t.hash);
         CARD_SIGNING_INFO info = t.signingInfo(nullptr);
         info.pbData = data.data();
         // One byte more than the 32 that can be read.
         info.cbData = 33;
         return t.provider->call(&CARD_DATA::pfnCardSignData, &info);
     }},
    {"a PSS record",
     [](HostileCallers& t) {
         BCRYPT_PSS_PADDING_INFO whole = {.pszAlgId = t.sha256, .cbSalt = 32};
         // Leaves just pszAlgId readable, and that points to a proper name. cbSalt comes after it
         // and lies in the unreadable page.
         const CutRecord<BCRYPT_PSS_PADDING_INFO> pss(whole, sizeof(void*));
         CARD_SIGNING_INFO info = t.signingInfo(pss.get());
         return t.provider->call(&CARD_DATA::pfnCardSignData, &info);
     }},
    {"a PSS hash name",
     [](HostileCallers& t) {
         const Unterminated name(std::wstring_view(L"SHA256"));
         // Here the record is whole and the fault is one pointer further on: the name has 12
         // readable bytes and no end.
         BCRYPT_PSS_PADDING_INFO pss = {.pszAlgId = name.wide(), .cbSalt = 32};
         CARD_SIGNING_INFO info = t.signingInfo(&pss);
         return t.provider->call(&CARD_DATA::pfnCardSignData, &info);
     }},
    {"a missing PSS hash name",
     [](HostileCallers& t) {
         BCRYPT_PSS_PADDING_INFO pss = {.pszAlgId = nullptr, .cbSalt = 32};
         CARD_SIGNING_INFO info = t.signingInfo(&pss);
         return t.provider->call(&CARD_DATA::pfnCardSignData, &info);
     }},
    // Decryption.
    {"a decryption record of version 2 with the first version's length",
     [](HostileCallers& t) {
         const CutRecord<CARD_RSA_DECRYPT_INFO> info(t.decryptInfo(nullptr),
                                                     offsetof(CARD_RSA_DECRYPT_INFO, pPaddingInfo));
         return t.provider->call(&CARD_DATA::pfnCardRSADecrypt, info.get());
     }},
    {"a cryptogram",
     [](HostileCallers& t) {
         // Only 200 bytes can be read, while cbData keeps the 256 from decryptInfo(), so the claim
         // runs 56 bytes too far.
         const BytesAtPageEnd data(Bytes(200, 0x11));
         CARD_RSA_DECRYPT_INFO info = t.decryptInfo(nullptr);
         info.pbData = data.data();
         return t.provider->call(&CARD_DATA::pfnCardRSADecrypt, &info);
     }},
    {"an OAEP record",
     [](HostileCallers& t) {
         BCRYPT_OAEP_PADDING_INFO whole = {.pszAlgId = t.sha256};
         // The name's pointer can be read, but the label's pointer and length after it cannot.
         const CutRecord<BCRYPT_OAEP_PADDING_INFO> oaep(whole, sizeof(void*));
         CARD_RSA_DECRYPT_INFO info = t.decryptInfo(oaep.get());
         return t.provider->call(&CARD_DATA::pfnCardRSADecrypt, &info);
     }},
    {"an OAEP hash name",
     [](HostileCallers& t) {
         const Unterminated name(std::wstring_view(L"SHA256"));
         BCRYPT_OAEP_PADDING_INFO oaep = {.pszAlgId = name.wide()};
         CARD_RSA_DECRYPT_INFO info = t.decryptInfo(&oaep);
         return t.provider->call(&CARD_DATA::pfnCardRSADecrypt, &info);
     }},
    // Agreements and derivations.
    {"an agreement record",
     [](HostileCallers& t) {
         // The size 72 is that of a P-256 public blob: an 8-byte header and two coordinates of 32
         // bytes. The cut falls at the field in which the driver answers, so checking the input
         // fields alone would not find it.
         const CutRecord<CARD_DH_AGREEMENT_INFO> info(t.agreementInfo(t.peer.data(), 72),
                                                      offsetof(CARD_DH_AGREEMENT_INFO, bSecretAgreementIndex));
         return t.provider->call(&CARD_DATA::pfnCardConstructDHAgreement, info.get());
     }},
    {"a peer's public key",
     [](HostileCallers& t) {
         // Drops the last byte of the key, while the record still gives the full size.
         const BytesAtPageEnd key(Bytes(t.peer.begin(), t.peer.end() - 1));
         CARD_DH_AGREEMENT_INFO info = t.agreementInfo(key.data(), static_cast<DWORD>(t.peer.size()));
         return t.provider->call(&CARD_DATA::pfnCardConstructDHAgreement, &info);
     }},
    {"a derivation record",
     [](HostileCallers& t) {
         // A valid index is needed first; with an unknown one the refusal could be due to the
         // index instead of the record.
         const BYTE index = t.agreement();
         // pbDerivedKey can still be read, but the length that the driver returns after it lies
         // past the end.
         const CutRecord<CARD_DERIVE_KEY> info(t.deriveInfo(index, t.hashKdf, nullptr),
                                               offsetof(CARD_DERIVE_KEY, cbDerivedKey));
         return t.provider->call(&CARD_DATA::pfnCardDeriveKey, info.get());
     }},
    {"a derivation's name",
     [](HostileCallers& t) {
         const BYTE index = t.agreement();
         const Unterminated kdf(std::wstring_view(L"HASH"));
         CARD_DERIVE_KEY info = t.deriveInfo(index, kdf.wide(), nullptr);
         return t.provider->call(&CARD_DATA::pfnCardDeriveKey, &info);
     }},
    {"a derivation's parameter list",
     [](HostileCallers& t) {
         const BYTE index = t.agreement();
         BCryptBuffer buffers[1] = {};
         BCryptBufferDesc whole = {BCRYPTBUFFER_VERSION, 1, buffers};
         // Version and count are readable and announce one buffer; the pointer to the buffers is
         // not.
         const CutRecord<BCryptBufferDesc> list(whole, sizeof(ULONG) * 2);
         CARD_DERIVE_KEY info = t.deriveInfo(index, t.hashKdf, list.get());
         return t.provider->call(&CARD_DATA::pfnCardDeriveKey, &info);
     }},
    {"a derivation parameter's value",
     [](HostileCallers& t) {
         const BYTE index = t.agreement();
         const Unterminated hashName(std::wstring_view(L"SHA256"));
         // 14 bytes would be "SHA256" with its closing zero, 7 characters of 2 bytes. The memory
         // holds 12, so the stated length runs 2 bytes past it.
         BCryptBuffer buffers[1] = {{14, KDF_HASH_ALGORITHM, hashName.wide()}};
         BCryptBufferDesc list = {BCRYPTBUFFER_VERSION, 1, buffers};
         CARD_DERIVE_KEY info = t.deriveInfo(index, t.hashKdf, &list);
         return t.provider->call(&CARD_DATA::pfnCardDeriveKey, &info);
     }},
    // What the caller sets and imports.
    {"a PIN_INFO record",
     [](HostileCallers& t) {
         const PIN_INFO whole = {.dwVersion = PIN_INFO_CURRENT_VERSION, .PinType = AlphaNumericPinType};
         // Five fields of 4 bytes, from dwVersion to dwUnblockPermission, remain readable. The
         // call below still passes sizeof(PIN_INFO) as the length.
         const CutRecord<PIN_INFO> info(whole, 20);
         return t.provider->call(&CARD_DATA::pfnCardSetProperty, CP_CARD_PIN_INFO, reinterpret_cast<BYTE*>(info.get()),
                                 sizeof(PIN_INFO), ROLE_USER);
     }},
    {"a session key's blob type",
     [](HostileCallers& t) {
         const Unterminated type(std::wstring_view(L"KeyDataBlob"));
         wchar_t aes[] = L"AES";
         Bytes input(44, 0);
         CARD_KEY_HANDLE key = 0;
         return t.provider->call(&CARD_DATA::pfnCardImportSessionKey, 0, nullptr, type.wide(), aes, &key, input.data(),
                                 static_cast<DWORD>(input.size()), CARD_CIPHER_OPERATION);
     }},
    {"a session key's algorithm",
     [](HostileCallers& t) {
         // The reverse of the case before: the blob type is properly ended and the algorithm's
         // name is not, so each of the two texts is tested alone.
         wchar_t type[] = L"KeyDataBlob";
         const Unterminated aes(std::wstring_view(L"AES"));
         Bytes input(44, 0);
         CARD_KEY_HANDLE key = 0;
         return t.provider->call(&CARD_DATA::pfnCardImportSessionKey, 0, nullptr, type, aes.wide(), &key, input.data(),
                                 static_cast<DWORD>(input.size()), CARD_CIPHER_OPERATION);
     }},
    {"an algorithm's name",
     [](HostileCallers& t) {
         const Unterminated name(std::wstring_view(L"AES"));
         // Properly ended, like the buffers below, which leaves the algorithm's name as the only
         // fault.
         wchar_t property[] = L"Key Sizes";
         BYTE data[20] = {};
         DWORD length = 0;
         return t.provider->call(&CARD_DATA::pfnCardGetAlgorithmProperty, name.wide(), property, data, sizeof data,
                                 &length, 0);
     }},
    {"a secure function's name",
     [](HostileCallers& t) {
         const Unterminated name(std::wstring_view(L"Authenticate"));
         BYTE item[16] = {};
         CARD_ENCRYPTED_DATA encrypted = {item, sizeof item};
         BYTE output[16] = {};
         DWORD length = 0;
         return t.provider->call(&CARD_DATA::pfnCardProcessEncryptedData, 1, name.wide(), &encrypted, 1, output,
                                 sizeof output, &length, 1);
     }},
    {"an RSA key blob for import",
     [](HostileCallers& t) {
         const HostKey host = makePrivateBlob(2048, false);
         // The call passes no blob length, so the size can only follow from the blob's own header.
         // For 2048 bits a private key blob has 20 bytes of headers and 256 of modulus; 300 bytes
         // thus end 24 bytes into the first prime.
         const BytesAtPageEnd blob(Bytes(host.privateBlob.begin(), host.privateBlob.begin() + 300));
         return t.provider->call(&CARD_DATA::pfnCardCreateContainerEx, 2, CARD_CREATE_CONTAINER_KEY_IMPORT,
                                 AT_KEYEXCHANGE, 0, blob.data(), ROLE_USER);
     }},
};

TEST_F(HostileCallers, AreRefusedAsBadInputWithoutAFaultOrAWindow) {
    // One test covers the whole table. EXPECT lets the remaining cases run after a failure, and
    // c.what tells which one it was.
    for (const HostileCase& c : kCases) {
        // Made anew before each call and asked before it goes out of scope, so a window is
        // reported under the case that was running. Preparation inside a case, such as
        // agreement(), is covered too.
        const Holder holder;
        EXPECT_EQ(c.call(*this), SCARD_E_INVALID_PARAMETER) << c.what;
        EXPECT_THAT(holder.seen(), testing::IsEmpty()) << c.what;
    }
}

}  // namespace
