#pragma once

namespace Corvane::subprocess {

// The two ends of one pipe; -1 marks a closed or absent end. Open ends are
// closed when the pair goes away.
class PipePair {
public:
    PipePair() = default;
    PipePair(int input, int output);
    PipePair(PipePair&& other) noexcept;
    PipePair& operator=(PipePair&& other) noexcept;
    PipePair(PipePair const&) = delete;
    PipePair& operator=(PipePair const&) = delete;
    ~PipePair();

    // Closes both open ends.
    void close();
    // Closes the read end only.
    void close_input();
    // Closes the write end only.
    void close_output();

    // The read end.
    int input = -1;
    // The write end.
    int output = -1;
};

} // namespace Corvane::subprocess
