#include "ToolFrame.h"

int main(int argc, char** argv) {
    return quarn::tool::runTool("dravikctl", "developer tool for Dravik's core (catalog, runs, samples)",
                                argc, argv);
}
