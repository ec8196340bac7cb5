#pragma once

#include "TerminalOutput.h"
#include "ToolFrame.h"

namespace quarnctl {

using quarn::tool::Args;
using quarn::tool::Command;
using quarn::tool::commands;
using quarn::tool::failureText;
using quarn::tool::Registration;
using quarn::tool::takeFlag;
using quarn::tool::takeOption;
using quarn::tool::TerminalOutput;
using quarn::tool::usageError;
using quarn::tool::withoutControlCharacters;

} // namespace quarnctl
