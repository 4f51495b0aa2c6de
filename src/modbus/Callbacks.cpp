/*
 * Passes a request's first address and item count on to the handler stored for its kind of access;
 * the six forwarders share the static Call, so the test for an unset handler stands in one place.
 */
#include "modbus/Callbacks.h"

namespace Corvane::Modbus {

void Callbacks::Call(Handler const& handler, unsigned short address, int count)
{
    // Invoking an empty std::function would throw std::bad_function_call.
    if (handler) {
        handler(address, count);
    }
}

void Callbacks::CallOnReadDiscreteInputs(unsigned short address, int count) const
{
    Call(onReadDiscreteInputs, address, count);
}

void Callbacks::CallOnReadCoils(unsigned short address, int count) const { Call(onReadCoils, address, count); }

void Callbacks::CallOnReadInputRegisters(unsigned short address, int count) const
{
    Call(onReadInputRegisters, address, count);
}

void Callbacks::CallOnReadHoldingRegisters(unsigned short address, int count) const
{
    Call(onReadHoldingRegisters, address, count);
}

void Callbacks::CallOnWriteCoils(unsigned short address, int count) const { Call(onWriteCoils, address, count); }

void Callbacks::CallOnWriteHoldingRegisters(unsigned short address, int count) const
{
    Call(onWriteHoldingRegisters, address, count);
}

} // namespace Corvane::Modbus
