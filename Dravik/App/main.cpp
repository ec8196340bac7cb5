// Dravik: the application's entry.

#include <QApplication>

#include "Dravik/UI/QtMainQueue.h"
#include "Dravik/UI/Theme.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    dravik::Theme::apply(application);
    auto queue = dravik::QtMainQueue::install();
    return 0;
}
