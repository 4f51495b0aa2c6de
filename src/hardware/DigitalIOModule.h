#pragma once

#include <atomic>

#include "hardware/HardwareModule.h"

namespace Corvane::Hardware {

// One digital I/O module. The first input and output numbers and the counts
// record the numbering for reports.
class DigitalIOModule : public HardwareModule {
public:
    std::atomic<int> m_FirstInput{0};
    std::atomic<int> m_FirstOutput{0};
    std::atomic<int> m_InputCount{7};
    std::atomic<int> m_OutputCount{7};
};

} // namespace Corvane::Hardware
