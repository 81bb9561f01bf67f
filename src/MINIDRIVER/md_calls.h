// The file operations of the card's minidriver table, as the entry points call them. The frame has made sure that the
// token has a table; an operation that the table does not offer gives SCARD_E_UNSUPPORTED_FEATURE.
#pragma once

#include "PKCS11/token/token.h"

// Also refuses what the access condition keeps from the roles that are logged in.
VxResult cmGetFileInfo(Token& token, std::string_view dir, std::string_view name, MdFileInfo& info);

VxResult cmReadFile(Token& token, std::string_view dir, std::string_view name, MutableBytes out);
VxResult cmWriteFile(Token& token, std::string_view dir, std::string_view name, ByteView data);
VxResult cmEnumFiles(Token& token, std::string_view dir, Buffer& names);

// An empty list from a table that cannot tell.
VxResult cmEnumDirs(Token& token, Buffer& names);

VxResult cmCreateDir(Token& token, std::string_view dir, bool adminOnly);
VxResult cmDeleteDir(Token& token, std::string_view dir);
VxResult cmCreateFile(Token& token, std::string_view dir, std::string_view name, size_t size,
                      CARD_FILE_ACCESS_CONDITION access);
VxResult cmDeleteFile(Token& token, std::string_view dir, std::string_view name);
