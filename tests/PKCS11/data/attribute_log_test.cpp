#include "data/attribute_log.h"

#include <gtest/gtest.h>

#include "data/template.h"
#include "support/attach.h"
#include "support/child_process.h"
#include "support/trace_reader.h"

namespace {

// Tracing is switched on at the attach.
TEST(AttributeLog, NamesEachAttributeAndKeepsSecretsSecret) {
    if (!inNewProcess()) return;
    enableTracing();
    attachDriver();
    const Bytes pin = ascii("import-PIN");
    const Bytes prime = countingBytes(32, 0xC1);
    PkcsTemplate tmpl;
    ASSERT_EQ(
        tmplAdd(tmpl,
                {{CKA_LABEL, "key"}, {CKA_CLASS, 3}, {0x8ABC, "x"}, {VXCKA_IMPORT_PIN, pin}, {CKA_PRIME_1, prime}}),
        VXR_OK);
    ASSERT_EQ(tmplAddQueries(tmpl, {CKA_ID, CKA_VALUE}), VXR_OK);
    attrSetError(*tmplFind(tmpl, CKA_VALUE), CKR_ATTRIBUTE_SENSITIVE);
    {
        const LogScope log("test", "call");
        for (const PkcsAttr& attr : tmpl) pkcsLogAttribute(log, attr);
    }

    const TracedRecord record = tracedRecords().back();
    EXPECT_EQ(record.item("CKA_LABEL").text(), "key");
    EXPECT_EQ(record.item("CKA_CLASS").number(), 3);
    EXPECT_EQ(record.item("a00008abc").text(), "x");
    EXPECT_EQ(record.item("[CKA_ID]").number(), 0);
    EXPECT_EQ(record.item("CKA_VALUE(err)").number(), CKR_ATTRIBUTE_SENSITIVE);
    for (const Bytes& secret : {pin, prime}) {
        EXPECT_TRUE(tracedAsSecret(secret));
        EXPECT_TRUE(neverTracedInClear(secret));
    }
}

}  // namespace
