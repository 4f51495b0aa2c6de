#pragma once

#include <modbus/modbus.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "modbus/Callbacks.h"
#include "modbus/RobotAccess.h"
#include "modbus/WriteRunner.h"
#include "programs/VariableHandle.h"
#include "robotmaster/RobotOperations.h"

namespace Corvane::Modbus {

// The robot behind the Modbus address map: 428 coils, 428 discrete inputs,
// 750 holding and 750 input registers in one libmodbus mapping. Its
// handlers (Handlers(), for the dispatcher) fill the mapping from the robot
// before a read is answered and turn written registers and coils into
// steps for the robot (TakeWriteSteps), which the server runs before it
// lets the reply go.
//
// How fresh a read is, as a client sees it:
// - Registers and bits of the published state (total current, kinematic
//   state, pose, joints, tool values, temperatures, currents, digital I/O,
//   global signals): the state the robot published last when the request
//   came. The map keeps its copy of the state with the robot's publication
//   count and copies again whenever that count moved (every request when
//   the robot does not count), so the first request after a publication
//   shows it.
// - Module counts and error words (input registers 20 to 91, and which
//   axis blocks the temperatures and currents fill): read from the modules
//   at most once per published state and at least every MODULE_REFRESH, so
//   no older than that even while the robot publishes nothing.
// - Everything else: read from the robot for each request.
//
// Threads: Open, Close, the handlers, BeforeRequest and TakeWriteSteps run
// on one thread (the server's listener); the write steps run on threads of
// their own and touch only the robot and the refused-write flag (atomic),
// never the tables. The control cycle reads the external-axis jog
// velocities a PLC wrote through GetExternalJointVelocity: each velocity is
// one atomic 32-bit value, so the cycle takes no lock and never sees half a
// register pair.
class RobotRegisterMap {
public:
    static constexpr int COIL_COUNT = 428;
    static constexpr int DISCRETE_INPUT_COUNT = 428;
    static constexpr int HOLDING_REGISTER_COUNT = 750;
    static constexpr int INPUT_REGISTER_COUNT = 750;
    static constexpr int MAPPING_VERSION = 2;
    static constexpr int VARIABLE_COUNT = 16;
    using Clock = std::chrono::steady_clock;
    // The longest the module counts and error words are reused.
    static constexpr std::chrono::milliseconds MODULE_REFRESH{1};

    // The reply a PLC's command gets from what became of it: 0 (the normal
    // reply) when the robot carried it out or took it; else the exception
    // code: 3 (illegal data value) for a command out of range, 4 (server
    // device failure) for one the robot's state refuses, 6 (server device
    // busy) for one the robot could not take now.
    static int ExceptionCode(CommandResult const& result);

    // `now` tells the time for the reuse of the module figures.
    explicit RobotRegisterMap(std::function<Clock::time_point()> now = [] { return Clock::now(); });
    ~RobotRegisterMap();
    RobotRegisterMap(RobotRegisterMap const&) = delete;
    RobotRegisterMap& operator=(RobotRegisterMap const&) = delete;

    // The robot the handlers read and command; set before Open.
    void SetRobot(std::shared_ptr<RobotAccess> robot);
    bool HasRobot() const { return m_Robot != nullptr; }

    // Fresh tables (the move velocity preset, no coil set), the exchange
    // variables on, the velocities live; false when there is no robot or
    // no memory for the tables.
    bool Open();
    // The tables freed, the velocities forgotten, the exchange variables off.
    void Close();
    // The tables while open, else null.
    modbus_mapping_t* Mapping() const { return m_Mapping; }
    // The six request handlers; each catches and logs what it throws.
    Callbacks const& Handlers() const { return m_Callbacks; }
    // Before each request: holding registers 181-186 show the velocities
    // the cycle may have reset meanwhile.
    void BeforeRequest();

    // For the control cycle: the jog velocity of external axis `axis` (0 to
    // 2) a PLC asked for (holding registers 181-186); false and 0 when the
    // map is not open or none was asked for.
    bool GetExternalJointVelocity(int axis, float& velocity) const;
    // Forgets the asked-for velocities (any thread).
    void ResetExternalJointVelocities();

    // What the write handlers left for the robot, in order, taken: the
    // handlers run on the listener and only read the tables; what they ask
    // of the robot (which may wait for the control cycle) runs as these
    // steps, off the listener (WriteRunner), and the request's reply leaves
    // once they ran. The program variables a request writes are one step,
    // done once the control cycle has applied them (at most
    // VARIABLE_APPLY_WAIT).
    std::vector<WriteStep> TakeWriteSteps();
    static constexpr std::chrono::milliseconds VARIABLE_APPLY_WAIT{1000};

private:
    // A walk over the request range; visit(address) handles the entry at
    // address and returns the first address after it.
    template <typename Visit>
    void Walk(unsigned short address, int count, int tableSize, char const* what, Visit&& visit);

    static void LogWatchdog(char const* what, int address);
    static void LogException(char const* handler, unsigned short address, int count, char const* text);

    void OnReadInputRegisters(unsigned short address, int count);
    void OnReadHoldingRegisters(unsigned short address, int count);
    void OnWriteHoldingRegisters(unsigned short address, int count);
    void OnReadCoils(unsigned short address, int count);
    void OnReadDiscreteInputs(unsigned short address, int count);
    void OnWriteCoils(unsigned short address, int count);
    void OnReadBits(unsigned char* table, int tableSize, unsigned short address, int count);

    // One entry of each map; return the first address after it.
    int ReadInputRegister(int address);
    // The input registers of texts and program variables: apart, so that
    // their strings and positions leave the frame of the numbers' reads
    // small.
    [[gnu::noinline]] int ReadTextOrVariable(int address);
    int ReadHoldingRegister(int address);
    int WriteHoldingRegister(int address, int first, int end);
    int ReadBit(unsigned char* table, int address);
    int WriteCoil(int address, int end);

    int FillAxisBlock(int address);
    // Copies the published state when the robot published a newer one;
    // returns the robot's publication count.
    std::uint64_t RefreshState();
    // Reads the module figures again when a state was published (the
    // publication count is not `count`) or MODULE_REFRESH passed since
    // they were read.
    void RefreshModules(std::uint64_t count);
    void LoadProgram(bool logic);
    void WriteVelocities(int first, int end);
    void WritePositionVariable(int n);
    // The step of a request's variable writes: each handed to the robot (a
    // refusal is logged once for each run of refused writes and answered
    // with exception 4), then the wait for the cycle to apply them
    // (exception 6 when it does not in time).
    WriteStep VariableWriteStep(std::vector<RobotOperations::VariableWrite> writes);
    void DirectMove(int coil);
    // What a command coil's rising edge asks of the robot; the exception
    // code of the reply (0 when the robot carried it out or took it).
    static int CommandCoil(RobotAccess& robot, int address);
    // Hands a command to the robot; a refusal is logged. The exception code.
    static int Run(RobotAccess& robot, RobotCommand const& command);
    // Starts the main program; a refused start is answered with exception 4.
    static int StartProgram(RobotAccess& robot);
    // A debounced project save; a missing project is logged.
    static void SaveProject(RobotAccess& robot);
    // Leaves action for the robot as a step of this request.
    template <typename Action> void Later(Action action)
    {
        m_Steps.push_back([robot = m_Robot, action = std::move(action)]() -> int {
            action(*robot);
            return 0;
        });
    }

    // Leaves action for the robot as a step of this request; what it
    // returns (0 or an exception code) is the request's verdict.
    template <typename Action> void LaterAnswered(Action action)
    {
        m_Steps.push_back([robot = m_Robot, action = std::move(action)]() -> int { return action(*robot); });
    }

    bool CoilRisingEdge(int address) const;
    bool CoilFallingEdge(int address) const;
    bool CoilChanged(int address) const;

    std::shared_ptr<RobotAccess> m_Robot;
    modbus_mapping_t* m_Mapping = nullptr;
    std::vector<std::uint8_t> m_LastCoils;
    Callbacks m_Callbacks;

    // The external-axis velocities x10 while the mapping exists.
    std::atomic<bool> m_VelocitiesLive{false};
    std::array<std::atomic<std::int32_t>, 3> m_Velocities{};

    std::function<Clock::time_point()> m_Now;
    // The published state the reads show, and the robot's publication
    // count when it was copied.
    DataTypes::RobotState m_State;
    std::uint64_t m_StateCount = 0;
    bool m_HasState = false;
    // What the modules showed when last read: whether there is hardware,
    // how many modules of each kind (RobotAccess::Module order) and their
    // error words; with the publication count and the time of that read.
    struct Modules {
        bool hardware = false;
        std::array<int, 5> counts{};
        RobotAccess::ErrorWords errorWords{};
    };
    Modules m_Modules;
    std::uint64_t m_ModulesCount = 0;
    Clock::time_point m_ModulesRead{};
    bool m_HasModules = false;
    std::array<Programs::VariableHandle, VARIABLE_COUNT> m_NumberReads;
    std::array<Programs::VariableHandle, VARIABLE_COUNT> m_PositionReads;
    std::array<Programs::VariableHandle, VARIABLE_COUNT> m_NumberWrites;
    std::array<Programs::VariableHandle, VARIABLE_COUNT> m_PositionWrites;
    std::string m_Scratch;
    // A PLC's variable write was refused (logged once); read and written
    // by the write steps.
    std::shared_ptr<std::atomic<bool>> m_VariableCapReported = std::make_shared<std::atomic<bool>>(false);
    // The steps of the request being handled, and its variable writes.
    std::vector<WriteStep> m_Steps;
    std::vector<RobotOperations::VariableWrite> m_VariableWrites;
};

template <typename Visit>
void RobotRegisterMap::Walk(unsigned short address, int count, int tableSize, char const* what, Visit&& visit)
{
    int passes = 0;
    for (int i = 0; i < count;) {
        int const current = static_cast<unsigned short>(address + i);
        if (current >= tableSize) {
            return;
        }
        if (++passes > count) {
            LogWatchdog(what, current);
            return;
        }
        int const next = visit(current);
        i += next > current ? next - current : 1;
    }
}

} // namespace Corvane::Modbus
