#pragma once

#include <QString>
#include <string>

#include "Dravik/UI/Pages/PageServices.h"

class QWidget;

namespace dravik {

class AppModel;

// The pages of the main window's detail column, one function each; the root view calls the one its route
// names and owns what it returns. Main thread.
namespace RootPages {

// "앱을 시작하지 못했어요" with the load error as its description.
QWidget* failure(const QString& loadError);
// The installed catalog was refused: `refusal` says which, why and what brings the packages.
QWidget* refused(const QString& refusal);
// While no catalog has been adopted yet.
QWidget* waiting();
QWidget* home(AppModel& model);
QWidget* package(AppModel& model, const std::string& packageID, const PageServices& services = {});
QWidget* storage(AppModel& model);

} // namespace RootPages

} // namespace dravik
