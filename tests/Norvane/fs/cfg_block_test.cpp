#include "Norvane/fs/cfg_block.h"

#include "apdu/token_hardware.h"
#include "support/engine_test.h"
#include "support/trace_reader.h"

namespace {

using CfgBlock = EachCard<EngineTest>;

INSTANTIATE_TEST_SUITE_P(, CfgBlock, testing::Values("plus", "cc", "virtual"), cardTestName);

// A card in an ordinary reader has no token around it: its block is the empty one, which the cache keeps.
TEST_P(CfgBlock, OfACardInAnOrdinaryReaderIsEmpty) {
    bind(variant());
    Bytes first;
    ASSERT_EQ(inFrame([&](Token& token) {
                  Buffer block;
                  VX_TRY(tokenGetCfgTag(token, kCfgWholeBlock, block));
                  first.assign(block.view().begin(), block.view().end());
                  return VXR_OK;
              }),
              VXR_OK);
    EXPECT_EQ(first, Bytes(kMaxCfgBlockSize));

    reader->clearHistory();
    const size_t before = commandCount();
    EXPECT_EQ(inFrame([](Token& token) {
                  Buffer block;
                  return tokenGetCfgTag(token, kCfgWholeBlock, block);
              }),
              VXR_OK);
    EXPECT_EQ(commandCount(), before);
}

class FirstApplets : public TracingOn, public EngineTest {};

// The first applets lived in the maker's own tokens, which hand the block out through their vendor commands. A card in
// an ordinary reader answers none of them.
TEST_F(FirstApplets, AskTheTokenForTheBlock) {
    if (!traced()) return;
    sim::Variant variant = sim::Variant::plus();
    variant.applet = {4, 0, 5, 1};
    bind(variant);
    EXPECT_EQ(inFrame([](Token& token) {
                  Buffer block;
                  return tokenGetCfgTag(token, kCfgWholeBlock, block);
              }),
              CKR_FUNCTION_FAILED);
    const std::vector<TracedRecord> records = tracedRecords();
    EXPECT_TRUE(std::ranges::any_of(records, [](const TracedRecord& record) {
        return record.kind == TracedRecord::Kind::Call && record.text == "tokenGetCfgBlockVendor";
    }));
}

}  // namespace
