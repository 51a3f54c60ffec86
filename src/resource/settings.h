// Engine settings: the game's znbin\zncfg.zbn, the player's zncfg.dat and znsfs.dat.
// Process-wide values with their built-in defaults; a few change later through commands.
#pragma once
#include <cstdint>
#include <string>

namespace zn {

struct EngineSettings {
  // znbin\zncfg.zbn
  std::uint32_t screen_width = 800;
  std::uint32_t screen_height = 600;
  std::uint8_t main_window_shown = 1;
  std::uint8_t image_extension_order[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  std::uint8_t sound_extension_order[4] = {1, 2, 0, 0};
  std::uint8_t frame_thread = 0;
  std::uint8_t debug_mode = 0;
  std::uint8_t sound_enabled = 0;
  std::uint8_t resizable_frame = 0;
  std::uint8_t window_caption = 1;
  // Both stay 0 until the configuration is read, so packs come first while it is looked up.
  std::uint8_t loose_first_in_development = 0;
  std::uint8_t loose_first_in_release = 0;
  std::uint8_t reserved_option = 0;                      // offset 60: kept, never used
  std::string window_title = " ";                        // Shift-JIS, at most 128 bytes
  int frame_texture_width = 0, frame_texture_height = 0; // derived from the screen size
  // zncfg.dat
  std::uint8_t movie_method = 1;
  std::uint8_t use_mmx_kernels = 1;
  std::uint8_t use_sse_kernels = 1;
  std::uint8_t use_sse2_kernels = 1;
  int max_worker_threads = 4;
  std::uint8_t full_screen_changes_mode = 1;
  std::uint8_t scaling_mode = 1;
  std::uint8_t title_bar_double_click = 0; // word 9, shared with the touch gesture option
  std::uint8_t reserved_word15 = 0;        // word 15: kept, not used
  std::uint8_t touch_gesture_option = 0;
  std::uint8_t user_option = 0;
  std::uint8_t skip_hardware_vertex_tier = 0;
  std::uint8_t use_16bit_textures = 0;
  std::uint8_t dither_textures = 1;
  std::uint8_t use_direct3d = 0;
  std::uint8_t disable_desktop_composition = 0;
  // Fixed by start-up whenever zncfg.dat exists (GPU renderer tuning).
  std::uint8_t second_filter_pass = 0;
  std::uint8_t bilinear_scaling = 0;
  int texture_tile_limit = 0, texture_tile_limit_small = 0;
  std::uint8_t sampler_mag_linear = 0, sampler_min_linear = 0, sampler_mip_point = 0;
  std::uint8_t gpu_presents_frame = 1;
  bool settings_file_present = false;
  // znsfs.dat
  int save_folder_mode = 0;
  // Mode 0: "save\\" (engine-style, relative to the game folder); modes 1-3: an absolute
  // path on this machine ending in "/".
  std::string save_folder = "save\\";
};

} // namespace zn
