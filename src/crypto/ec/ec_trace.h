// A per-thread recorder of the steps that secret values go through (the base-point
// multiplication, the inverses), so that tests can check that the sequence is the same for every
// value.
#pragma once

#include <cstdint>
#include <vector>

namespace tessary::ec {

// Events; reads carry the table entry read.
constexpr uint32_t kECTraceDouble = 0x10000000u;
constexpr uint32_t kECTraceAdd = 0x20000000u;
constexpr uint32_t kECTraceRead = 0x40000000u;
constexpr uint32_t kECTraceSelect = 0x80000000u;
constexpr uint32_t kECTraceDivsteps = 0x08000000u;  // carries the number of steps in the batch

struct TKvECTrace {
    std::vector<uint32_t> Events;
};

// Records on this thread while set; null stops it.
void SetECTrace(TKvECTrace* trace);
TKvECTrace* CurrentECTrace();

}  // namespace tessary::ec
