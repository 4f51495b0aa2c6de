#pragma once

#include <functional>

namespace Corvane::Modbus {

// A request handler: the first address and the number of items of the
// request.
using Handler = std::function<void(unsigned short address, int count)>;

// The six request handlers the dispatcher calls; empty ones are skipped.
struct Callbacks {
    Handler onReadDiscreteInputs;
    Handler onReadCoils;
    Handler onReadInputRegisters;
    Handler onReadHoldingRegisters;
    Handler onWriteCoils;
    Handler onWriteHoldingRegisters;

    // Calls the handler when it is set.
    static void Call(Handler const& handler, unsigned short address, int count);
    void CallOnReadDiscreteInputs(unsigned short address, int count) const;
    void CallOnReadCoils(unsigned short address, int count) const;
    void CallOnReadInputRegisters(unsigned short address, int count) const;
    void CallOnReadHoldingRegisters(unsigned short address, int count) const;
    void CallOnWriteCoils(unsigned short address, int count) const;
    void CallOnWriteHoldingRegisters(unsigned short address, int count) const;
};

} // namespace Corvane::Modbus
