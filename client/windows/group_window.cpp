#include "client/windows/group_window.h"

namespace tharvik {

// Empty slots: the group work fills them.
void run_group_window(WindowPassContext&) {}
void run_group_invitation(WindowPassContext&) {}

}  // namespace tharvik
