/*
 * Prepares interrupt handling for commands that startsTools picks out and sets the retry hint,
 * both before runTool dispatches.
 */
#include "ChildInterrupts.h"
#include "QuarnSupport/QuarnError.h"
#include "ToolFrame.h"

int main(int argc, char** argv) {
    if (argc > 1 && quarnctl::ChildInterrupts::startsTools(argv[1])) quarnctl::ChildInterrupts::install();
    quarn::QuarnError::setLocalModelRetry("명령을 다시 실행하면 다시 띄웁니다");
    return quarn::tool::runTool("quarnctl", "developer tool for Dravik's support and AI layers", argc, argv);
}
