// The words of elo-touch's help beyond CLI11's lists of options: what the tool does with them,
// and for each command the tool's own options that go with it.
#ifndef ELO_TOOL_OPTIONS_HELP_TEXT_H
#define ELO_TOOL_OPTIONS_HELP_TEXT_H

#include "options/command_line.h"

namespace elo::tool::cli {

// The footers of the tool's help and of each command's; the options must all be added already.
void addHelpTexts(CommandLine &line);

}  // namespace elo::tool::cli

#endif  // ELO_TOOL_OPTIONS_HELP_TEXT_H
