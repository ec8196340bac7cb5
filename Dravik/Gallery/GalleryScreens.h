#pragma once

// The gallery's pictures of the application's windows and bars: the update screens in each state, the
// about window, the lease banner and the demo window's header, bars and notes. Main thread, after the
// application, its main queue and theme are set up.

#include <QPixmap>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

namespace dravik::gallery {

struct Shots {
    // Puts `piece` (taken over) on a page `width` wide and saves it as NAME.png.
    std::function<void(const std::string& name, QWidget* piece, int width)> save;
    // Saves a picture already taken as NAME.png.
    std::function<void(const std::string& name, const QPixmap& picture)> savePicture;
};

// "update-band-*" (every state with a band), "update-overlay-deferred", "update-overlay-regressed",
// "update-track-menu-*".
void drawUpdateScreens(const Shots& shots);
// "about-*" (a release, a beta and two branch builds), "lease-banner" and "state-banner".
void drawAboutAndLease(const Shots& shots);
// "demo-*": the demo window of a fixture scenario before its first step, at work, after a failure and
// finished, each whole and as its header, step bar, control bar and notes.
void drawDemoBars(const Shots& shots, const std::filesystem::path& catalog);
// "package-page-*": a package page of the catalog at a wide and a narrow width (its list cards wrap at the
// card's width), and "voice-card-280", the voice card at its narrowest.
void drawPackagePage(const Shots& shots, const std::filesystem::path& catalog, const std::string& packageID);

} // namespace dravik::gallery
