#pragma once

// The applier of a mailbox whose only record the test's cycle carries out
// is the configuration's take (the other records are dropped).

#include "robotmaster/CycleConfig.h"
#include "robotmaster/CycleMailbox.h"

namespace Corvane::Test {

inline CycleMailbox::Applier ConfigTaker(CycleConfig& config)
{
    return {.owner = &config,
            .apply =
                [](void* owner, CycleCommand const& command) {
                    if (command.op == CycleCommand::Op::TakeConfig) {
                        static_cast<CycleConfig*>(owner)->Take();
                    }
                },
            .report = [](void*, char const*) {}};
}

} // namespace Corvane::Test
