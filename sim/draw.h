// Seeded draws for the simulator's faults and its resistive screen. The engine's output sequence
// is fixed by the language standard, so a seed gives the same draws everywhere; the library's
// distributions are not, hence the plain modulo.
#ifndef ELO_SIM_DRAW_H
#define ELO_SIM_DRAW_H

#include <cmath>
#include <cstdint>
#include <random>

namespace elo::sim {

class Draw {
public:
    explicit Draw(uint32_t seed) : engine_(seed) {}
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(engine_() % bound); }
    uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }
    int32_t within(int32_t size) {
        return static_cast<int32_t>(below(2 * static_cast<uint32_t>(size) + 1)) - size;
    }
    bool percent(int chance) { return below(100) < static_cast<uint32_t>(chance); }
    // A draw of the normal distribution of standard deviation `sigma` (Box-Muller over two of the
    // engine's outputs, so that it too is the same everywhere).
    double normal(double sigma) {
        const double u1 = (static_cast<double>(engine_()) + 1.0) / 4294967297.0;
        const double u2 = static_cast<double>(engine_()) / 4294967296.0;
        return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    std::mt19937 engine_;
};

}  // namespace elo::sim

#endif  // ELO_SIM_DRAW_H
