#include "support/card_test.h"
#include "support/trace_reader.h"

namespace {

// A key's own container is all that a signature needs to know of the card, however many others it holds.
class CacheLookups : public CardTest {
protected:
    size_t lookupsOfAWarmSignature(int containers) {
        sim::Variant variant = sim::Variant::net();
        for (int index = 0; index < containers; ++index) {
            variant.containers.push_back(
                {.index = static_cast<uint8_t>(index), .spec = sim::KeySpec::RsaExchange, .rsaBits = 1024});
        }
        bind(variant);
        EXPECT_EQ(provider->login(), kOk);
        EXPECT_EQ(provider->sign(0, AT_KEYEXCHANGE, Bytes(32, 0x5A)).code, kOk);

        const std::unique_ptr<Provider> warm = anotherContext();
        EXPECT_EQ(warm->login(), kOk);
        const size_t before = tracedRecords().size();
        EXPECT_EQ(warm->sign(0, AT_KEYEXCHANGE, Bytes(32, 0x5A)).code, kOk);
        const std::vector<TracedRecord> records = tracedRecords();
        return std::ranges::count_if(records.begin() + static_cast<ptrdiff_t>(before), records.end(),
                                     [](const TracedRecord& record) {
                                         return record.kind == TracedRecord::Kind::Call && record.text == "vxCacheGet";
                                     });
    }
};

TEST_F(CacheLookups, OfASignatureDoNotGrowWithTheContainersOfANetCard) {
    if (!runningTraced()) return;
    const size_t one = lookupsOfAWarmSignature(1);
    EXPECT_GT(one, 0U);
    EXPECT_EQ(lookupsOfAWarmSignature(15), one);
}

}  // namespace
