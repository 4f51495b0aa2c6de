#pragma once

// The link presets of the three- and four-axis arms, for their tests and
// benchmarks (no test framework needed).

namespace Corvane::Test {

// The links and margins Init presets for the three- and four-axis arms.
template <typename Arm> Arm WithPresetLinks(Arm arm)
{
    arm.lz0 = 158.0F;
    arm.lz1 = 60.0F;
    arm.lz2 = 190.0F;
    arm.lz3 = 220.0F;
    arm.lz4 = 46.0F;
    arm.center = 5.0F;
    arm.ellbow = 30.0F;
    return arm;
}

} // namespace Corvane::Test
