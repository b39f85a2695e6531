// The built tool where an unprivileged user can run it. A clone may sit under
// a directory of mode 0700 (every home directory on Debian, /root among them),
// and then no other user can reach the build tree: a test that runs the tool
// as such a user runs a copy of it instead, placed with its module as in the
// build tree (tool/elo-touch beside driver/elo_touch.so), so that the copy
// finds the module by itself exactly as the built tool does.
#ifndef ELO_TESTS_SUPPORT_UNPRIVILEGED_COPY_H
#define ELO_TESTS_SUPPORT_UNPRIVILEGED_COPY_H

#include <memory>
#include <string>

#include "child_process.h"

namespace elo::testing {

class UnprivilegedCopy {
public:
    // A copy of `tool` and `module` that `user` has been seen to run
    // (`tool --version` as that user exits 0), or nullptr with the reason in
    // *whyNot when this process is not root or no place for it lets that user
    // run it.
    static std::unique_ptr<UnprivilegedCopy> make(const std::string &tool, const std::string &module,
                                                  Credentials user, std::string *whyNot);
    ~UnprivilegedCopy();
    UnprivilegedCopy(const UnprivilegedCopy &) = delete;
    UnprivilegedCopy &operator=(const UnprivilegedCopy &) = delete;

    const std::string &tool() const { return tool_; }

private:
    UnprivilegedCopy(std::string root, std::string tool) : root_(std::move(root)), tool_(std::move(tool)) {}
    std::string root_;
    std::string tool_;
};

}  // namespace elo::testing

#endif  // ELO_TESTS_SUPPORT_UNPRIVILEGED_COPY_H
