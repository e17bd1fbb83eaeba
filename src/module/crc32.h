// CRC-32 (reflected polynomial 0xEDB88320) kept as a running value that is
// always the finished CRC of the bytes folded in so far: 0 for no bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zpt {

// Folds one byte (its low 8 bits) into the running value `value`.
uint32_t crc32Update(uint32_t byte, uint32_t value);

// Folds `size` bytes into `value`; the same result as folding them one by one.
// Uses carry-less multiplication where the processor has it (x86-64 and x86
// with PCLMULQDQ, chosen at run time), the CRC-32 instructions on ARM64
// Linux where the kernel reports them, else tables.
uint32_t crc32Update(const uint8_t* data, std::size_t size, uint32_t value);

// The same with tables only (slicing by 8), whatever the processor.
uint32_t crc32UpdatePortable(const uint8_t* data, std::size_t size, uint32_t value);
// True when crc32Update takes the processor's help here.
bool crc32Accelerated();

// The CRC-32 of bytes A followed by bytes B, from the CRC-32 of each and the
// length of B, without reading a byte.
uint32_t crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t sizeB);

// The CRC-32 of bytes B, from the CRC-32 of A followed by B, that of A and
// the length of B: the inverse of crc32Combine.
uint32_t crc32OfTail(uint32_t crcAB, uint32_t crcA, uint64_t sizeB);

// The CRC-32 of bytes A, from the CRC-32 of A followed by B, that of B and
// the length of B.
uint32_t crc32OfHead(uint32_t crcAB, uint32_t crcB, uint64_t sizeB);

// CRC-32 of the characters of `text` up to its first NUL.
uint32_t crc32OfString(std::string_view text);

// Index-mixed CRC-32 that derives the control stream's key from a password:
// after character k is folded in, the value is XORed with k.
uint32_t keyHash(std::string_view text);

}  // namespace zpt
