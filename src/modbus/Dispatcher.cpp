#include "modbus/Dispatcher.h"

#include <cerrno>
#include <exception>
#include <string>

#include "foundation/Log.h"

namespace Corvane::Modbus {

namespace {

constexpr int FC_READ_COILS = 1;
constexpr int FC_READ_DISCRETE_INPUTS = 2;
constexpr int FC_READ_HOLDING_REGISTERS = 3;
constexpr int FC_READ_INPUT_REGISTERS = 4;
constexpr int FC_WRITE_SINGLE_COIL = 5;
constexpr int FC_WRITE_SINGLE_REGISTER = 6;
constexpr int FC_WRITE_MULTIPLE_COILS = 15;
constexpr int FC_WRITE_MULTIPLE_REGISTERS = 16;
constexpr int FC_MASK_WRITE_REGISTER = 22;
constexpr int FC_WRITE_AND_READ_REGISTERS = 23;
constexpr int FC_REPORT_SLAVE_ID = 17;
// The write quantity of function code 23.
constexpr int MAX_WRITE_AND_READ_WRITES = 121;
// Function codes from here on are exception replies, never requests.
constexpr int FC_EXCEPTION_BIT = 0x80;

// MBAP header and function code.
constexpr int FUNCTION_LENGTH = 8;
// MBAP header, function code, address and count.
constexpr int MIN_REQUEST_LENGTH = 12;
// The MBAP header and an exception PDU (function code | 0x80, exception
// code): what libmodbus sends when it refuses a request. Every normal reply
// to a write request is longer.
constexpr int EXCEPTION_REPLY_LENGTH = 7 + 2;

int Word(unsigned char const* request, int at) { return (request[at] << 8) | request[at + 1]; }

// The whole range lies inside a table of `size` items.
bool InTable(int address, int count, int size) { return count >= 1 && address + count <= size; }

// The frame is as long as its function code asks (libmodbus reads the
// fields it expects whatever the frame's length), and the byte count of a
// multiple write matches its quantity (libmodbus itself accepts a larger
// count).
bool WellFormed(int function, unsigned char const* request, int length)
{
    switch (function) {
    case FC_READ_COILS:
    case FC_READ_DISCRETE_INPUTS:
    case FC_READ_HOLDING_REGISTERS:
    case FC_READ_INPUT_REGISTERS:
    case FC_WRITE_SINGLE_COIL:
    case FC_WRITE_SINGLE_REGISTER:
        return length == MIN_REQUEST_LENGTH;
    case FC_MASK_WRITE_REGISTER:
        return length == MIN_REQUEST_LENGTH + 2;
    case FC_WRITE_MULTIPLE_COILS:
        return length >= 13 && request[12] == (Word(request, 10) + 7) / 8 && length == 13 + request[12];
    case FC_WRITE_MULTIPLE_REGISTERS:
        return length >= 13 && request[12] == 2 * Word(request, 10) && length == 13 + request[12];
    case FC_WRITE_AND_READ_REGISTERS:
        return length >= 17 && request[16] == 2 * Word(request, 14) && length == 17 + request[16];
    default:
        return true;
    }
}

// The exception code of a request libmodbus would refuse only after
// sleeping its response timeout and discarding what the client sent next
// (an unknown function code, a quantity out of the protocol's range); 0 for
// every other request. Refused here at once, one client neither stalls the
// others nor loses the requests it queued behind.
int RefusedWithoutFlush(int function, unsigned char const* request)
{
    switch (function) {
    case FC_READ_COILS:
    case FC_READ_DISCRETE_INPUTS:
        return validCoilCntRead(Word(request, 10)) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case FC_READ_HOLDING_REGISTERS:
    case FC_READ_INPUT_REGISTERS:
        return validRegisterCntRead(Word(request, 10)) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case FC_WRITE_MULTIPLE_COILS:
        return validCoilCntWrite(Word(request, 10)) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case FC_WRITE_MULTIPLE_REGISTERS:
        return validRegisterCntWrite(Word(request, 10)) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case FC_WRITE_AND_READ_REGISTERS: {
        int const writes = Word(request, 14);
        return validRegisterCntRead(Word(request, 10)) && writes >= 1 && writes <= MAX_WRITE_AND_READ_WRITES
            ? 0
            : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
    case FC_WRITE_SINGLE_COIL:
    case FC_WRITE_SINGLE_REGISTER:
    case FC_REPORT_SLAVE_ID:
    case FC_MASK_WRITE_REGISTER:
        return 0;
    default:
        return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
}

// Sends a reply with `send` (modbus_reply or modbus_reply_exception); when
// the context's socket takes nothing of it (full), sends it again into
// `fallback`. Building a reply again changes nothing: a write puts the same
// values into the mapping once more.
template <typename Send> int SendOrFallBack(modbus_t* context, int fallback, Send const& send)
{
    int const result = send();
    if (result != -1 || fallback < 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        return result;
    }
    modbus_set_socket(context, fallback);
    return send();
}

struct Read {
    Handler const* handler = nullptr;
    int address = 0;
    int count = 0;
};

Read ReadOf(int function, unsigned char const* request, modbus_mapping_t const* mapping, Callbacks const& callbacks)
{
    int const address = Word(request, 8);
    int const count = Word(request, 10);
    switch (function) {
    case FC_READ_COILS:
        if (validCoilCntRead(count) && InTable(address, count, mapping->nb_bits)) {
            return {&callbacks.onReadCoils, address, count};
        }
        break;
    case FC_READ_DISCRETE_INPUTS:
        if (validCoilCntRead(count) && InTable(address, count, mapping->nb_input_bits)) {
            return {&callbacks.onReadDiscreteInputs, address, count};
        }
        break;
    case FC_READ_HOLDING_REGISTERS:
        if (validRegisterCntRead(count) && InTable(address, count, mapping->nb_registers)) {
            return {&callbacks.onReadHoldingRegisters, address, count};
        }
        break;
    case FC_READ_INPUT_REGISTERS:
        if (validRegisterCntRead(count) && InTable(address, count, mapping->nb_input_registers)) {
            return {&callbacks.onReadInputRegisters, address, count};
        }
        break;
    case FC_WRITE_AND_READ_REGISTERS:
        // The read quantity of this function code is limited to 125 by the
        // protocol; libmodbus refuses more.
        if (validRegisterCntRead(count) && InTable(address, count, mapping->nb_registers)) {
            return {&callbacks.onReadHoldingRegisters, address, count};
        }
        break;
    default:
        break;
    }
    return {};
}

Read WriteOf(int function, unsigned char const* request, int length, modbus_mapping_t const* mapping,
             Callbacks const& callbacks)
{
    int const address = Word(request, 8);
    int const count = Word(request, 10);
    switch (function) {
    case FC_WRITE_SINGLE_COIL:
        return {&callbacks.onWriteCoils, address, 1};
    case FC_WRITE_SINGLE_REGISTER:
    case FC_MASK_WRITE_REGISTER:
        return {&callbacks.onWriteHoldingRegisters, address, 1};
    case FC_WRITE_MULTIPLE_COILS:
        if (validCoilCntWrite(count) && count <= mapping->nb_bits) {
            return {&callbacks.onWriteCoils, address, count};
        }
        break;
    case FC_WRITE_MULTIPLE_REGISTERS:
        if (validRegisterCntWrite(count) && count <= mapping->nb_registers) {
            return {&callbacks.onWriteHoldingRegisters, address, count};
        }
        break;
    case FC_WRITE_AND_READ_REGISTERS:
        if (length >= 16 && validRegisterCntRead(count) && count <= mapping->nb_registers) {
            return {&callbacks.onWriteHoldingRegisters, Word(request, 12), Word(request, 14)};
        }
        break;
    default:
        break;
    }
    return {};
}

} // namespace

bool validCoilCntRead(int count) { return count >= 1 && count <= 2000; }
bool validCoilCntWrite(int count) { return count >= 1 && count <= 1968; }
bool validRegisterCntRead(int count) { return count >= 1 && count <= 125; }
bool validRegisterCntWrite(int count) { return count >= 1 && count <= 123; }

bool IsWriteRequest(unsigned char const* request, int length)
{
    if (length < FUNCTION_LENGTH) {
        return false;
    }
    switch (request[7]) {
    case FC_WRITE_SINGLE_COIL:
    case FC_WRITE_SINGLE_REGISTER:
    case FC_WRITE_MULTIPLE_COILS:
    case FC_WRITE_MULTIPLE_REGISTERS:
    case FC_MASK_WRITE_REGISTER:
    case FC_WRITE_AND_READ_REGISTERS:
        return true;
    default:
        return false;
    }
}

std::string ExceptionReplyInstead(std::string_view reply, int code)
{
    if (reply.size() < FUNCTION_LENGTH) {
        return std::string(reply);
    }
    // Transaction and protocol id as they were; length 3: unit id,
    // function code with the exception bit, exception code.
    std::string text(reply.substr(0, 4));
    text += '\0';
    text += '\3';
    text += reply[6];
    text += static_cast<char>(static_cast<unsigned char>(reply[7]) | FC_EXCEPTION_BIT);
    text += static_cast<char>(code);
    return text;
}

int Reply(modbus_t* context, unsigned char const* request, int length, modbus_mapping_t* mapping,
          Callbacks const& callbacks, int fallback)
{
    if (context == nullptr) {
        Log::addError("Modbus: Can not send response, context is NULL");
        errno = EINVAL;
        return -1;
    }
    if (length < FUNCTION_LENGTH) {
        errno = EINVAL;
        return -1;
    }
    int const function = request[7];
    if (function >= FC_EXCEPTION_BIT) {
        // Not a request: there is no function code to answer with.
        Log::instance().addInternal(Logging::INFO, "Modbus: Ignored a frame with function code %d", function);
        return 0;
    }
    auto const reply = [&] { return modbus_reply(context, request, length, mapping); };
    if (!WellFormed(function, request, length)) {
        return SendOrFallBack(context, fallback, [&] {
            return modbus_reply_exception(context, request, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        });
    }
    int const refusal = RefusedWithoutFlush(function, request);
    if (refusal != 0) {
        return SendOrFallBack(context, fallback,
                              [&] { return modbus_reply_exception(context, request, static_cast<unsigned>(refusal)); });
    }
    if (length < MIN_REQUEST_LENGTH || mapping == nullptr) {
        return SendOrFallBack(context, fallback, reply);
    }
    Read const read = ReadOf(function, request, mapping, callbacks);
    if (read.handler != nullptr && *read.handler) {
        try {
            (*read.handler)(static_cast<unsigned short>(read.address), read.count);
        } catch (std::exception const&) {
            Log::instance().addInternal(Logging::ERROR,
                                        "Modbus: Exception during read (function code %d, address %d, count %d)",
                                        function, read.address, read.count);
            errno = ECANCELED;
            return -1;
        }
    }
    int const result = SendOrFallBack(context, fallback, reply);
    int const replyErrno = errno;
    if (result == EXCEPTION_REPLY_LENGTH || result < 0) {
        // Refused (or not sent): nothing of the request is executed.
        errno = replyErrno;
        return result;
    }
    Read const write = WriteOf(function, request, length, mapping, callbacks);
    if (write.handler != nullptr && *write.handler) {
        try {
            (*write.handler)(static_cast<unsigned short>(write.address), write.count);
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR,
                                        "Modbus: Exception during write (function code %d, address %d, count %d): %s",
                                        function, write.address, write.count, std::string(e.what()));
            errno = ECANCELED;
            return -1;
        }
    }
    errno = replyErrno;
    return result;
}

} // namespace Corvane::Modbus
