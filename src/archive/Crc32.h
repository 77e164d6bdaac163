#pragma once
// CRC-32 (reflected polynomial 0xEDB88320, as zip and zlib use it) and
// Adler-32 over byte buffers, each continued from a running value so that a
// stream can be summed in pieces.

#include <cstdint>

// The CRC-32 of Count bytes continued from Crc, a finished CRC value (0 for
// a fresh start). No data or a Count of 0 returns Crc unchanged.
uint32_t CalcCrc32(uint32_t Crc, const void *Data, int64_t Count) noexcept;

// The same value from the byte tables alone, without the processor's
// carry-less multiplication that CalcCrc32 uses for long runs when present.
uint32_t CalcCrc32Portable(uint32_t Crc, const void *Data, int64_t Count) noexcept;

// Crc <- CalcCrc32(Crc, Data, Count).
void UpdateCrc32(uint32_t &Crc, const void *Data, int64_t Count) noexcept;

// The Adler-32 of Count bytes continued from Adler (1 for a fresh start).
// No data gives 1.
uint32_t CalcAdler32(uint32_t Adler, const void *Data, int64_t Count) noexcept;
