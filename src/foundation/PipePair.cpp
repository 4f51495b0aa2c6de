/*
 * Owns the two descriptors of a pipe and closes them on destruction. Closing goes through
 * CloseEnd, which resets the handle to -1, so a repeated close does nothing.
 */
#include "foundation/PipePair.h"

#include <unistd.h>

namespace Corvane::subprocess {

namespace {

void CloseEnd(int& handle)
{
    if (handle != -1) {
        ::close(handle);
        handle = -1;
    }
}

} // namespace

PipePair::PipePair(int input, int output)
    : input(input)
    , output(output)
{
}

PipePair::PipePair(PipePair&& other) noexcept
    : input(other.input)
    , output(other.output)
{
    // Otherwise the source's destructor would close descriptors that this pair now owns.
    other.input = -1;
    other.output = -1;
}

PipePair& PipePair::operator=(PipePair&& other) noexcept
{
    if (this != &other) {
        close();
        input = other.input;
        output = other.output;
        other.input = -1;
        other.output = -1;
    }
    return *this;
}

PipePair::~PipePair()
{
    close();
}

void PipePair::close()
{
    close_input();
    close_output();
}

void PipePair::close_input()
{
    CloseEnd(input);
}

void PipePair::close_output()
{
    CloseEnd(output);
}

} // namespace Corvane::subprocess
