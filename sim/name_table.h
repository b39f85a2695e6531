// The simulator's names for its gestures, faults and screens: each a table of (name, value) pairs,
// read by the two functions here, so that every table is looked up and listed the same way.
#ifndef ELO_SIM_NAME_TABLE_H
#define ELO_SIM_NAME_TABLE_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elo::sim {

// The value of `name` in `table`, or nothing for a name it does not hold.
template <typename Table>
auto valueOfName(const Table &table, std::string_view name)
    -> std::optional<typename Table::value_type::second_type> {
    for (const auto &[text, value] : table) {
        if (name == text) {
            return value;
        }
    }
    return std::nullopt;
}

// The names of `table`, in its order.
template <typename Table>
std::vector<std::string> namesOf(const Table &table) {
    std::vector<std::string> names;
    for (const auto &entry : table) {
        names.emplace_back(entry.first);
    }
    return names;
}

}  // namespace elo::sim

#endif  // ELO_SIM_NAME_TABLE_H
