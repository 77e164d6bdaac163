#pragma once
// The program around the wizard: the start-up steps of the components, the
// application settings (title, help file, visual style), the main window
// with its message loop, and the shutdown steps in reverse order.

#include <functional>

class QApplication;
class TfrmWizard;

namespace program {

inline constexpr char kApplicationTitle[] = "Corvessa Quorvex";

// Start-up and shutdown steps of the components, in the program's unit
// order (shutdown runs them backwards).
void ComponentsStartup();
void ComponentsShutdown();

// Sets the title, the help file beside the executable and the default
// visual style; a style that cannot be applied is reported and start-up
// goes on.
void ApplyApplicationSettings();

// Runs the whole program on an existing application object: start-up, the
// wizard as main window until it closes, shutdown. p_OnShown, when set,
// runs once inside the message loop after the window is shown.
int Run(QApplication &p_App, const std::function<void(TfrmWizard &)> &p_OnShown = {});

} // namespace program
