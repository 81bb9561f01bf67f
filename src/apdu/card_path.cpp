#include "apdu/card_path.h"

#include <tuple>

#include "TOOL/base/assertion.h"
#include "TOOL/base/strings.h"

void cardPathAppend(CardPath& path, FileId id) {
    KVL_CHECK(path.ids.push(id), "path->length<SCARD_MAXPATH");
}

CardPathText cardPathToText(const CardPath& path) {
    CardPathText text;  // has room for the longest path
    for (const FileId id : path.ids) {
        std::ignore = (text.empty() || text.append("_")) && appendLowerHex(text, id, 2 * sizeof id);
    }
    return text;
}
