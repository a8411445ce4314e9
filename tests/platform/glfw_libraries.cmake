# Stand-in window libraries of each level for the loader test (platform/glfw_test.cpp).
set(velk_fake_glfw_source ${CMAKE_CURRENT_LIST_DIR}/fake_glfw_library.cpp)
foreach(level 30 31 32)
  add_library(fake_glfw${level} SHARED ${velk_fake_glfw_source})
  target_compile_definitions(fake_glfw${level} PRIVATE FAKE_LEVEL=${level})
endforeach()
add_library(fake_glfw_noinit SHARED ${velk_fake_glfw_source})
target_compile_definitions(fake_glfw_noinit PRIVATE FAKE_LEVEL=32 FAKE_WITHOUT_INIT)

if(TARGET platform_glfw_test)
  add_dependencies(platform_glfw_test fake_glfw30 fake_glfw31 fake_glfw32 fake_glfw_noinit)
  target_compile_definitions(platform_glfw_test PRIVATE
    FAKE_GLFW30="$<TARGET_FILE:fake_glfw30>" FAKE_GLFW31="$<TARGET_FILE:fake_glfw31>"
    FAKE_GLFW32="$<TARGET_FILE:fake_glfw32>" FAKE_GLFW_NOINIT="$<TARGET_FILE:fake_glfw_noinit>")
endif()
