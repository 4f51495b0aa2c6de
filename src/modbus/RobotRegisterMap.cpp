// The dispatch of the Modbus address map: each request's range walked over
// its table, robot values filled before a read is answered, commands taken
// from written registers and coils after the reply.

#include "modbus/RobotRegisterMap.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "foundation/Log.h"

namespace Corvane::Modbus {

// Binds the request handlers to this object. The lambdas capture `this`, which is why the class is
// neither copied nor assigned: a copy's callbacks would still work on the original's tables.
RobotRegisterMap::RobotRegisterMap()
{
    m_Callbacks.onReadDiscreteInputs = [this](unsigned short a, int n) { OnReadDiscreteInputs(a, n); };
    m_Callbacks.onReadCoils = [this](unsigned short a, int n) { OnReadCoils(a, n); };
    m_Callbacks.onReadInputRegisters = [this](unsigned short a, int n) { OnReadInputRegisters(a, n); };
    m_Callbacks.onReadHoldingRegisters = [this](unsigned short a, int n) { OnReadHoldingRegisters(a, n); };
    m_Callbacks.onWriteCoils = [this](unsigned short a, int n) { OnWriteCoils(a, n); };
    m_Callbacks.onWriteHoldingRegisters = [this](unsigned short a, int n) { OnWriteHoldingRegisters(a, n); };
}

RobotRegisterMap::~RobotRegisterMap() { Close(); }

// Must come before Open, which refuses to run without a robot. The hooks become one shared const
// object, held here for the read handlers and in m_Steps for the write steps.
void RobotRegisterMap::SetRobot(std::shared_ptr<RobotOperations> robot, ProcessHooks hooks)
{
    m_Hooks = std::make_shared<ProcessHooks const>(std::move(hooks));
    // Copies the robot pointer before the next line moves it away; in the other order m_Steps
    // would get a null robot.
    m_Steps.SetRobot(robot, m_Hooks);
    m_Robot = std::move(robot);
}

bool RobotRegisterMap::Open()
{
    if (m_Robot == nullptr) {
        return false;
    }
    // Frees the tables of an earlier Open, which would otherwise leak. Reopening therefore
    // switches the exchange variables off first and on again at the end.
    Close();
    m_Mapping = modbus_mapping_new(COIL_COUNT, DISCRETE_INPUT_COUNT, HOLDING_REGISTER_COUNT, INPUT_REGISTER_COUNT);
    if (m_Mapping == nullptr) {
        return false;
    }
    // libmodbus hands out zeroed tables, so without this line the register would read 0 until a
    // client wrote it.
    m_Mapping->tab_registers[HoldingRegisterTable::MOVE_VELOCITY_REGISTER] = HoldingRegisterTable::MOVE_VELOCITY_PRESET;
    m_Coils.Clear(COIL_COUNT);
    m_Steps.Clear();
    // The robot may have been replaced since the last Open, and its publication count could happen
    // to equal the remembered one; forgetting forces a fresh copy at the first read.
    m_Snapshot.Forget();
    m_Velocities.SetLive(true);
    m_Robot->Submit(Commands::SetModbusVariables{true});
    return true;
}

void RobotRegisterMap::Close()
{
    // A non-null mapping is the mark of an open map. A second Close thus submits nothing, and Open
    // and the destructor can call it unconditionally.
    if (m_Mapping == nullptr) {
        return;
    }
    m_Velocities.SetLive(false);
    modbus_mapping_free(m_Mapping);
    m_Mapping = nullptr;
    m_Robot->Submit(Commands::SetModbusVariables{false});
}

void RobotRegisterMap::BeforeRequest()
{
    if (m_Mapping == nullptr) {
        return;
    }
    m_Velocities.Put(m_Mapping->tab_registers);
}

void RobotRegisterMap::LogWatchdog(char const* what, int address)
{
    Log::instance().addInternal(Logging::ERROR,
                                "ERROR: Modbus Watchdog overflow detected: possible infinite loop while %s %d. "
                                "Leaving loop.",
                                std::string(what), address);
}

void RobotRegisterMap::LogException(char const* handler, unsigned short address, int count, char const* text)
{
    Log::instance().addInternal(Logging::ERROR, "Exception in Modbus::%s (address %d, num %d): %s",
                                std::string(handler), static_cast<int>(address), count, std::string(text));
}

void RobotRegisterMap::OnReadInputRegisters(unsigned short address, int count)
{
    if (m_Mapping == nullptr) {
        return;
    }
    try {
        m_Snapshot.RefreshState(*m_Robot);
        m_Snapshot.RefreshLive(*m_Robot);
        // Each visit returns the first address after its entry, so a value spanning several
        // registers is handled once. From address 10 with count 4, an entry that returns 12 moves
        // the walk on by 2, and the next visit is at 12. A return value that does not advance
        // counts as one register.
        Walk(address, count, INPUT_REGISTER_COUNT, "reading input register", [this](int a) {
            return m_Inputs.ReadInputRegister(*m_Robot, *m_Hooks, m_Mapping->tab_input_registers, a);
        });
    } catch (std::exception const& e) {
        LogException("OnReadInputRegisters", address, count, e.what());
    }
}

void RobotRegisterMap::OnReadHoldingRegisters(unsigned short address, int count)
{
    if (m_Mapping == nullptr) {
        return;
    }
    try {
        // Only the published state is refreshed here. An entry added to the holding table that
        // needs the live view would see the one left by the last input register or bit read,
        // unless RefreshLive is called too.
        m_Snapshot.RefreshState(*m_Robot);
        Walk(address, count, HOLDING_REGISTER_COUNT, "reading holding register", [this](int a) {
            return m_Holding.ReadHoldingRegister(*m_Robot, *m_Hooks, m_Mapping->tab_registers, a);
        });
    } catch (std::exception const& e) {
        LogException("OnReadHoldingRegisters", address, count, e.what());
    }
}

void RobotRegisterMap::OnWriteHoldingRegisters(unsigned short address, int count)
{
    if (m_Mapping == nullptr || count < 1) {
        return;
    }
    int const first = address;
    // Exclusive end of the written range, cut to the table: address 748 with count 4 gives 752,
    // then 750. Computed in int, so the sum does not wrap at 16 bits.
    int const end = std::min(first + count, HOLDING_REGISTER_COUNT);
    try {
        // Each visit also gets the bounds of the whole request, since the entry's own address does
        // not tell which neighbouring registers were written with it.
        Walk(address, count, HOLDING_REGISTER_COUNT, "writing holding register", [&](int a) {
            return m_Holding.WriteHoldingRegister(m_Mapping->tab_registers, a, first, end);
        });
    } catch (std::exception const& e) {
        LogException("OnWriteHoldingRegisters", address, count, e.what());
    }
}

void RobotRegisterMap::OnReadCoils(unsigned short address, int count)
{
    if (m_Mapping == nullptr) {
        return;
    }
    OnReadBits(m_Mapping->tab_bits, COIL_COUNT, address, count);
}

void RobotRegisterMap::OnReadDiscreteInputs(unsigned short address, int count)
{
    if (m_Mapping == nullptr) {
        return;
    }
    OnReadBits(m_Mapping->tab_input_bits, DISCRETE_INPUT_COUNT, address, count);
}

// Shared by coils and discrete inputs: both go through the same ReadBit and differ only in the
// table that is filled and its size. Both snapshots are refreshed before the walk, so all bits of
// one reply come from the same copies.
void RobotRegisterMap::OnReadBits(unsigned char* table, int tableSize, unsigned short address, int count)
{
    try {
        m_Snapshot.RefreshState(*m_Robot);
        m_Snapshot.RefreshLive(*m_Robot);
        Walk(address, count, tableSize, "reading coil/discrete input",
             [&](int a) { return m_Coils.ReadBit(*m_Robot, *m_Hooks, table, a); });
    } catch (std::exception const& e) {
        LogException("OnReadBits", address, count, e.what());
    }
}

void RobotRegisterMap::OnWriteCoils(unsigned short address, int count)
{
    if (m_Mapping == nullptr || count < 1) {
        return;
    }
    int const end = std::min(static_cast<int>(address) + count, COIL_COUNT);
    try {
        // WriteCoil is given the holding registers as well as the coils, so a coil can act on
        // values written there by earlier requests.
        Walk(address, count, COIL_COUNT, "writing coil", [&](int a) {
            return m_Coils.WriteCoil(m_Mapping->tab_bits, m_Mapping->tab_registers, a, end);
        });
    } catch (std::exception const& e) {
        LogException("OnWriteCoils", address, count, e.what());
    }
    // Stands after the try block, so it runs even when the walk ended in an exception. Keep it
    // behind the walk: the table already holds the new bits, and WriteCoil has to see them before
    // they are remembered.
    m_Coils.Remember(m_Mapping->tab_bits, address, end);
}

} // namespace Corvane::Modbus
