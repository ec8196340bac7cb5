#include "Interrupts.h"
#include "ToolFrame.h"

int main(int argc, char** argv) {
    dravikctl::Interrupts::install(argc > 1 && dravikctl::Interrupts::startsServers(argv[1]));
    int status = quarn::tool::runTool(
        "dravikctl", "developer tool for Dravik's core (catalog, runs, samples)", argc, argv);
    dravikctl::Interrupts::holdWhileStopping();
    return status;
}
