// The files that the engine knows by their ids. An id serves wherever a CardPath is asked for.
#pragma once

#include "apdu/card_path.h"

inline constexpr FileId kFileCardProps = 0x0001;
inline constexpr FileId kFileContainersInfo = 0x0002;
inline constexpr FileId kFilePinInfo = 0x0003;
inline constexpr FileId kFilePinPolicy = 0x0004;
inline constexpr FileId kFileStaticKeys = 0x0005;
inline constexpr FileId kFileReaderProbe = 0x0010;
inline constexpr FileId kFileSmAccessInfo = 0x0011;
inline constexpr FileId kFilePropertyList = 0x0012;
inline constexpr FileId kFilePinLinks = 0x0021;
inline constexpr FileId kFileKeyContainerConfig = 0x0022;
inline constexpr FileId kFileConfigData = 0x0025;
inline constexpr FileId kFileCardGuid = 0x0026;  // applets 4.4 and later
inline constexpr FileId kFileSisSerial = 0x0027;
inline constexpr FileId kFileRole3Config = 0x0028;
inline constexpr FileId kFileSerialNumber = 0x0029;
inline constexpr FileId kFileUnmanagedProfile = 0x0030;
inline constexpr FileId kFileFileDir = 0x0101;  // the directory of files
inline constexpr FileId kFileDirDir = 0x0102;   // the directory of directories
inline constexpr FileId kFileCardId = 0x0201;
inline constexpr FileId kFileCardCf = 0x0202;  // also holds the card's marker
inline constexpr FileId kFileCardApps = 0x0203;
inline constexpr FileId kFileCmapFile = 0x0204;
