#include "ChildInterrupts.h"
#include "ToolFrame.h"

int main(int argc, char** argv) {
    if (argc > 1 && quarnctl::ChildInterrupts::startsTools(argv[1])) quarnctl::ChildInterrupts::install();
    return quarn::tool::runTool("quarnctl", "developer tool for Dravik's support and AI layers", argc, argv);
}
