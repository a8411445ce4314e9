# cmake -DVERTEX=<file> -DFRAGMENT=<file> -DOUT=<file.cpp> -P embed_shaders.cmake
# Writes the two shader sources as the definitions of DefaultShader::defaultVertexShader() and
# defaultFragmentShader(), each text as one raw string literal. The file is rewritten only when its
# contents change, so an unchanged source compiles nothing.
set(delimiter "velk_glsl")
set(body "// Generated from ${VERTEX} and ${FRAGMENT} by cmake/embed/embed_shaders.cmake. Do not edit.\n")
string(APPEND body "#include \"velk/gfx/default_shader.h\"\n\nnamespace velk::gfx::shader {\n")
foreach(stage Vertex Fragment)
  string(TOUPPER ${stage} variable)
  file(READ "${${variable}}" text)
  if(text MATCHES "\\)${delimiter}\"")
    message(FATAL_ERROR "${${variable}} contains the text )${delimiter}\", which ends the embedded literal")
  endif()
  string(APPEND body "\nstd::string_view DefaultShader::default${stage}Shader() noexcept {\n"
                     "    static constexpr char text[] = R\"${delimiter}(${text})${delimiter}\";\n"
                     "    return {text, sizeof text - 1};\n}\n")
endforeach()
string(APPEND body "\n} // namespace velk::gfx::shader\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" previous)
  if(previous STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${body}")
