// Helpers for tests of the planner: random contents, and the decoding of a
// plan by the installer's own decoder.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "builder/encoder/block_plan.h"
#include "builder/encoder/block_planner.h"

namespace zpt::testing {

// `size` bytes drawn from `random`; `alphabet` below 256 gives repetitive data.
std::vector<uint8_t> randomBytes(std::mt19937& random, std::size_t size, unsigned alphabet = 256);

// The bits the plan's blocks take when coded: the control bits plus 8 for
// every literal byte, counted from the coded streams.
uint64_t codedBits(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                   const BlockPlan& plan);

// NEW as the installer's decoder rebuilds it from OLD and the coded plan.
std::vector<uint8_t> decodePlan(std::span<const uint8_t> oldBytes,
                                std::span<const uint8_t> newBytes, const BlockPlan& plan);

// A plan for `blockSize` with the match index the builder uses.
BlockPlan planWithIndex(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                        uint16_t blockSize, const PlannerSettings& settings = {});

}  // namespace zpt::testing
