#include "config/config_update.h"

#include <regex>
#include <vector>

#include "errors.h"

namespace elo::config {
namespace {

// The settings the file must read back as: its own, with the update's.
ToolConfig wantedConfig(ToolConfig config, const CalibrationUpdate &update) {
    if (update.device) {
        config.device = update.device;
    }
    // A flag that is off stays out of the file, unless the file sets it: then it is set to false.
    const auto flag = [](bool on, const std::optional<bool> &inFile) {
        return on ? std::optional(true) : inFile ? std::optional(false) : std::nullopt;
    };
    config.swapXy = flag(update.orientation.swapXy, config.swapXy);
    config.invertX = flag(update.orientation.invertX, config.invertX);
    config.invertY = flag(update.orientation.invertY, config.invertY);
    const ToolConfig fresh = parseConfig(update.calibrationSection, "the new calibration");
    config.calibration = fresh.calibration;
    config.correction = fresh.correction;
    return config;
}

// The settings of two configs are the same (what is said about their matrices, which names
// where each was read, aside).
bool sameSettings(ToolConfig a, ToolConfig b) {
    for (ToolConfig *config : {&a, &b}) {
        config->calibrationProblem.reset();
        config->calibrationWarnings.clear();
    }
    return a == b;
}

// The whole file written from its settings.
std::string writtenAnew(ToolConfig config, const std::string &calibrationSection) {
    config.calibration.reset();
    config.correction.reset();
    return writeConfig(config) + "\n" + calibrationSection;
}

// The line "key = value\n" of one setting, as writeConfig writes it.
std::string settingLine(const ToolConfig &single) {
    const std::string text = writeConfig(single);
    return text.substr(text.find('\n') + 1);
}

struct TopLevelEdit {
    const char *key;
    std::optional<std::string> line;  // nothing: the file keeps what it has
};

// The line of `key` with its value replaced by the one of `newLine`, keeping
// what stands around the value (its spacing, a comment after it) when the
// value is a plain one (true, false, or a string without escapes).
std::string replacedValue(const std::string &line, const std::string &key, const std::string &newLine) {
    const std::regex keyed("^([ \\t]*(\"" + key + "\"|" + key +
                           ")[ \\t]*=[ \\t]*)(true|false|\"[^\"\\\\]*\"|'[^']*')([ \\t]*(#.*)?\\n?)$");
    const std::regex value("=[ \\t]*(.*)\\n$");
    std::smatch old;
    std::smatch fresh;
    if (std::regex_match(line, old, keyed) && std::regex_search(newLine, fresh, value)) {
        return old[1].str() + fresh[1].str() + old[4].str();
    }
    return newLine;
}

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    if (!lines.empty() && lines.back().back() != '\n') {
        lines.back() += '\n';
    }
    return lines;
}

bool startsKey(const std::string &line, const std::string &key) {
    const std::regex pattern("^[ \\t]*(\"" + key + "\"|" + key + ")[ \\t]*=");
    return std::regex_search(line, pattern);
}

// The existing text with the edits made line by line.
std::string editedText(const std::string &existing, const ToolConfig &current, const ToolConfig &wanted,
                       const std::string &section) {
    std::vector<std::string> lines = linesOf(existing);
    const std::regex tableHeader("^[ \\t]*\\[");
    const std::regex calibrationHeader("^[ \\t]*\\[[ \\t]*calibration[ \\t]*\\][ \\t]*(#.*)?\\n?$");

    // The top-level keys end where the first table begins.
    std::size_t tableStart = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::regex_search(lines[i], tableHeader)) {
            tableStart = i;
            break;
        }
    }
    const auto lineOf = [](const ToolConfig &single) { return settingLine(single); };
    ToolConfig device, swapXy, invertX, invertY;
    device.device = wanted.device;
    swapXy.swapXy = wanted.swapXy;
    invertX.invertX = wanted.invertX;
    invertY.invertY = wanted.invertY;
    // Only the settings that change are touched.
    const auto edit = [&](const auto &want, const auto &has, const ToolConfig &single) {
        return want && want != has ? std::optional(lineOf(single)) : std::nullopt;
    };
    const TopLevelEdit edits[] = {
        {"device", edit(wanted.device, current.device, device)},
        {"swap-xy", edit(wanted.swapXy, current.swapXy, swapXy)},
        {"invert-x", edit(wanted.invertX, current.invertX, invertX)},
        {"invert-y", edit(wanted.invertY, current.invertY, invertY)},
    };
    std::vector<std::string> added;
    for (const TopLevelEdit &change : edits) {
        if (!change.line) {
            continue;
        }
        bool replaced = false;
        for (std::size_t i = 0; i < tableStart; ++i) {
            if (startsKey(lines[i], change.key)) {
                lines[i] = replacedValue(lines[i], change.key, *change.line);
                replaced = true;
            }
        }
        if (!replaced) {
            added.push_back(*change.line);
        }
    }
    // New keys go after the last top-level key (comments before the table stay with it), or,
    // where there is none, before the blank lines that end the top.
    const auto isKeyLine = [](const std::string &line) {
        const std::size_t first = line.find_first_not_of(" \t\n");
        return first != std::string::npos && line[first] != '#';
    };
    std::size_t insertAt = tableStart;
    while (insertAt > 0 && !isKeyLine(lines[insertAt - 1])) {
        --insertAt;
    }
    if (insertAt == 0) {
        insertAt = tableStart;
        while (insertAt > 0 && lines[insertAt - 1].find_first_not_of(" \t\n") == std::string::npos) {
            --insertAt;
        }
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
    tableStart += added.size();

    // The [calibration] table runs to the next table or the end.
    std::string text;
    bool replacedTable = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i >= tableStart && std::regex_match(lines[i], calibrationHeader)) {
            text += section;
            replacedTable = true;
            while (i + 1 < lines.size() && !std::regex_search(lines[i + 1], tableHeader)) {
                ++i;
            }
            continue;
        }
        text += lines[i];
    }
    if (!replacedTable) {
        text += (text.empty() ? "" : "\n") + section;
    }
    return text;
}

}  // namespace

std::string updatedConfigText(const std::optional<std::string> &existing, const std::string &sourceName,
                              const ToolConfig &base, const CalibrationUpdate &update) {
    if (!existing) {
        return writtenAnew(wantedConfig(base, update), update.calibrationSection);
    }
    const ToolConfig current = parseConfig(*existing, sourceName);
    const ToolConfig wanted = wantedConfig(current, update);
    const std::string edited = editedText(*existing, current, wanted, update.calibrationSection);
    try {
        if (sameSettings(parseConfig(edited, sourceName), wanted)) {
            return edited;
        }
    } catch (const tool::ConfigError &) {
        // An edit the file's layout did not allow: written anew below.
    }
    return writtenAnew(wanted, update.calibrationSection);
}

}  // namespace elo::config
