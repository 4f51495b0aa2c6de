#pragma once

#include <modbus/modbus.h>

#include <string>
#include <string_view>

#include "modbus/Callbacks.h"

namespace Corvane::Modbus {

// The quantity limits of the Modbus application protocol: function codes
// 1 and 2, 15, 3 and 4, 16.
bool validCoilCntRead(int count);
bool validCoilCntWrite(int count);
bool validRegisterCntRead(int count);
bool validRegisterCntWrite(int count);

// Answers one received Modbus TCP request (`length` bytes of a buffer of
// MODBUS_TCP_MAX_ADU_LENGTH, the rest zero) with libmodbus. A frame whose
// length does not fit its function code is refused, and so are an unknown
// function code and a quantity out of range, at once (libmodbus would first
// sleep and discard what the client sent next). A frame whose function code
// has the exception bit is no request: it gets no reply (returns 0). A read
// handler fills its part of the mapping before the reply (only for a request
// whose whole range lies inside the table); a write handler acts on the
// written values after a normal reply (never after an exception reply, so a refused
// write executes nothing). Returns what modbus_reply returned, or -1 with
// errno set: EINVAL without a context, ECANCELED when an exception escaped
// a handler (after a read handler nothing is sent).
// The reply goes to the context's socket; when that takes nothing of it
// (EAGAIN) and `fallback` is a socket, the reply goes there instead and the
// context is left on it (modbus_get_socket tells where the reply went).
// Whether the request writes coils or registers (function codes 5, 6, 15,
// 16, 22 and 23): its reply may have to wait for what the write asks of
// the robot.
bool IsWriteRequest(unsigned char const* request, int length);

// The exception reply (`code`) to the request a normal reply of
// MODBUS_TCP answers: its header and function code with the exception bit.
std::string ExceptionReplyInstead(std::string_view reply, int code);

int Reply(modbus_t* context, unsigned char const* request, int length, modbus_mapping_t* mapping,
          Callbacks const& callbacks, int fallback = -1);

} // namespace Corvane::Modbus
