/*
 * Turns each edit, given as a plain function pointer with an opaque argument, into a lambda for
 * the store that owns the value, swapping the two arguments on the way.
 */
#include "robotmaster/SetupSettingsEdits.h"

#include "robotmaster/CycleConfig.h"
#include "robotmaster/RobotFileStore.h"

namespace Corvane {

SetupSettingsEdits::SetupSettingsEdits(CycleConfig& config, RobotFileStore& robotFile)
    : m_Config(config), m_RobotFile(robotFile)
{
}

void SetupSettingsEdits::ChangeConfig(void (*edit)(void*, RobotConfig&), void* argument)
{
    m_Config.Change([edit, argument](RobotConfig& config) { edit(argument, config); });
}

void SetupSettingsEdits::ChangeRobotFile(void (*edit)(void*, RobotFileSettings&), void* argument)
{
    m_RobotFile.Change([edit, argument](RobotFileSettings& settings) { edit(argument, settings); });
}

} // namespace Corvane
