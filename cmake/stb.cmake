# Image decoding for textures: stb_image from the system's libstb (Debian libstb-dev), which holds
# the compiled implementation; the engine includes <stb/stb_image.h> for the declarations only.
find_path(VELK_STB_INCLUDE_DIR stb/stb_image.h REQUIRED)
find_library(VELK_STB_LIBRARY NAMES stb REQUIRED)
target_link_libraries(velk PUBLIC ${VELK_STB_LIBRARY})
