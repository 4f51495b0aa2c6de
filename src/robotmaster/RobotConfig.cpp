/*
 * Copies the PLC channel numbers of the project settings into the cycle's channel struct, and
 * compares two configurations field by field.
 */
#include "robotmaster/RobotConfig.h"

namespace Corvane {

// The numbers are copied as they stand, without a range test or a shift, so the settings must
// already hold them in the form the cycle expects.
PLCInterface::Channels RobotConfig::PLCChannelsOf(ProjectSettings::PLCInterface const& settings)
{
    PLCInterface::Channels channels;
    channels.active = settings.Active;
    channels.enable = settings.EnableNumber;
    channels.play = settings.PlayNumber;
    channels.pause = settings.PauseNumber;
    channels.reference = settings.RequestReferenceNumber;
    channels.shutdown = settings.ShutdownNumber;
    channels.altStart = settings.AltStartNumber;
    channels.altStop = settings.AltStopNumber;
    channels.noFault = settings.NoFaultNumber;
    channels.fault = settings.FaultNumber;
    channels.programRunning = settings.ProgramRunningNumber;
    channels.programNotRunning = settings.ProgramNotRunningNumber;
    channels.robotIsReferenced = settings.RobotIsReferenced;
    return channels;
}

bool RobotConfig::SameAs(RobotConfig const& other) const
{
    PLCInterface::Channels const& a = plc;
    PLCInterface::Channels const& b = other.plc;
    // The comparison is written out by hand: a field added to RobotConfig or Channels must be
    // added here too, or two values that differ only in that field compare as equal.
    return brakeDOut == other.brakeDOut && brakeDelayMS == other.brakeDelayMS && eStopDIn == other.eStopDIn &&
        a.active == b.active && a.enable == b.enable && a.play == b.play && a.pause == b.pause &&
        a.reference == b.reference && a.shutdown == b.shutdown && a.altStart == b.altStart &&
        a.altStop == b.altStop && a.noFault == b.noFault && a.fault == b.fault &&
        a.programRunning == b.programRunning && a.programNotRunning == b.programNotRunning &&
        a.robotIsReferenced == b.robotIsReferenced;
}

} // namespace Corvane
