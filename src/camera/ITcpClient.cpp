/*
 * Builds the reading helpers of the stream client from IsConnected and receive alone. The
 * connection check and the read are separate calls, so a connection may end in between; receive
 * then reports it through its result.
 */
#include "camera/ITcpClient.h"

#include <vector>

#include "foundation/Log.h"

namespace Corvane::Camera {

std::string ITcpClient::Receive(int size)
{
    if (!IsConnected()) {
        Log::addError("TCP client: Could not receive data, socket is not connected");
        return {};
    }
    if (size < 1) {
        return {};
    }
    std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
    // One receive may bring fewer bytes than asked for, so the string is cut to count.
    int const count = receive(buffer.data(), static_cast<unsigned>(size), 0);
    if (count < 1) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(count));
}

std::string ITcpClient::ReadLine()
{
    if (!IsConnected()) {
        Log::addError("TCP client: Could not read line, socket is not connected");
        return {};
    }
    std::string line;
    for (;;) {
        // Reading single bytes leaves whatever follows the line feed in the stream for the next
        // call.
        char byte = 0;
        if (receive(&byte, 1, 0) <= 0) {
            break;
        }
        line.push_back(byte);
        if (byte == '\n') {
            break;
        }
    }
    return line;
}

int ITcpClient::ReadBytes(char* buffer, int size)
{
    if (!IsConnected()) {
        Log::addError("TCP client: Could not read bytes, socket is not connected");
        return 0;
    }
    if (size < 0) {
        return -1;
    }
    return receive(buffer, static_cast<unsigned>(size), 0);
}

} // namespace Corvane::Camera
