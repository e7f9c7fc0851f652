// Seeded random numbers for tests and benchmarks: the same draws on every run. Every test that
// draws at random draws through this, so a seed names one sequence whatever the test.
#pragma once

#include <cstdint>
#include <random>

namespace doz::test {

class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine_); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
    float normal(float mean, float sd) { return std::normal_distribution<float>(mean, sd)(engine_); }
    // 32 raw bits, every pattern equally likely.
    std::uint32_t bits() { return static_cast<std::uint32_t>(engine_()); }

private:
    std::mt19937 engine_;
};

}  // namespace doz::test
