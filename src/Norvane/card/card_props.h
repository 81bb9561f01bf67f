// Reads and writes the CardProperties record, and answers from it.
#pragma once

#include "Norvane/card/card_props_record.h"
#include "Norvane/context.h"

enum class CardPropsSource : uint8_t { Card = 0, Cache = 1 };

// The .NET card has a fixed number of containers.
inline constexpr uint8_t kNetMaxContainers = 15;

// The record as callers are to see it: under "ForceMDReadOnly" it is read-only, with no space and no container free.
// Of a .NET card's record only readOnly and maxContainers are filled.
VxResult nrv_readCardProps_Ex(NrvContext& ctx, CardPropertiesRecord& record, CardPropsSource source);
VxResult nrv_readCardProps(NrvContext& ctx, CardPropertiesRecord& record);

// The record as the card holds it, for a caller who changes and writes it. Whatever record is written, no value that
// "ForceMDReadOnly" forced reaches the card. Nothing is written to a .NET card.
VxResult nrv_readStoredCardProps(NrvContext& ctx, CardPropertiesRecord& record);
VxResult nrv_writeCardProps(NrvContext& ctx, const CardPropertiesRecord& record);

// CKR_TOKEN_WRITE_PROTECTED when the record says so.
VxResult nrv_checkWritable(NrvContext& ctx, CardPropsSource source = CardPropsSource::Cache);

// The read-only byte of a card whose type is SmartCardType::FileSystem; CKR_FUNCTION_FAILED on any other.
VxResult nrv_getCardProperty(NrvContext& ctx, uint8_t& readOnly);

inline constexpr uint32_t kUnknownMemorySize = 0xFFFFFFFF;

// Despite its name, the size of the card's memory.
uint32_t nrv_getProductId(NrvContext& ctx);

// `bytes` is kUnknownMemorySize after a failure, and when the card does not say.
VxResult nrv_getFreeMemory(NrvContext& ctx, uint32_t& bytes);
VxResult nrv_getFreeMemoryOrSize(NrvContext& ctx, uint32_t& bytes);

// VXR_CARD_FULL when a card that must never run out of memory has less than this left.
VxResult nrv_checkFreeSpace(NrvContext& ctx, size_t needed);
