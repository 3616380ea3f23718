#include "client/windows/housing_windows.h"

#ifdef THARVIK_HAVE_SDL_FRONT_END
#include "client/engine/game_client.h"
#endif

namespace tharvik {

std::size_t property_count(const UiContext& ctx) {
#ifdef THARVIK_HAVE_SDL_FRONT_END
  if (ctx.services.client) return ctx.services.client->my_properties_data.get().size();
#endif
  (void)ctx;
  return 0;
}

// Empty slots: the housing work fills them.
void run_properties_window(WindowPassContext&) {}
void run_house_offer(WindowPassContext&) {}

}  // namespace tharvik
