#include "ToolFrame.h"

int main(int argc, char** argv) {
    return quarn::tool::runTool("quarnctl", "developer tool for Dravik's support and AI layers", argc, argv);
}
