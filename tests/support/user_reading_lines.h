// The user who acts the moment a line asking for it is on the output: at each flush, `act` is
// called once for every new occurrence of any of the markers (e.g. "Point ", "Check: ") since the
// flush before, numbered from 0. An std::ostream over it is the output a prompt or a window's
// log writes to.
#ifndef ELO_TESTS_SUPPORT_USER_READING_LINES_H
#define ELO_TESTS_SUPPORT_USER_READING_LINES_H

#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace elo::testing {

class UserReadingTheLines : public std::stringbuf {
public:
    UserReadingTheLines(std::vector<std::string> markers, std::function<void(std::size_t)> act)
        : markers_(std::move(markers)), act_(std::move(act)) {}

protected:
    int sync() override {
        const std::string text = str();
        std::size_t asked = 0;
        for (const std::string &marker : markers_) {
            for (std::size_t at = text.find(marker); at != std::string::npos;
                 at = text.find(marker, at + marker.size())) {
                ++asked;
            }
        }
        while (acted_ < asked) {
            act_(acted_++);
        }
        return 0;
    }

private:
    std::vector<std::string> markers_;
    std::function<void(std::size_t)> act_;
    std::size_t acted_ = 0;
};

}  // namespace elo::testing

#endif  // ELO_TESTS_SUPPORT_USER_READING_LINES_H
