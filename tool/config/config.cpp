/*
 * Reads the tool's TOML settings into a ToolConfig and writes one back as text. A load goes from
 * loadToolConfig through the file functions, which accept regular files up to a size limit, to
 * parseConfig, where toml++ builds a tree of nodes and ConfigReader turns it into typed, checked
 * fields. Faults end as tool::ConfigError, except that an unusable matrix or correction is stored
 * in calibrationProblem and the other settings still count. A field stays empty when its key is
 * absent, so later code can tell "not given" from a given value.
 */
#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "config/calibration_output.h"
#include "errors.h"
#include "touch/correction.h"
#include "touch/filter_settings.h"

namespace elo::config {

namespace {

constexpr std::string_view kCalibrationTable = "calibration";
constexpr std::string_view kMatrixKey = "matrix";
constexpr std::string_view kCorrectionXKey = "correction-x";
constexpr std::string_view kCorrectionYKey = "correction-y";
constexpr std::string_view kFiltersTable = "filters";
// Text for the unknown-key message only. The keys really accepted are those compared in
// ConfigReader::read, so a new key has to be added in both places.
constexpr std::string_view kTopLevelKeys =
    "device, module, read-timeout-ms, json, uinput, swap-xy, invert-x, invert-y, raw, [calibration], "
    "[filters]";
constexpr std::size_t kMatrixSize = 6;

// The texts complete messages such as "must be a string, not an integer".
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

    std::string location(const toml::source_region &where) const {
        std::string text = sourceName_;
        if (where.begin.line != 0) {
            text += ":" + std::to_string(where.begin.line);
        }
        return text;
    }

    // Being [[noreturn]], it lets the readers below dereference an optional or pointer right after
    // the check that calls it.
    [[noreturn]] void fail(const toml::source_region &where, const std::string &message) const {
        throw tool::ConfigError(location(where) + ": " + message);
    }

    [[noreturn]] void failType(const toml::node &node, std::string_view key, std::string_view wanted) const {
        fail(node.source(),
             "key '" + std::string(key) + "' must be " + std::string(wanted) + ", not " + describeType(node));
    }

    // value_exact makes no conversion, so json = 1 or json = "true" is refused and not taken as
    // true.
    bool readBool(const toml::node &node, std::string_view key) const {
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
        // An empty string is valid TOML but names no path, so it is refused here; leaving the key
        // out is the way to say "not set".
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
        // The range is checked on the 64-bit value, before the cast to int, so an oversized number
        // is reported with its own digits and not narrowed first.
        if (*value < 1 || *value > kMaxReadTimeoutMs) {
            fail(node.source(), "key '" + std::string(key) + "' must be between 1 and " +
                                    std::to_string(kMaxReadTimeoutMs) + " milliseconds, not " +
                                    std::to_string(*value));
        }
        return static_cast<int>(*value);
    }

    // Checks the form first (array, length, finite numbers) and then whether the matrix is usable
    // as a calibration. A refusal throws; warnings go to warnings_ and the matrix is still
    // returned.
    touch::AffineMatrix readMatrix(const toml::node &node, std::string_view key) const {
        const toml::array *array = node.as_array();
        if (array == nullptr) {
            failType(node, key, "an array of 6 numbers");
        }
        if (array->size() != kMatrixSize) {
            fail(node.source(),
                 "key '" + std::string(key) + "' must hold 6 numbers, not " + std::to_string(array->size()));
        }
        touch::AffineMatrix matrix;
        for (std::size_t i = 0; i < kMatrixSize; ++i) {
            const toml::node &element = (*array)[i];
            // value<double> also takes integers, so "1" and "1.0" read alike.
            const auto value = element.is_number() ? element.value<double>() : std::nullopt;
            if (!value) {
                fail(element.source(), "element " + std::to_string(i + 1) + " of key '" + std::string(key) +
                                           "' must be a number, not " + describeType(element));
            }
            // TOML has inf and nan as floats, so a value can pass the number test and still be
            // useless in a matrix.
            if (!std::isfinite(*value)) {
                fail(element.source(), "element " + std::to_string(i + 1) + " of key '" + std::string(key) +
                                           "' must be a finite number");
            }
            matrix.m[i] = *value;
        }
        // Runs after the loop because it judges the six numbers as a whole.
        const touch::MatrixCheck check = checkCalibrationMatrix(matrix);
        if (check.refusal) {
            fail(node.source(), "key '" + std::string(key) + "' " + *check.refusal + ": calibrate again");
        }
        // Each warning gets the file and line here, since the check sees just the numbers and not
        // where they came from.
        for (const std::string &warning : check.warnings) {
            warnings_.push_back(location(node.source()) + ": key '" + std::string(key) + "': " + warning);
        }
        return matrix;
    }

    // A table of the correction: 5 rows (the powers of sy) of 5 numbers (the powers of sx).
    touch::CorrectionTable readCorrectionTable(const toml::node &node, std::string_view key) const {
        // Rows and columns share this size, so a change of touch::kCorrectionPowers alters both
        // the accepted shape and the messages.
        constexpr std::size_t n = touch::kCorrectionPowers;
        const std::string shape =
            "an array of " + std::to_string(n) + " arrays of " + std::to_string(n) + " numbers";
        const toml::array *rows = node.as_array();
        if (rows == nullptr || rows->size() != n) {
            fail(node.source(), "key '" + std::string(key) + "' must be " + shape);
        }
        touch::CorrectionTable table{};
        for (std::size_t j = 0; j < n; ++j) {
            // as_array gives null for a row that is not an array, so a flat list of numbers is
            // refused at its first element as a bad row.
            const toml::array *row = (*rows)[j].as_array();
            if (row == nullptr || row->size() != n) {
                fail((*rows)[j].source(), "row " + std::to_string(j + 1) + " of key '" + std::string(key) +
                                              "' must hold " + std::to_string(n) + " numbers");
            }
            for (std::size_t i = 0; i < n; ++i) {
                const toml::node &element = (*row)[i];
                const auto value = element.is_number() ? element.value<double>() : std::nullopt;
                if (!value || !std::isfinite(*value)) {
                    fail(element.source(), "element " + std::to_string(i + 1) + " of row " +
                                               std::to_string(j + 1) + " of key '" + std::string(key) +
                                               "' must be a finite number");
                }
                // The outer index is the power of sy and the inner one that of sx, the same order
                // configCalibrationSection writes.
                table[j][i] = *value;
            }
        }
        return table;
    }

    // The correction beside the matrix: both of its tables, or neither, and a correction that can
    // be used (see touch::correctionRefusal).
    void readCorrection(const toml::table &table, ToolConfig &config) const {
        const toml::node *x = table.get(kCorrectionXKey);
        const toml::node *y = table.get(kCorrectionYKey);
        // With neither key present there is nothing to read, and config.correction stays empty;
        // this is the normal case for a plain matrix.
        if (x == nullptr && y == nullptr) {
            return;
        }
        const std::string name = std::string(kCalibrationTable) + ".";
        if (x == nullptr || y == nullptr) {
            // The message points at the line of the key that is there, as the absent one has no
            // position.
            const toml::node &given = x != nullptr ? *x : *y;
            fail(given.source(), "keys '" + name + std::string(kCorrectionXKey) + "' and '" + name +
                                     std::string(kCorrectionYKey) + "' go together: give both, or neither");
        }
        touch::Correction correction;
        correction.x = readCorrectionTable(*x, name + std::string(kCorrectionXKey));
        correction.y = readCorrectionTable(*y, name + std::string(kCorrectionYKey));
        if (const std::optional<std::string> refusal = touch::correctionRefusal(correction)) {
            fail(x->source(), "the correction " + *refusal + ": calibrate again");
        }
        // Asks just whether the key is present. A matrix that is present but unusable has already
        // been noted by readCalibration, which then drops both parts.
        if (!table.get(kMatrixKey)) {
            fail(x->source(),
                 "a correction goes with the matrix it was fitted after: the table holds no matrix");
        }
        // Assigned last, after every check, so a throw above leaves the config without a half-read
        // correction.
        config.correction = correction;
    }

    // Separates two kinds of fault. A value that is not a table, or an unknown key, throws and
    // ends the whole load; a matrix or correction that cannot be used is caught here and kept as
    // text in calibrationProblem.
    void readCalibration(const toml::node &node, ToolConfig &config) const {
        const toml::table *table = node.as_table();
        if (table == nullptr) {
            failType(node, kCalibrationTable, "a table ([calibration])");
        }
        for (const auto &[key, value] : *table) {
            const std::string fullName = std::string(kCalibrationTable) + "." + std::string(key.str());
            if (key.str() == kMatrixKey) {
                // A matrix that cannot be used is kept as a problem, not an error: calibrating
                // anew, or running without it, must stay possible whatever the file holds.
                try {
                    // readMatrix adds to this list, so it is emptied first and then holds the
                    // warnings of this matrix alone.
                    warnings_.clear();
                    config.calibration = readMatrix(value, fullName);
                    config.calibrationWarnings = warnings_;
                } catch (const tool::ConfigError &error) {
                    config.calibrationProblem = error.what();
                }
            } else if (key.str() != kCorrectionXKey && key.str() != kCorrectionYKey) {
                // Outside the try block, so this error leaves the function. The two correction
                // keys are merely recognised in this loop; they are read together after it, once
                // the matrix has been dealt with.
                fail(key.source(),
                     "unknown key '" + fullName +
                         "' (the calibration table holds only matrix, correction-x and correction-y)");
            }
        }
        // A correction that cannot be used is a problem as the matrix is, and no correction
        // applies without its matrix.
        try {
            readCorrection(*table, config);
        } catch (const tool::ConfigError &error) {
            config.correction.reset();
            // The matrix's problem, found first, is kept: a second message from the correction
            // does not replace it.
            if (!config.calibrationProblem) {
                config.calibrationProblem = error.what();
            }
        }
        // A calibration with a part that cannot be used is not used at all.
        if (config.calibrationProblem) {
            // Example: a good matrix with correction-x alone. The loop stores the matrix,
            // readCorrection throws for the missing correction-y, and the matrix is then dropped
            // here too, because using it without its correction would give different positions
            // from those calibrated.
            config.calibration.reset();
            config.calibrationWarnings.clear();
            config.correction.reset();
        }
    }

    // The names, kinds and limits come from the table behind touch::findFilterSetting, so a filter
    // setting added there is accepted here with no change to this function.
    void readFilters(const toml::node &node, ToolConfig &config) const {
        const toml::table *table = node.as_table();
        if (table == nullptr) {
            failType(node, kFiltersTable, "a table ([filters])");
        }
        for (const auto &[key, value] : *table) {
            const std::string fullName = std::string(kFiltersTable) + "." + std::string(key.str());
            const touch::FilterSettingEntry *entry = touch::findFilterSetting(key.str());
            if (entry == nullptr) {
                // The list of known names is built from the same entries as the lookup, so the
                // message matches what is accepted.
                std::string known;
                for (const touch::FilterSettingEntry &each : touch::filterSettingEntries()) {
                    known += (known.empty() ? "" : ", ") + std::string(each.name);
                }
                fail(key.source(), "unknown key '" + fullName + "' (known: " + known + ")");
            }
            const auto number = value.is_number() ? value.value<double>() : std::nullopt;
            if (!number) {
                failType(value, fullName, entry->whole ? "a whole number" : "a number");
            }
            // The number is judged against the entry's own rules, after its type is known to be
            // numeric, and a refusal is reported at the line of the value.
            if (const auto refusal = touch::refuseFilterValue(*entry, *number)) {
                fail(value.source(), "key '" + fullName + "' " + *refusal);
            }
            // Stored under the entry's name, so writeConfig can look up the same entry again.
            config.filters[entry->name] = *number;
        }
    }

    // Starts from an empty ToolConfig and fills in the keys that are present. toml++ walks a table
    // in sorted key order, so with several faults the one reported need not be the first in the
    // file.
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
            } else if (name == "raw") {
                config.raw = readBool(node, name);
            } else if (name == kFiltersTable) {
                readFilters(node, config);
            } else if (name == kCalibrationTable) {
                readCalibration(node, config);
            } else {
                // An unknown key is an error, so that a misspelt one such as "invertx" is reported
                // and not silently ignored.
                fail(key.source(),
                     "unknown key '" + std::string(name) + "' (known: " + std::string(kTopLevelKeys) + ")");
            }
        }
        return config;
    }

private:
    // A reference, not a copy: the string given to the constructor must outlive the reader.
    // parseConfig uses the reader within a single expression, which keeps to this.
    const std::string &sourceName_;
    // Mutable because readMatrix is const yet has to hand its warnings to readCalibration beside
    // its return value.
    mutable std::vector<std::string> warnings_;
};

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string quoteString(std::string_view text) {
    // Bytes from 0x80 up pass through unchanged, so UTF-8 text stays readable in the file.
    std::string quoted = "\"";
    for (const char c : text) {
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

// An unset value writes no line at all, so reading the file back gives unset again and not false.
void writeBool(std::string &text, std::string_view key, const std::optional<bool> &value) {
    if (value) {
        text += std::string(key) + " = " + (*value ? "true" : "false") + "\n";
    }
}

}  // namespace

// Settles each flag by itself: the command line wins, then the file, then false. With invert-x =
// true in the file and false given on the command line, the result is false, which is why both
// sides are optionals and not plain bools.
touch::Orientation ToolConfig::orientation(const OrientationFlags &commandLine) const {
    const auto pick = [](const std::optional<bool> &given, const std::optional<bool> &inFile) {
        return given.value_or(inFile.value_or(false));
    };
    return {pick(commandLine.swapXy, swapXy), pick(commandLine.invertX, invertX),
            pick(commandLine.invertY, invertY)};
}

// Does no file access; sourceName serves for messages. Syntax errors from toml++ are turned into
// tool::ConfigError, so callers have one type to catch for bad syntax and bad values alike.
ToolConfig parseConfig(std::string_view text, const std::string &sourceName) {
    toml::table root;
    try {
        root = toml::parse(text, sourceName);
    } catch (const toml::parse_error &error) {
        const toml::source_position &where = error.source().begin;
        std::string message = sourceName;
        // Syntax errors carry the column as well, as in "name:3:7", whereas ConfigReader's
        // messages stop at the line.
        if (where.line != 0) {
            message += ":" + std::to_string(where.line) + ":" + std::to_string(where.column);
        }
        throw tool::ConfigError(message + ": not valid TOML: " + std::string(error.description()));
    }
    return ConfigReader(sourceName).read(root);
}

namespace {

// What a file of a mode other than regular is, for the line that refuses it.
const char *fileKind(mode_t mode) {
    // S_IFMT masks off the permission bits, leaving the file type to compare.
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return "a directory";
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        default:
            return "not a regular file";
    }
}

}  // namespace

// Returns nothing for a missing file alone. Other failures to open, stat or read it throw, as does
// faulty content, so a config that exists but cannot be used is not mistaken for none.
std::optional<ToolConfig> loadConfigFileIfPresent(const std::string &path) {
    // Builds the exception and leaves the throw to the caller, which first closes the descriptor
    // where one is open.
    const auto failure = [&path](const std::string &reason) {
        return tool::ConfigError("cannot read the config file " + path + ": " + reason);
    };
    // Not blocking: a FIFO opens at once even with no writer; it is refused below, unread.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // ENOENT also covers a missing directory in the path, so that counts as no config too.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw failure(std::strerror(errno));
    }
    struct stat status {};
    // Asks about the open descriptor and not the path, so the file checked is the file read even
    // if the path is replaced in between.
    if (::fstat(fd, &status) != 0) {
        // Saved first, because close may change errno before the message is made.
        const int error = errno;
        ::close(fd);
        throw failure(std::strerror(error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        // A directory gets the system's own wording for EISDIR; the other kinds are named by
        // fileKind.
        throw failure(S_ISDIR(status.st_mode)
                          ? std::strerror(EISDIR)
                          : std::string("not a regular file (") + fileKind(status.st_mode) + ")");
    }
    // A config file is a few lines; reading stops one byte past the limit.
    std::string contents;
    char chunk[4096];
    // The size is tested before each read, so contents can pass the limit by at most one chunk of
    // 4096 bytes. That is enough to tell a file that is too large from one of exactly the limit,
    // which is accepted.
    while (contents.size() <= kMaxConfigBytes) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal interrupted the read before any data came; trying again loses nothing.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw failure(std::strerror(error));
        }
        if (n == 0) {
            break;
        }
        contents.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Tested before parsing, so a cut-off text does not reach parseConfig and show up as a
    // misleading syntax error.
    if (contents.size() > kMaxConfigBytes) {
        throw tool::ConfigError("the config file " + path + " is larger than " +
                                std::to_string(kMaxConfigBytes / 1024) + " KiB: not a config file");
    }
    return parseConfig(contents, path);
}

// For a file that has to exist: turns the "not there" result into an error worded like the other
// read failures.
ToolConfig loadConfigFile(const std::string &path) {
    std::optional<ToolConfig> config = loadConfigFileIfPresent(path);
    if (!config) {
        throw tool::ConfigError("cannot read the config file " + path + ": " + std::strerror(ENOENT));
    }
    return std::move(*config);
}

std::string defaultConfigPath() {
    const char *given = std::getenv(kConfigPathVariable);
    // A variable that is set but empty counts as not set.
    return given != nullptr && given[0] != '\0' ? given : kDefaultConfigPath;
}

// A path the user named must exist, while the default one may be missing and then gives a
// ToolConfig with nothing set. A default file that exists but is faulty still throws.
ToolConfig loadToolConfig(const std::optional<std::string> &explicitPath, const std::string &defaultPath) {
    if (explicitPath) {
        return loadConfigFile(*explicitPath);
    }
    return loadConfigFileIfPresent(defaultPath).value_or(ToolConfig{});
}

// The order matters in TOML: a key after a [table] header belongs to that table, so all top-level
// keys are written before [filters] and [calibration]. calibrationProblem and the warnings are not
// written.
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
    writeBool(text, "raw", config.raw);
    if (!config.filters.empty()) {
        text += "\n[filters]\n";
        for (const auto &[name, value] : config.filters) {
            // The lookup is dereferenced unchecked, so every name in config.filters must be one
            // findFilterSetting knows. readFilters ensures this for configs read from a file; code
            // that fills the map itself has to do the same.
            text += name + " = " + touch::formatFilterValue(*touch::findFilterSetting(name), value) + "\n";
        }
    }
    // The correction is written only along with a matrix, as readCorrection refuses one that
    // stands alone.
    if (config.calibration) {
        text += "\n" + configCalibrationSection(*config.calibration, nullptr,
                                                config.correction ? &*config.correction : nullptr);
    }
    return text;
}

}  // namespace elo::config
