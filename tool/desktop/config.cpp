/*
 * Turns a TOML file into a ToolConfig and a ToolConfig back into TOML text. loadToolConfig picks
 * the file, loadConfigFile reads it whole, parseConfig checks the syntax, and ConfigReader checks
 * keys, types and ranges. Keys that are absent stay unset, so a later layer can tell "not given"
 * from a given value. Faults in the file are thrown as ConfigError with the source name in front,
 * and no partly filled config is returned.
 */
#include "config.h"

#include <sys/stat.h>
#include <toml++/toml.h>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "calibration_output.h"
#include "desktop_error.h"

namespace elo::desktop {

namespace {

constexpr std::string_view kCalibrationTable = "calibration";
constexpr std::string_view kMatrixKey = "matrix";
// Shown to the user when a key is unknown. It is plain text, so a key added to ConfigReader::read
// must be added here by hand.
constexpr std::string_view kTopLevelKeys =
    "device, module, read-timeout-ms, json, uinput, swap-xy, invert-x, invert-y, [calibration]";
constexpr std::size_t kMatrixSize = 6;

// The phrase completes "must be ..., not ..." in the type errors. With no default label, a
// compiler can warn about a node type that has no case.
const char *describeType(const toml::node &node) {
    switch (node.type()) {
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a floating-point number";
        case toml::node_type::boolean:
            return "true or false";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::table:
            return "a table";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            return "a date or time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

// Turns the nodes of a parsed file into a ToolConfig, with one message for the first fault.
class ConfigReader {
public:
    explicit ConfigReader(const std::string &sourceName) : sourceName_(sourceName) {}

    [[noreturn]] void fail(const toml::source_region &where, const std::string &message) const {
        std::string text = sourceName_;
        if (where.begin.line != 0) {
            text += ":" + std::to_string(where.begin.line);
        }
        throw ConfigError(text + ": " + message);
    }

    [[noreturn]] void failType(const toml::node &node, std::string_view key, std::string_view wanted) const {
        fail(node.source(),
             "key '" + std::string(key) + "' must be " + std::string(wanted) + ", not " + describeType(node));
    }

    bool readBool(const toml::node &node, std::string_view key) const {
        // value_exact makes no conversions, so json = 1 is refused and not read as true.
        if (const auto value = node.value_exact<bool>()) {
            return *value;
        }
        failType(node, key, "true or false");
    }

    std::string readPath(const toml::node &node, std::string_view key) const {
        const auto value = node.value_exact<std::string>();
        if (!value) {
            failType(node, key, "a string");
        }
        if (value->empty()) {
            fail(node.source(), "key '" + std::string(key) + "' must not be empty");
        }
        return *value;
    }

    int readTimeout(const toml::node &node, std::string_view key) const {
        const auto value = node.value_exact<int64_t>();
        if (!value) {
            failType(node, key, "an integer number of milliseconds");
        }
        // The range is checked on the 64-bit value, before the cast: 4294967297 narrowed first to
        // a 32-bit int would become 1 and pass.
        if (*value < 1 || *value > kMaxReadTimeoutMs) {
            fail(node.source(), "key '" + std::string(key) + "' must be between 1 and " +
                                    std::to_string(kMaxReadTimeoutMs) + " milliseconds, not " +
                                    std::to_string(*value));
        }
        return static_cast<int>(*value);
    }

    AffineMatrix readMatrix(const toml::node &node, std::string_view key) const {
        const toml::array *array = node.as_array();
        if (array == nullptr) {
            failType(node, key, "an array of 6 numbers");
        }
        if (array->size() != kMatrixSize) {
            fail(node.source(),
                 "key '" + std::string(key) + "' must hold 6 numbers, not " + std::to_string(array->size()));
        }
        AffineMatrix matrix;
        for (std::size_t i = 0; i < kMatrixSize; ++i) {
            const toml::node &element = (*array)[i];
            // value<double> also takes integers, so "1" and "1.0" read alike.
            const auto value = element.is_number() ? element.value<double>() : std::nullopt;
            if (!value) {
                fail(element.source(), "element " + std::to_string(i + 1) + " of key '" + std::string(key) +
                                           "' must be a number, not " + describeType(element));
            }
            // TOML allows inf and nan as numbers. A nan must be stopped here, because every
            // comparison with it is false and the determinant test below would let it through.
            if (!std::isfinite(*value)) {
                fail(element.source(), "element " + std::to_string(i + 1) + " of key '" + std::string(key) +
                                           "' must be a finite number");
            }
            matrix.m[i] = *value;
        }
        // The absolute value lets a mirrored calibration pass, since its determinant is negative;
        // only values close to 0 are refused, as such a matrix cannot tell touches along one
        // direction apart.
        if (std::abs(matrix.determinant()) < 1e-6) {
            fail(node.source(), "key '" + std::string(key) +
                                    "' collapses the screen onto a line (its determinant is 0): "
                                    "calibrate again");
        }
        return matrix;
    }

    // Messages use the dotted name, such as calibration.matrix. An empty [calibration] table is
    // accepted and leaves the calibration unset.
    void readCalibration(const toml::node &node, ToolConfig &config) const {
        const toml::table *table = node.as_table();
        if (table == nullptr) {
            failType(node, kCalibrationTable, "a table ([calibration])");
        }
        for (const auto &[key, value] : *table) {
            const std::string fullName = std::string(kCalibrationTable) + "." + std::string(key.str());
            if (key.str() == kMatrixKey) {
                config.calibration = readMatrix(value, fullName);
            } else {
                fail(key.source(),
                     "unknown key '" + fullName + "' (the calibration table holds only matrix)");
            }
        }
    }

    // Visits only the keys that are present. A toml::table iterates in key order, not file order,
    // so with faults in both uinput and json the one in json is reported, even if uinput stands
    // first in the file.
    ToolConfig read(const toml::table &root) const {
        ToolConfig config;
        for (const auto &[key, node] : root) {
            const std::string_view name = key.str();
            if (name == "device") {
                config.device = readPath(node, name);
            } else if (name == "module") {
                config.module = readPath(node, name);
            } else if (name == "read-timeout-ms") {
                config.readTimeoutMs = readTimeout(node, name);
            } else if (name == "json") {
                config.json = readBool(node, name);
            } else if (name == "uinput") {
                config.uinput = readBool(node, name);
            } else if (name == "swap-xy") {
                config.swapXy = readBool(node, name);
            } else if (name == "invert-x") {
                config.invertX = readBool(node, name);
            } else if (name == "invert-y") {
                config.invertY = readBool(node, name);
            } else if (name == kCalibrationTable) {
                readCalibration(node, config);
            } else {
                // An unknown key stops the load, so a misspelt setting is reported instead of
                // being ignored. The position given is the key's, not its value's.
                fail(key.source(),
                     "unknown key '" + std::string(name) + "' (known: " + std::string(kTopLevelKeys) + ")");
            }
        }
        return config;
    }

private:
    // Only a reference: the name must outlive the reader. parseConfig meets this by using the
    // reader within one expression.
    const std::string &sourceName_;
};

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string quoteString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 sequence are negative and would pass the <
        // 0x20 test; as unsigned they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(byte));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

// An unset value writes no line, so reading the file back keeps it unset and does not turn it into
// false.
void writeBool(std::string &text, std::string_view key, const std::optional<bool> &value) {
    if (value) {
        text += std::string(key) + " = " + (*value ? "true" : "false") + "\n";
    }
}

}  // namespace

Orientation ToolConfig::orientation() const {
    return {swapXy.value_or(false), invertX.value_or(false), invertY.value_or(false)};
}

ToolConfig parseConfig(std::string_view text, const std::string &sourceName) {
    toml::table root;
    try {
        root = toml::parse(text, sourceName);
    } catch (const toml::parse_error &error) {
        // Syntax errors carry line and column, as in name:3:7, while ConfigReader's messages give
        // the line only.
        const toml::source_position &where = error.source().begin;
        std::string message = sourceName;
        if (where.line != 0) {
            message += ":" + std::to_string(where.line) + ":" + std::to_string(where.column);
        }
        throw ConfigError(message + ": not valid TOML: " + std::string(error.description()));
    }
    return ConfigReader(sourceName).read(root);
}

ToolConfig loadConfigFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw ConfigError("cannot read the config file " + path + ": " + std::strerror(errno));
    }
    std::ostringstream contents;
    // An empty file inserts nothing, which sets failbit on contents alone; the empty text then
    // parses to a config with nothing set.
    contents << file.rdbuf();
    if (file.bad()) {
        throw ConfigError("cannot read the config file " + path + ": " + std::strerror(errno));
    }
    return parseConfig(contents.str(), path);
}

// A path given explicitly must be readable, while the default file may be absent, which gives an
// empty config.
ToolConfig loadToolConfig(const std::optional<std::string> &explicitPath, const std::string &defaultPath) {
    if (explicitPath) {
        return loadConfigFile(*explicitPath);
    }
    struct stat status {};
    // Only ENOENT counts as absent. Another stat failure, such as a directory without search
    // permission, goes on to loadConfigFile, so an existing file is not silently skipped.
    if (::stat(defaultPath.c_str(), &status) != 0 && errno == ENOENT) {
        return {};
    }
    return loadConfigFile(defaultPath);
}

std::string writeConfig(const ToolConfig &config) {
    std::string text = "# elo-touch configuration; the command line overrides every key.\n";
    if (config.device) {
        text += "device = " + quoteString(*config.device) + "\n";
    }
    if (config.module) {
        text += "module = " + quoteString(*config.module) + "\n";
    }
    if (config.readTimeoutMs) {
        text += "read-timeout-ms = " + std::to_string(*config.readTimeoutMs) + "\n";
    }
    writeBool(text, "json", config.json);
    writeBool(text, "uinput", config.uinput);
    writeBool(text, "swap-xy", config.swapXy);
    writeBool(text, "invert-x", config.invertX);
    writeBool(text, "invert-y", config.invertY);
    // The table must come last: in TOML, keys after a table header belong to that table, so a
    // device line below it would be read as calibration.device.
    if (config.calibration) {
        text += "\n" + configCalibrationSection(*config.calibration);
    }
    return text;
}

}  // namespace elo::desktop
