#pragma once

#include <functional>
#include <string>

namespace Corvane {
class ProgramBrowser;
}

namespace Corvane::Modbus {

// What the register map asks of the process beside the robot: a debounced
// save of the project (false when there is none to save), the orderly
// system shutdown (coil 51) and the pendant's current operator message
// (false when there is none), and the operator's program browser (coils
// 130 to 134, registers 331 to 396; null: it lists nothing and its coils do
// nothing). An empty one does nothing and answers false.
struct ProcessHooks {
    std::function<bool()> saveProject;
    std::function<void(bool)> shutdownSystem;
    std::function<bool(std::string*)> takeDisplayMessage;
    ProgramBrowser* browser = nullptr;

    bool SaveProject() const { return saveProject && saveProject(); }
    void ShutdownSystem() const
    {
        if (shutdownSystem) {
            shutdownSystem(true);
        }
    }
    bool TakeDisplayMessage(std::string& text) const { return takeDisplayMessage && takeDisplayMessage(&text); }
};

} // namespace Corvane::Modbus
