/*
 * Compares Bezier evaluation with the closed-form polynomial computed in double, then checks small
 * curves whose results can be worked out by hand. A straight line of length 5 serves for the
 * length and for walking a distance along the curve. The curve tests add control points first and
 * evaluate afterwards, since evaluating with too few points throws. The last test covers a moving
 * average, including its start-up phase, its largest window and its reset.
 */
#include "foundation/BezierCasteljau.h"
#include "foundation/FilterAverage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace Corvane::DataTypes {
namespace {

// The exception type is named by the caller and the callable is deduced. An exception of another
// type passes through to GoogleTest, which fails the test.
template <typename E, typename F> void ExpectThrowText(F&& f, std::string const& text)
{
    try {
        f();
        ADD_FAILURE() << "expected exception: " << text;
    } catch (E const& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

// Closed form: sum_i C(n, i) t^i (1 - t)^(n - i) P_i, in double.
double Bernstein(std::vector<std::vector<double>> const& points, std::size_t coordinate, double t)
{
    // The degree of the curve. At least one point is required, since the unsigned subtraction
    // would wrap around for an empty list.
    std::size_t const n = points.size() - 1;
    double sum = 0;
    double binomial = 1;
    for (std::size_t i = 0; i <= n; ++i) {
        // pow(0, 0) is 1, so t = 0 gives exactly the first point and t = 1 exactly the last.
        sum += binomial * std::pow(t, double(i)) * std::pow(1 - t, double(n - i)) * points[i][coordinate];
        // Steps from C(n, i) to C(n, i + 1) without factorials; for n = 3 the values are 1, 3, 3,
        // 1. After the last term the factor n - i is 0, and the loop ends.
        binomial = binomial * double(n - i) / double(i + 1);
    }
    return sum;
}

TEST(BezierCasteljau, MatchesBernsteinPolynomial)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(-100, 100);
    // Reaches half a unit past both ends, so extrapolation is compared as well.
    std::uniform_real_distribution<double> param(-0.5, 1.5);
    std::uniform_real_distribution<double> inside(0.0, 1.0);
    for (int curve = 0; curve < 110; ++curve) {
        int const dimension = 1 + curve % 9;
        // The last ten curves have more control points than fit on the
        // stack; they stay inside [0, 1], where the float error stays small.
        bool const large = curve >= 100;
        // Small curves get 2 to 7 points, large ones 1 to 3 more than STACK_POINTS. Curve 100, for
        // example, has 100 % 3 = 1 and so STACK_POINTS + 2 points.
        std::size_t const count = large ? BezierCasteljau::STACK_POINTS + 1 + curve % 3 : 2 + curve % 6;
        BezierCasteljau bezier(dimension);
        std::vector<std::vector<double>> points;
        for (std::size_t i = 0; i < count; ++i) {
            VectorN p(static_cast<std::size_t>(dimension));
            std::vector<double> ref;
            for (int j = 0; j < dimension; ++j) {
                p[j] = static_cast<float>(value(rng));
                // Reads the value back after its rounding to float, so that both sides use the
                // same control points. The parameter is rounded for both in the same way below.
                ref.push_back(p[j]);
            }
            points.push_back(ref);
            // Alternates between the two overloads. The raw pointer carries no length, so it must
            // point to at least as many floats as the curve has dimensions.
            i % 2 ? bezier.AddStartPoint(p) : bezier.AddStartPoint(p.Data());
        }
        std::vector<float> out(static_cast<std::size_t>(dimension));
        for (int k = 0; k < 20; ++k) {
            double const t = k < 2 ? k : (large ? inside(rng) : param(rng)); // the ends exactly, then anywhere
            bezier.Interpolate(static_cast<float>(t), out.data());
            for (int j = 0; j < dimension; ++j)
                EXPECT_NEAR(out[j], Bernstein(points, j, static_cast<float>(t)), 1e-3) << "t=" << t;
        }
    }
}

TEST(BezierCasteljau, OneDimensionalExamples)
{
    BezierCasteljau line(1);
    line.AddStartPoint(0.0f);
    line.AddStartPoint(10.0f);
    // A start value that differs from the first expected result, so a call that leaves it
    // untouched fails.
    float out = -1;
    line.Interpolate(0.5f, &out);
    EXPECT_EQ(out, 5.0f);

    BezierCasteljau arch(1);
    for (float v : {0.0f, 10.0f, 0.0f})
        arch.AddStartPoint(v);
    arch.Interpolate(0.5f, &out);
    // At t = 0.5 the three weights are 0.25, 0.5 and 0.25, so the middle point contributes 0.5 *
    // 10 = 5. These values are exact in binary, which permits EXPECT_EQ.
    EXPECT_EQ(out, 5.0f);
    arch.Interpolate(1.0f, &out);
    EXPECT_EQ(out, 0.0f);
}

TEST(BezierCasteljau, LengthAndProceedCart)
{
    BezierCasteljau line(3);
    line.AddStartPoint(Vector3{0, 0, 0});
    line.AddStartPoint(Vector3{3, 4, 0});
    EXPECT_NEAR(line.GetLength3D(10), 5.0f, 1e-5);
    EXPECT_EQ(line.GetLength3D(0), 0.0f);
    EXPECT_EQ(line.GetLength3D(-3), 0.0f);

    double t = 0;
    VectorN p = line.ProceedCart(&t, 2.49, 0.01);
    // A step of 0.01 covers 0.05 of the length 5. After 49 steps 2.45 is covered, still short of
    // 2.49; the 50th reaches t = 0.50, and the result is the middle of that step, 0.495.
    EXPECT_NEAR(t, 0.495, 1e-9);
    ASSERT_EQ(p.Size(), 3u);
    EXPECT_NEAR(p[0], 1.485f, 1e-5);
    EXPECT_NEAR(p[1], 1.98f, 1e-5);
    EXPECT_EQ(p[2], 0.0f);

    t = 1.5;
    p = line.ProceedCart(&t, 1, 0.01);
    // A start beyond the end leaves the parameter alone and returns the last control point.
    EXPECT_EQ(t, 1.5);
    EXPECT_EQ(p, (VectorN{3, 4, 0}));

    // Running into the end stops at the middle of the last step.
    t = 0.9;
    // The walk goes 0.96, 1.02 and thus passes the end; the middle of that last step is 0.99. With
    // 0.07 below it goes 0.97, 1.04, whose middle 1.005 is cut to 1.
    line.ProceedCart(&t, 100, 0.06);
    EXPECT_NEAR(t, 0.99, 1e-9);
    t = 0.9;
    line.ProceedCart(&t, 100, 0.07); // capped at 1
    EXPECT_EQ(t, 1.0);

    // Nothing to cover moves back by half a step.
    t = 0.5;
    line.ProceedCart(&t, 0, 0.1);
    EXPECT_NEAR(t, 0.45, 1e-9);

    // A step that never advances would never end.
    t = 0;
    EXPECT_THROW(line.ProceedCart(&t, 1, 0), std::invalid_argument);
    EXPECT_THROW(line.ProceedCart(&t, 1, -0.1), std::invalid_argument);
    EXPECT_EQ(t, 0.0);
    // Nor does a positive step lost in rounding, wherever the walk starts.
    for (double const start : {0.5, 0.0, -3.0}) {
        // At 0.5 and -3 adding 1e-17 changes nothing at once. From 0 the first additions do count,
        // but the walk would stall further on, where neighbouring doubles lie too far apart. The
        // parameter must be unchanged after the exception.
        t = start;
        EXPECT_THROW(line.ProceedCart(&t, 1, 1e-17), std::invalid_argument) << start;
        EXPECT_EQ(t, start);
    }
}

TEST(BezierCasteljau, RefusesWrongInput)
{
    BezierCasteljau nine(9);
    ExpectThrowText<std::invalid_argument>([&] { nine.AddStartPoint(Vector3{1, 2, 3}); }, "Bezier: wrong dimension!");
    ExpectThrowText<std::invalid_argument>([&] { nine.AddStartPoint(VectorN(8)); }, "Bezier: wrong dimension!");
    // A refused point must not be stored, or the curve would hold an entry of the wrong size.
    EXPECT_EQ(nine.PointCount(), 0u);

    float out[9];
    ExpectThrowText<std::invalid_argument>([&] { nine.Interpolate(0.5f, out); },
                                           "BezierCasteljau: not enough points to interpolate");
    // One point is still too few for walking or measuring, so both calls below must throw.
    nine.AddStartPoint(VectorN(9));
    double t = 0;
    ExpectThrowText<std::invalid_argument>([&] { (void)nine.ProceedCart(&t, 1, 0.1); },
                                           "BezierCasteljau: not enough points to interpolate");
    ExpectThrowText<std::invalid_argument>([&] { (void)nine.GetLength3D(5); },
                                           "BezierCasteljau: not enough points to interpolate");

    EXPECT_THROW(BezierCasteljau(-1), std::invalid_argument);
    // Dimension 0 can be constructed, but a single float counts as one dimension and does not fit.
    BezierCasteljau empty(0);
    EXPECT_THROW(empty.AddStartPoint(1.0f), std::invalid_argument);
}

TEST(FilterAverage, AveragesOverItsWindow)
{
    struct Case {
        int window;
        std::vector<float> input, averages;
    } const cases[] = {
        {5, {10, 10, 10, 10, 10, 10}, {2, 4, 6, 8, 10, 10}},
        {0, {3, -7, 11}, {3, -7, 11}},
        {-4, {3, -7}, {3, -7}},
        {2, {1, 3, 5, 7}, {0.5f, 2, 4, 6}}, // the ring buffer overwrites the oldest
    };
    // The sum is divided by the full window from the first sample on: with window 5, a first 10
    // gives 10 / 5 = 2. A window of zero or less behaves like 1 and returns the input. GetAverage
    // repeats the last result without taking a sample.
    for (Case const& k : cases) {
        FilterAverage filter(k.window);
        for (std::size_t i = 0; i < k.input.size(); ++i) {
            EXPECT_FLOAT_EQ(filter.GetNewAverage(k.input[i]), k.averages[i]) << k.window << " " << i;
            EXPECT_FLOAT_EQ(filter.GetAverage(), k.averages[i]);
        }
    }

    // After 24 ones the average is 24 / 25 = 0.96, and the 25th makes it 1. A real window of 30
    // would only reach 25 / 30 there.
    FilterAverage wide(30); // at most 25 samples
    for (int i = 0; i < 24; ++i)
        EXPECT_LT(wide.GetNewAverage(1), 1.0f);
    EXPECT_FLOAT_EQ(wide.GetNewAverage(1), 1.0f);

    wide.ResetFilter();
    EXPECT_EQ(wide.GetAverage(), 0.0f);
    // 25 / 25 = 1 shows that the reset clears the samples but keeps the window size.
    EXPECT_FLOAT_EQ(wide.GetNewAverage(25), 1.0f);
}

} // namespace
} // namespace Corvane::DataTypes
