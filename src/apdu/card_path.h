// The way to a file on the card, as a list of file ids.
#pragma once

#include <cstdint>

#include "TOOL/base/fixed_string.h"
#include "TOOL/base/vector.h"

using FileId = uint16_t;

inline constexpr FileId kMasterFile = 0x3F00;
inline constexpr size_t SCARD_MAXPATH = 16;

struct CardPath {
    // A file id serves wherever a path is asked for; 0 gives the empty path.
    constexpr CardPath(FileId id = 0) {
        if (id != 0) (void)ids.push(id);
    }

    BoundedVector<FileId, SCARD_MAXPATH> ids;
};

// A full path is our own mistake: it fires an assertion and stays as it is.
void cardPathAppend(CardPath& path, FileId id);

// As in "0101_0005". Cache entries are named with it.
using CardPathText = FixedString<SCARD_MAXPATH * sizeof "0000">;
CardPathText cardPathToText(const CardPath& path);
