#include "apdu/card_path.h"

#include "TOOL/base/assertion.h"
#include "TOOL/base/strings.h"

void cardPathAppend(CardPath& path, FileId id) {
    KVL_CHECK(path.ids.push(id), "path->length<SCARD_MAXPATH");
}

CardPathText cardPathToText(const CardPath& path) {
    CardPathText text;  // has room for the longest path
    for (const FileId id : path.ids) (void)strPrintf(text, "%s%s%04x", text.c_str(), text.empty() ? "" : "_", id);
    return text;
}
