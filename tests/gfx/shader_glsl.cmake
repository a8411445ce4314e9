# The reference GLSL compiler checks every shader text the engine makes (shader_glsl_test.cpp).
find_program(VELK_GLSLANG_VALIDATOR glslangValidator)
if(NOT VELK_GLSLANG_VALIDATOR)
  message(WARNING "glslangValidator not found (Debian package glslang-tools): gfx_shader_glsl_test will fail")
  set(VELK_GLSLANG_VALIDATOR "glslangValidator-not-found")
endif()
target_compile_definitions(gfx_shader_glsl_test PRIVATE VELK_GLSLANG_VALIDATOR="${VELK_GLSLANG_VALIDATOR}")
