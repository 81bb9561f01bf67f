// Callers on many threads at once: two contexts on one card, four threads on each. Each thread signs with a key of its
// own and with the others' keys, so that calls on one context and on the two contexts overlap all the time.

#include <gmock/gmock.h>

#include <array>
#include <chrono>
#include <future>
#include <iostream>

#include "card/ecc_keys.h"
#include "support/card_test.h"

namespace {

constexpr size_t kThreadsPerContext = 4;
constexpr size_t kSignaturesPerThread = 24;
constexpr auto kLongestRun = std::chrono::seconds(40);

struct Signer {
    BYTE container;
    sim::KeySpec spec;
};

// What a card of the kind holds: one key for each thread, of the kinds that it makes.
std::vector<sim::Container> containersFor(const sim::Variant& variant) {
    const bool hasCurves = variant.kind == sim::CardKind::FileSystem;
    const std::array<sim::KeySpec, 3> kinds = {sim::KeySpec::RsaExchange, sim::KeySpec::RsaSignature,
                                               hasCurves ? sim::KeySpec::EcdsaP256 : sim::KeySpec::RsaExchange};
    std::vector<sim::Container> containers;
    for (uint8_t index = 0; index < 2 * kThreadsPerContext; ++index) {
        containers.push_back({.index = index, .spec = kinds[index % kinds.size()], .rsaBits = 1024});
    }
    return containers;
}

DWORD keySpecOf(sim::KeySpec spec) {
    switch (spec) {
        case sim::KeySpec::RsaExchange: return AT_KEYEXCHANGE;
        case sim::KeySpec::RsaSignature: return AT_SIGNATURE;
        default: return AT_ECDSA_P256;
    }
}

Bytes reversed(Bytes bytes) {
    std::ranges::reverse(bytes);
    return bytes;
}

// One signature as a caller asks for it, in the byte order that OpenSSL reads.
Outcome<Bytes> sign(Provider& context, const Signer& signer, Bytes hash) {
    const bool rsa = sim::isRsa(signer.spec);
    CARD_SIGNING_INFO info = {.dwVersion = CARD_SIGNING_INFO_CURRENT_VERSION,
                              .bContainerIndex = signer.container,
                              .dwKeySpec = keySpecOf(signer.spec),
                              .aiHashAlg = rsa ? CALG_SHA_256 : 0,
                              .pbData = hash.data(),
                              .cbData = static_cast<DWORD>(hash.size())};
    const Code code = context.call(&CARD_DATA::pfnCardSignData, &info);
    const Bytes signature = context.take(info.pbSignedData, info.cbSignedData);
    return {code, rsa ? reversed(signature) : signature};
}

struct Signature {
    size_t signer;
    Bytes hash;
    Outcome<Bytes> outcome;
};

class Threads : public EachCard<> {
protected:
    void SetUp() override {
        sim::Variant card = variant();
        card.containers = containersFor(card);
        bind(card);
        contexts[0] = std::move(provider);
        contexts[1] = anotherContext();
        for (const sim::Container& container : card.containers) {
            signers.push_back({container.index, container.spec});
            keys.push_back(publicKey(*contexts[0], signers.back()));
            ASSERT_NE(keys.back(), nullptr);
        }
        for (auto& context : contexts) ASSERT_EQ(context->login(ROLE_USER), kOk);
    }

    void TearDown() override {
        for (auto& context : contexts) context.reset();
        CardTest::TearDown();
    }

    static PublicKey publicKey(Provider& context, const Signer& signer) {
        CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
        if (context.call(&CARD_DATA::pfnCardGetContainerInfo, signer.container, 0, &info) != kOk) return nullptr;
        const Bytes exchange = context.take(info.pbKeyExPublicKey, info.cbKeyExPublicKey);
        const Bytes signature = context.take(info.pbSigPublicKey, info.cbSigPublicKey);
        if (!sim::isRsa(signer.spec)) return keyOfEccBlob(signature);
        return keyOfPublicBlob(signer.spec == sim::KeySpec::RsaSignature ? signature : exchange);
    }

    // Thread `thread` signs first with its own key, then with each of the others' in turn.
    std::vector<Signature> signOnThread(size_t thread, Provider& context) {
        std::vector<Signature> made;
        for (size_t round = 0; round < kSignaturesPerThread; ++round) {
            const size_t signer = (thread + round) % signers.size();
            const Bytes hash = sha256(ascii("thread " + std::to_string(thread) + ", round " + std::to_string(round)));
            made.push_back({signer, hash, sign(context, signers[signer], hash)});
        }
        return made;
    }

    bool verifies(const Signature& made) const {
        EVP_PKEY* key = keys[made.signer].get();
        if (sim::isRsa(signers[made.signer].spec)) return ::verifies(key, made.hash, made.outcome.result);
        return verifiesEcdsa(key, made.hash, made.outcome.result);
    }

    // A thread that hangs in the DLL can be neither joined nor left behind, so a deadlock ends the process.
    void awaitOrEnd(std::vector<std::future<std::vector<Signature>>>& running) const {
        const auto deadline = std::chrono::steady_clock::now() + kLongestRun;
        for (auto& thread : running) {
            if (thread.wait_until(deadline) == std::future_status::ready) continue;
            std::cerr << "The threads still signed after " << kLongestRun.count() << " seconds: a deadlock\n"
                      << "The card saw:\n"
                      << sim::describe(reader->commands()) << std::flush;
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }

    std::array<std::unique_ptr<Provider>, 2> contexts;
    std::vector<Signer> signers;
    std::vector<PublicKey> keys;
};

// Windows makes each call inside a transaction of the caller's own; the DLL must take turns without one as well.
TEST_P(Threads, EightThreadsOnTwoContextsSignCorrectlyAtOnce) {
    for (const bool callerTransactions : {true, false}) {
        SCOPED_TRACE(callerTransactions ? "in the caller's transactions" : "without transactions");
        for (auto& context : contexts) context->usesTransactions = callerTransactions;
        std::vector<std::future<std::vector<Signature>>> running;
        for (size_t thread = 0; thread < 2 * kThreadsPerContext; ++thread) {
            Provider& context = *contexts[thread % contexts.size()];
            running.push_back(
                std::async(std::launch::async, [this, thread, &context] { return signOnThread(thread, context); }));
        }
        awaitOrEnd(running);

        for (size_t thread = 0; thread < running.size(); ++thread) {
            for (const Signature& made : running[thread].get()) {
                SCOPED_TRACE(testing::Message() << "thread " << thread << ", container " << made.signer);
                ASSERT_EQ(made.outcome.code, kOk);
                EXPECT_TRUE(verifies(made));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, Threads, testing::Values("plus", "plus-sm", "net"), cardTestName);

}  // namespace
