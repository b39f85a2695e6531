// The answers the on-screen calibration reads from the terminal: whole lines
// only, and an input with no line in it refused at the length of one answer.

#include "screen/terminal_answers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "calibration/terminal_prompt.h"
#include "errors.h"

namespace elo::screen {
namespace {

class AnswerPipe {
public:
    AnswerPipe() {
        int ends[2];
        if (::pipe(ends) == 0) {
            read_ = ends[0];
            write_ = ends[1];
        }
    }
    ~AnswerPipe() {
        ::close(read_);
        ::close(write_);
    }
    int readEnd() const { return read_; }
    void send(const std::string &text) const {
        ASSERT_EQ(::write(write_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

private:
    int read_ = -1;
    int write_ = -1;
};

TEST(TerminalAnswersTest, GivesEachWholeLineAsItsKey) {
    const AnswerPipe pipe;
    TerminalAnswers answers(pipe.readEnd());
    EXPECT_EQ(answers.poll(), Key::None) << "nothing typed yet";
    pipe.send(" r \nhm\n\nq");
    EXPECT_EQ(answers.poll(), Key::Again);
    EXPECT_EQ(answers.poll(), Key::Keep) << "a line that is no answer is passed over";
    EXPECT_EQ(answers.poll(), Key::None) << "half a line is no answer yet";
    pipe.send("\n");
    EXPECT_EQ(answers.poll(), Key::Quit);
}

TEST(TerminalAnswersTest, AnInputWithNoLineIsRefusedAtTheLengthOfOneAnswer) {
    const AnswerPipe pipe;
    TerminalAnswers answers(pipe.readEnd());
    pipe.send(std::string(calibration::kLongestAnswer, 'y'));
    EXPECT_EQ(answers.poll(), Key::None) << "an answer of the longest length may still end";
    pipe.send("y");
    EXPECT_THROW(answers.poll(), tool::InputError);
}

// A stop (SIGINT or SIGTERM, through its descriptor) is the answer q before any line typed: every
// window's loop then ends as at Esc.
TEST(TerminalAnswersTest, AStopIsQuitBeforeAnyLineTyped) {
    const AnswerPipe input;
    const AnswerPipe stop;
    TerminalAnswers answers(input.readEnd(), stop.readEnd());
    input.send("\nr\n");
    EXPECT_EQ(answers.poll(), Key::Keep) << "no stop yet";
    stop.send("s");
    EXPECT_EQ(answers.poll(), Key::Quit) << "the stop before the \"r\" typed";
    EXPECT_EQ(answers.poll(), Key::Quit) << "and at every look after it";
}

}  // namespace
}  // namespace elo::screen
