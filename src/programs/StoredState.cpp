/*
 * Moves robot data between the live state and the flat record that a variable keeps, and tells
 * whether a record still holds its defaults. From and CopyTo run the same field list in opposite
 * directions, while CopyPoseTo writes back just the leading part. The two default checks split the
 * record at POSE_BYTES, and VariableTable::Store uses them to leave out the parts that hold
 * nothing but defaults.
 */
#include "programs/StoredState.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace Corvane::Programs {

namespace {

// Copies every field but the texts from one record to the other (both
// directions have the same fields).
template <typename From, typename To> void CopyFields(From const& from, To& to)
{
    // Copies as many elements as the source has, so the target must be at least that long.
    auto const array = [](auto const& source, auto& target) {
        std::copy(std::begin(source), std::end(source), std::begin(target));
    };
    to.tcp = from.tcp;
    to.A = from.A;
    to.B = from.B;
    to.C = from.C;
    array(from.jointSetPoints, to.jointSetPoints);
    array(from.jointPositions, to.jointPositions);
    array(from.jointSetPointVelocities, to.jointSetPointVelocities);
    array(from.programVelocities, to.programVelocities);
    array(from.gripperValues, to.gripperValues);
    array(from.toolPositions, to.toolPositions);
    array(from.platformSetPoints, to.platformSetPoints);
    array(from.platformPositions, to.platformPositions);
    array(from.errorCodes, to.errorCodes);
    array(from.boardTemperatures, to.boardTemperatures);
    array(from.motorTemperatures, to.motorTemperatures);
    array(from.digitalInputs, to.digitalInputs);
    array(from.digitalOutputs, to.digitalOutputs);
    array(from.globalSignals, to.globalSignals);
    to.cartSpeed = from.cartSpeed;
    to.override = from.override;
    to.kinematicState = from.kinematicState;
    to.supplyVoltage = from.supplyVoltage;
    to.currentTotal = from.currentTotal;
    array(from.currents, to.currents);
    to.eStop = from.eStop;
    to.cpuTemperature = from.cpuTemperature;
    to.allReferenced = from.allReferenced;
    array(from.referenced, to.referenced);
    to.programCommand = from.programCommand;
    to.programCommandCount = from.programCommandCount;
    to.programRunState = from.programRunState;
}

} // namespace

StoredState StoredState::From(State const& state)
{
    // Starting from a default record matters: CopyFields does not set the filler bytes in unused,
    // and they have to stay zero for the byte comparisons.
    StoredState stored;
    CopyFields(state, stored);
    return stored;
}

void StoredState::CopyTo(State& state) const { CopyFields(*this, state); }

void StoredState::CopyPoseTo(State& state) const
{
    state.tcp = tcp;
    state.A = A;
    state.B = B;
    state.C = C;
    // The measured jointPositions of the target stay as they are.
    std::copy(std::begin(jointSetPoints), std::end(jointSetPoints), std::begin(state.jointSetPoints));
}

namespace {

StoredState const DEFAULT_STATE;

} // namespace

// Compares bits, not numbers: an A of -0.0f equals 0.0f but counts as changed here, so it is
// stored and comes back exactly.
bool StoredState::PoseIsDefault() const { return std::memcmp(this, &DEFAULT_STATE, POSE_BYTES) == 0; }

bool StoredState::RestIsDefault() const
{
    // Starts at jointPositions, the first field after the pose bytes.
    auto const* const self = reinterpret_cast<unsigned char const*>(this);
    auto const* const defaults = reinterpret_cast<unsigned char const*>(&DEFAULT_STATE);
    return std::memcmp(self + POSE_BYTES, defaults + POSE_BYTES, sizeof(StoredState) - POSE_BYTES) == 0;
}

} // namespace Corvane::Programs
