#include "Norvane/link/host_credentials.h"

#include "support/attach.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/trace_reader.h"

namespace {

using HostCredentials = AttachedTest;

TEST_F(HostCredentials, EveryTestHasTheDevelopmentSet) {
    for (const size_t bits : {256, 384, 521}) {
        const std::string files = "host-p" + std::to_string(bits);
        NrvHostCredentials credentials;
        ASSERT_EQ(nrv_eccCurve_params(bits, credentials), VXR_OK) << bits;
        EXPECT_EQ(toBytes(credentials.certificate), readBytes(keyFile(files + ".cert")));
        EXPECT_EQ(toBytes(credentials.identifier), readBytes(keyFile("host.id")));
        EXPECT_EQ(toBytes(credentials.key.point.encoded), readBytes(keyFile(files + ".point")));
        EXPECT_EQ(toBytes(credentials.key.privateKey), readBytes(keyFile(files + ".scalar")));
        EXPECT_TRUE(nrv_eccDomain_equals(credentials.key.domain, *nrv_eccCurve_byBits(bits)));
    }
    NrvHostCredentials credentials;
    EXPECT_EQ(nrv_eccCurve_params(224, credentials), VXR_GENERAL);
}

Bytes storedValue(const char* name) {
    Bytes value(2048);
    DWORD size = value.size();
    EXPECT_EQ(
        RegGetValueA(HKEY_LOCAL_MACHINE, kHostCredentialsKey, name, RRF_RT_REG_BINARY, nullptr, value.data(), &size),
        0);
    value.resize(size);
    return value;
}

TEST_F(HostCredentials, ADamagedSetIsRefused) {
    const std::pair<const char*, Bytes> cases[] = {
        {"HostCertificateP256", {}},
        {"HostIdentifierP256", Bytes(9)},
        {"HostPublicKeyP256", storedValue("HostPublicKeyP384")},
        {"HostPublicKeyP256", hex("02") + Bytes(64)},
        {"HostPrivateKeyP256", storedValue("HostPrivateKeyP384")},
        {"HostPrivateKeyP256", readBytes(keyFile("host-p256.scalar"))},  // in the clear
    };
    for (const auto& [name, damaged] : cases) {
        const Bytes sound = storedValue(name);
        setRegistryBinary(HKEY_LOCAL_MACHINE, kHostCredentialsKey, name, damaged);
        NrvHostCredentials credentials;
        EXPECT_EQ(nrv_eccCurve_params(256, credentials), VXR_GENERAL) << name;
        EXPECT_TRUE(credentials.certificate.empty());
        setRegistryBinary(HKEY_LOCAL_MACHINE, kHostCredentialsKey, name, sound);
    }
}

TEST_F(HostCredentials, AUserCannotSupplyThem) {
    for (const char* name : {"HostCertificateP256", "HostIdentifierP256", "HostPublicKeyP256", "HostPrivateKeyP256"}) {
        const Bytes value = storedValue(name);
        setRegistryBinary(HKEY_CURRENT_USER, kHostCredentialsKey, name, value);
        deleteRegistryValue(HKEY_LOCAL_MACHINE, kHostCredentialsKey, name);
        NrvHostCredentials credentials;
        EXPECT_EQ(nrv_eccCurve_params(256, credentials), VXR_GENERAL) << name;
        setRegistryBinary(HKEY_LOCAL_MACHINE, kHostCredentialsKey, name, value);
    }
}

// Tracing is switched on at the attach.
TEST(HostCredentialsTrace, NamesWhatIsMissingAndNeverShowsThePrivateKey) {
    if (!inNewProcess()) return;
    enableTracing();
    attachDriver();
    deleteRegistryValue(HKEY_LOCAL_MACHINE, kHostCredentialsKey, "HostPrivateKeyP384");
    NrvHostCredentials credentials;
    ASSERT_EQ(nrv_eccCurve_params(256, credentials), VXR_OK);
    ASSERT_EQ(nrv_eccCurve_params(384, credentials), VXR_GENERAL);

    const std::vector<TracedRecord> records = tracedRecords();
    const auto message =
        std::ranges::find(records, "Secure messaging needs a host credential that is not stored", &TracedRecord::text);
    ASSERT_NE(message, records.end());
    EXPECT_EQ(message->item("setting").text(), "HostPrivateKeyP384");
    EXPECT_TRUE(neverTracedInClear(readBytes(keyFile("host-p256.scalar"))));
    EXPECT_TRUE(neverTracedInClear(storedValue("HostPrivateKeyP256")));
}

}  // namespace
