#include "client/windows/shadow_windows.h"

namespace tharvik {

// Empty slots: the shadows and training work fills them.
void training_dummy_press(UiContext&, const std::string&, const WireValue&) {}
void run_training_window(WindowPassContext&) {}
void run_capture_prompt(WindowPassContext&) {}
void run_shadows_window(WindowPassContext&) {}

}  // namespace tharvik
