#pragma once

#include <memory>

#include "foundation/RobotState.h"
#include "hardware/HardwareProtocol.h"
#include "kinematics/RobotKinematic.h"
#include "motion/IPO.h"
#include "robotmaster/CycleOperations.h"
#include "robotmaster/ErrorTextJudge.h"
#include "robotmaster/MotionSource.h"
#include "robotmaster/OperationModeSelector.h"
#include "robotmaster/ReferenceAllSequence.h"
#include "robotmaster/SafetyReactions.h"

namespace Corvane {

// The control cycle's safety steps: the operation mode from the safety
// inputs (step 13), the judgement of a changed hardware error text (17) and
// the hardware-error and brake reactions that hold the motion (19-20). Each
// step runs on the cycle; the mode may be read from any thread.
class SafetyInputs {
public:
    // What the steps read and act on.
    struct Parts {
        Programs::IPO& main;
        Programs::IPO& logic;
        Programs::IPO& moveTo;
        ReferenceAllSequence& referenceAll;
        // The robot master replaces its protocol and kinematic model as it
        // reads the robot file.
        std::unique_ptr<Hardware::HardwareProtocol> const& protocol;
        std::unique_ptr<Kinematic::RobotKinematic> const& kinematic;
        MotionSource& motionSource;
        CycleOperations& operations;
    };

    // What the reactions read besides the working state.
    struct ReactionInputs {
        // Debug mode: motion runs whatever the error text.
        bool debugMode = false;
        // The brake's output (outside 0..63: none).
        int brakeDOut = -1;
    };

    // The reactions' outcome for this cycle.
    struct Held {
        // Motion is held: no motion source runs this cycle.
        bool held = false;
        // The hold halted the main program.
        bool mainHalted = false;
    };

    explicit SafetyInputs(Parts const& parts);
    SafetyInputs(SafetyInputs const&) = delete;
    SafetyInputs& operator=(SafetyInputs const&) = delete;

    // The operation modes of the project (set up once the project is read);
    // the mode starts again from no motion, so the next cycle logs the mode
    // it finds.
    void Configure(OperationModeSelector::Settings const& settings);

    // 13: the mode in force from the inputs as the previous cycle read them.
    OpMode StepOperationModes(bool const (&inputs)[64]) { return m_OperationModes.Update(inputs); }
    // 17: a changed error text judged; an error resets the outputs to their
    // error state (brake applied) and abandons the reference-all. Not while
    // a hardware command runs: the text is judged against the one before
    // the command once it is over.
    void StepErrorText(DataTypes::RobotState& state, bool commandRunning);
    // 19-20: the interpreters' pending stops taken, the set-points moved to
    // the actual positions after a hardware error, and the hold of the
    // motion with the kinematic state it publishes.
    Held StepReactions(ReactionInputs const& in, DataTypes::RobotState& state);

    // Any thread.
    OpMode CurrentMode() const { return m_OperationModes.Current(); }
    // The selector the mode comes from (its Current() is safe from any thread).
    OperationModeSelector const& OperationModes() const { return m_OperationModes; }

private:
    OperationModeSelector::Actions ModeActions();
    bool Referencing() const;
    void FollowActualPositions(DataTypes::RobotState& state);

    Parts m_Parts;
    OperationModeSelector m_OperationModes;
    ErrorTextJudge m_ErrorTextJudge;
    SafetyReactions m_SafetyReactions;
};

} // namespace Corvane
