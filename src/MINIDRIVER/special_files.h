// Two files of the caller's need more than a plain write or delete: the root's "cardcf", which tells every process that
// the card has changed, and the certificates of the containers in "mscp", which the card also keeps as objects.
#pragma once

#include "PKCS11/token/token.h"

struct CmSpecialFile {
    std::string_view dir;
    bool (*accepts)(std::string_view name);
    VxResult (*write)(Token& token, std::string_view name, ByteView data);  // null: a plain write
    VxResult (*remove)(Token& token, std::string_view name);                // null: a plain delete
};

// Null for a plain file.
const CmSpecialFile* cmFindSpecialFile(std::string_view dir, std::string_view name);

// The new content is at most sixteen bytes. Afterwards the caches follow the card's new marker.
VxResult cmWriteCardcf(Token& token, std::string_view name, ByteView data);
