#pragma once

#include "shell/ProjectTarget.h"
#include "shell/ProjectValues.h"

namespace tinyxml2 {
class XMLElement;
} // namespace tinyxml2

namespace Corvane::Shell {

// Writes the controller's current settings into a parsed project file: the
// elements the controller owns are updated, created where missing, or
// rebuilt (repeated elements); every other element and attribute stays as
// it was, in its place.
class ProjectFileWriter {
public:
    ProjectFileWriter(ProjectTarget const& target, ProjectValues const& values);

    // Edits the document below its ProjectFile root.
    void Apply(tinyxml2::XMLElement& root) const;

private:
    // Each returns the last element it wrote, the place after which the
    // next group of elements goes.
    // The robot master's elements all come from one RobotProject, read
    // once per save.
    tinyxml2::XMLElement* WriteRobotAndProgram(tinyxml2::XMLElement& root, RobotProject const& robot) const;
    tinyxml2::XMLElement* WriteExternalAxes(tinyxml2::XMLElement& root, tinyxml2::XMLElement* after,
                                            RobotProject const& robot) const;
    tinyxml2::XMLElement* WriteDIOModules(tinyxml2::XMLElement& root, tinyxml2::XMLElement* after,
                                          RobotProject const& robot) const;
    tinyxml2::XMLElement* WriteOutputsAndInputs(tinyxml2::XMLElement& root, tinyxml2::XMLElement* after,
                                                RobotProject const& robot) const;
    tinyxml2::XMLElement* WritePLCInterface(tinyxml2::XMLElement& root, tinyxml2::XMLElement* after,
                                            RobotProject const& robot) const;
    void WriteReferencing(tinyxml2::XMLElement& root, tinyxml2::XMLElement* after, RobotProject const& robot) const;
    void WriteCameras(tinyxml2::XMLElement& root) const;
    void WriteEnvironment(tinyxml2::XMLElement& root) const;
    void WriteApps(tinyxml2::XMLElement& root) const;

    ProjectTarget const& m_Target;
    ProjectValues const& m_Values;
};

} // namespace Corvane::Shell
