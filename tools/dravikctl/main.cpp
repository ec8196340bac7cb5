#include "Interrupts.h"
#include "QuarnAI/Core/MemoryGuard.h"
#include "QuarnSupport/QuarnError.h"
#include "ToolFrame.h"

int main(int argc, char** argv) {
    // No step button here: the local model comes back, and a run stopped for memory goes on, with the
    // next run of a command.
    quarn::QuarnError::setLocalModelRetry("명령을 다시 실행하면 다시 띄웁니다");
    quarn::QuarnError::setLocalServerPreparation("dravikctl prepare run --scenario ID");
    quarn::MemoryGuard::setRetry("명령을 다시 실행하세요");
    dravikctl::Interrupts::install(argc > 1 && dravikctl::Interrupts::startsServers(argv[1]));
    int status = quarn::tool::runTool(
        "dravikctl", "developer tool for Dravik's core (catalog, runs, samples)", argc, argv);
    dravikctl::Interrupts::holdWhileStopping();
    return status;
}
