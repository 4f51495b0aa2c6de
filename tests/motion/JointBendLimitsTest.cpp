#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "motion/JointBendLimits.h"

using Corvane::Motion::JointBendLimits;

namespace {

using BendMotion = JointBendLimits::Motion;

// Every sample of every joint, checked one by one (a joint marked still has
// every share 0).
bool KeepsAll(JointBendLimits const& table, JointBendLimits::Limits const& l, BendMotion const& m)
{
    for (std::size_t i = 0; i < JointBendLimits::JOINTS; ++i) {
        for (std::size_t k = 0; k < static_cast<std::size_t>(table.count); ++k) {
            double const t = table.still[i] ? 0.0 : table.tangent[i][k];
            double const n = table.still[i] ? 0.0 : table.normal[i][k];
            double const r = table.still[i] ? 0.0 : table.twist[i][k];
            double const v = m.speed;
            if (t * v > l.vel[i] || n * v * v + t * m.acceleration > l.acc[i] ||
                r * v * v * v + 3.0 * n * v * m.acceleration + t * m.jerk > l.jerk[i]) {
                return false;
            }
        }
    }
    return true;
}

// A table of smooth, varied shares (as along a curve: many samples close to
// the binding one), some joints still, with its peaks. Half of the still
// joints are marked so, their rows left NaN: they must never be read.
std::unique_ptr<JointBendLimits> RandomTable(std::mt19937& random)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto table = std::make_unique<JointBendLimits>();
    table->count = JointBendLimits::CAPACITY - static_cast<int>(random() % 3);
    for (std::size_t i = 0; i < JointBendLimits::JOINTS; ++i) {
        bool const still = unit(random) < 0.2;
        if (still && unit(random) < 0.5) {
            table->still[i] = true;
            table->tangent[i].fill(std::nan(""));
            table->normal[i].fill(std::nan(""));
            table->twist[i].fill(std::nan(""));
            continue;
        }
        double const phase[3] = {6.3 * unit(random), 6.3 * unit(random), 6.3 * unit(random)};
        double const scale[3] = {unit(random), 10.0 * unit(random), 100.0 * unit(random)};
        for (std::size_t k = 0; k < static_cast<std::size_t>(table->count); ++k) {
            double const x = 3.0 * static_cast<double>(k) / JointBendLimits::CAPACITY;
            double const shares[3] = {still ? 0.0 : scale[0] * std::fabs(std::sin(x + phase[0])),
                                      still ? 0.0 : scale[1] * std::fabs(std::sin(2.0 * x + phase[1])),
                                      still ? 0.0 : scale[2] * std::fabs(std::cos(3.0 * x + phase[2]))};
            table->tangent[i][k] = shares[0];
            table->normal[i][k] = shares[1];
            table->twist[i][k] = shares[2];
            table->peaks.tangent[i] = std::max(table->peaks.tangent[i], shares[0]);
            table->peaks.normal[i] = std::max(table->peaks.normal[i], shares[1]);
            table->peaks.twist[i] = std::max(table->peaks.twist[i], shares[2]);
        }
    }
    return table;
}

JointBendLimits::Limits RandomLimits(std::mt19937& random)
{
    std::uniform_real_distribution<double> unit(0.5, 1.5);
    JointBendLimits::Limits l;
    for (std::size_t i = 0; i < JointBendLimits::JOINTS; ++i) {
        l.vel[i] = 100.0 * unit(random);
        l.acc[i] = 400.0 * unit(random);
        l.jerk[i] = 4000.0 * unit(random);
    }
    return l;
}

// A change of speed from `from` to `to` over `length` in a smooth step.
BendMotion Change(double length, double from, double to)
{
    double const duration = 2.0 * length / (from + to);
    double const change = to - from;
    return {to, 1.5 * change / duration, 6.0 * change / (duration * duration)};
}

// Skipping joints by their peaks and narrowing the bisection to the
// samples that fail at its upper end give exactly the result of checking
// every sample at every step.
TEST(JointBendLimits, SkipsAndNarrowsWithoutChangingTheResult)
{
    std::mt19937 random(20261213u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int keeps = 0;
    int fails = 0;
    int bisections = 0;
    for (int round = 0; round < 60; ++round) {
        auto const table = RandomTable(random);
        JointBendLimits::Limits limits = RandomLimits(random);
        if (round % 5 == 4) {
            // A limit no still joint keeps (below 0): the answer must come
            // from its peaks alone.
            for (std::size_t i = 0; i < JointBendLimits::JOINTS; ++i) {
                limits.jerk[i] = table->still[i] ? -1.0 : limits.jerk[i];
            }
        }
        double const length = 0.5 + 50.0 * unit(random);
        double const from = 0.2 + 3.0 * unit(random);
        for (int probe = 0; probe < 20; ++probe) {
            BendMotion const m = Change(length, from, from * (1.0 + 2.0 * unit(random)));
            bool const expected = KeepsAll(*table, limits, m);
            ASSERT_EQ(table->Keeps(limits, m), expected) << "round " << round << " probe " << probe;
            (expected ? keeps : fails) += 1;
        }
        if (!KeepsAll(*table, limits, Change(length, from, from))) {
            continue;
        }
        double low = from;
        double high = 2.0 * from;
        while (KeepsAll(*table, limits, Change(length, from, high)) && high < 1e9) {
            low = high;
            high *= 2.0;
        }
        double plainLow = low;
        double plainHigh = high;
        for (int step = 0; step < 40; ++step) {
            double const middle = (plainLow + plainHigh) / 2.0;
            (KeepsAll(*table, limits, Change(length, from, middle)) ? plainLow : plainHigh) = middle;
        }
        auto const at = [length, from](double to) { return Change(length, from, to); };
        EXPECT_EQ(table->Bisect(limits, at, low, high, 40), plainLow) << "round " << round;
        ++bisections;
    }
    // Both answers came up often, and most tables were halved on.
    EXPECT_GT(keeps, 200);
    EXPECT_GT(fails, 200);
    EXPECT_GT(bisections, 30);
}

// Only the samples in use count.
TEST(JointBendLimits, ChecksTheSamplesInUse)
{
    auto const table = std::make_unique<JointBendLimits>();
    JointBendLimits::Limits limits;
    limits.vel.fill(10.0);
    limits.acc.fill(1e9);
    limits.jerk.fill(1e9);
    table->tangent[4][0] = 1.0;
    table->tangent[4][1] = 2.0;
    table->peaks.tangent[4] = 2.0;
    EXPECT_TRUE(table->Keeps(limits, {100.0, 0.0, 0.0}));
    table->count = 1;
    EXPECT_TRUE(table->Keeps(limits, {10.0, 0.0, 0.0}));
    EXPECT_FALSE(table->Keeps(limits, {10.5, 0.0, 0.0}));
    table->count = 2;
    EXPECT_FALSE(table->Keeps(limits, {5.5, 0.0, 0.0}));
}

} // namespace
