#pragma once

namespace Corvane::DataTypes {

// Moving average over the last n samples (1 <= n <= 25). Samples not yet
// written count as 0, so the average rises towards a constant input over n
// samples.
class FilterAverage {
public:
    static constexpr int MAX_WINDOW = 25;

    // n <= 0 gives a window of 1, n > 25 one of 25.
    explicit FilterAverage(int n);

    // Adds a sample and returns the new average.
    float GetNewAverage(float value);
    float GetAverage() const { return m_Average; }
    // Samples, write index and average back to 0.
    void ResetFilter();

private:
    int m_Window;
    float m_Samples[MAX_WINDOW] = {};
    int m_WriteIndex = 0;
    float m_Average = 0.0f;
};

} // namespace Corvane::DataTypes
