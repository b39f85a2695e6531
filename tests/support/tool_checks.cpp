#include "tool_checks.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

namespace elo::testing {

std::ostream &operator<<(std::ostream &out, const Touch &touch) {
    return out << "(x " << touch.x << ", y " << touch.y << (touch.touching ? ", touching)" : ", released)");
}

std::vector<Touch> gestureTouches(sim::Gesture gesture, std::size_t limit) {
    std::vector<Touch> touches;
    for (const sim::Report &report : sim::gestureReports(gesture)) {
        if (touches.size() == limit) {
            break;
        }
        touches.push_back(Touch{report.x, static_cast<uint16_t>((4096 - report.rawY) & 0xFFFF),
                                (report.status & 0x04) == 0});
    }
    return touches;
}

std::vector<JsonLine> jsonLines(const std::string &out) {
    std::vector<JsonLine> lines;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
        const nlohmann::json event = nlohmann::json::parse(line);
        lines.push_back(
            {{event.at("x").get<uint16_t>(), event.at("y").get<uint16_t>(), event.at("touching").get<bool>()},
             event.at("t_ms").get<double>()});
    }
    return lines;
}

std::vector<Touch> touchesOfJsonLines(const std::string &out) {
    std::vector<Touch> touches;
    for (const JsonLine &line : jsonLines(out)) {
        touches.push_back(line.touch);
    }
    return touches;
}

std::vector<std::string> messageLines(const std::string &err) {
    std::vector<std::string> lines;
    std::istringstream text(err);
    for (std::string line; std::getline(text, line);) {
        if (line.empty() || line.front() != '[') {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string joinedArgs(const std::vector<std::string> &args) {
    std::string text;
    for (const std::string &arg : args) {
        text += arg + " ";
    }
    return text;
}

std::size_t countOf(const std::string &text, const std::string &word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

void ControllerLink::pointAt(const std::string &target) const {
    std::filesystem::remove(next_);
    std::filesystem::create_symlink(target, next_);
    std::filesystem::rename(next_, path_);
}

}  // namespace elo::testing
